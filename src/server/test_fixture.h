#pragma once

// Test support for the server: a real Server on a loopback port chosen by the
// system, with its registry in a temporary folder and a second temporary
// folder for the files it shares.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fs.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "testing/http_client.h"
#include "testing/temp_dir.h"
#include "web/static_fs.h"

namespace server {

class ServerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        auto m = sharemgr::NewManagerWithConfigPath(base::fs::FromPath(config.path() / "shares.json"));
        ASSERT_TRUE(m) << m.error().Message();
        manager = std::move(*m);
        srv = std::make_unique<Server>(*manager, 0, web::staticFS(), std::vector<std::string>{},
                                       base::fs::FromPath(config.path() / "thumbnails"));
        auto p = srv->StartOnPorts({0}, limits(), http::Interfaces::kLoopback);
        ASSERT_TRUE(p) << p.error().Message();
        port = *p;
    }
    void TearDown() override { srv.reset(); }

    virtual http::Limits limits() const { return {}; }

    testing_support::Reply Get(const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return testing_support::Fetch(port, "GET", target, headers);
    }
    testing_support::Reply Post(const std::string& target, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return testing_support::Fetch(port, "POST", target, headers, body);
    }

    // Posts one file `name` with `content` in the "files" field of a
    // multipart form to `target` (an /api/upload URL).
    testing_support::Reply UploadFile(const std::string& target, const std::string& name,
                                      const std::string& content) {
        return Post(target,
                    "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
                        "\"\r\n\r\n" + content + "\r\n--B--\r\n",
                    {{"Content-Type", "multipart/form-data; boundary=B"}});
    }

    // Shares `path` and returns its identifier.
    std::string Share(const std::string& path) {
        auto item = manager->AddShare(path);
        EXPECT_TRUE(item) << item.error().Message();
        return item ? (*item)->ID : "";
    }

    testing_support::TempDir config;
    testing_support::TempDir files;
    std::unique_ptr<sharemgr::Manager> manager;
    std::unique_ptr<Server> srv;
    int port = 0;
};

}  // namespace server
