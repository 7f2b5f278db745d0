#pragma once

// Test support for the server: a real Server on a loopback port chosen by the
// system, with its registry in a temporary folder and a second temporary
// folder for the files it shares.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "testing/http_client.h"
#include "testing/recording_writer.h"
#include "testing/temp_dir.h"
#include "web/static_fs.h"

namespace server {

class ServerTest : public ::testing::Test {
 protected:
    void SetUp() override {
        auto m =
            sharemgr::NewManagerWithConfigPath(base::fs::FromPath(config.path() / "shares.json"));
        ASSERT_TRUE(m) << m.error().Message();
        manager = std::move(*m);
        srv = std::make_unique<Server>(*manager, 0, web::staticFS(), std::vector<std::string>{},
                                       base::fs::FromPath(config.path() / "thumbnails"));
        configure(*srv);
        auto p = srv->StartOnPorts({0}, limits(), http::Interfaces::kLoopback);
        ASSERT_TRUE(p) << p.error().Message();
        port = *p;
    }
    void TearDown() override { srv.reset(); }

    virtual http::Limits limits() const { return {}; }
    // What a test sets on the server before it starts.
    virtual void configure(Server&) {}

    testing_support::Reply Get(
        const std::string& target,
        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return testing_support::Fetch(port, "GET", target, headers);
    }
    testing_support::Reply Post(
        const std::string& target, const std::string& body,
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

    // Presents a request from `peer` (an address; loopback when it starts with
    // "127.") straight to the server, since a test cannot connect from
    // another address, with a Host header naming the server on loopback
    // unless `headers` name one. Returns what the server wrote.
    std::unique_ptr<testing_support::RecordingWriter> PostFrom(
        const std::string& peer, const std::string& target, const std::string& body,
        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return RequestFrom("POST", peer, target, body, headers);
    }
    std::unique_ptr<testing_support::RecordingWriter> GetFrom(const std::string& peer,
                                                              const std::string& target) {
        return RequestFrom("GET", peer, target, "", {});
    }
    std::unique_ptr<testing_support::RecordingWriter> RequestFrom(
        const std::string& method, const std::string& peer, const std::string& target,
        const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
        http::Request req;
        req.method = method;
        auto query = target.find('?');
        req.path = target.substr(0, query);
        if (query != std::string::npos) req.rawQuery = target.substr(query + 1);
        req.remoteAddress = peer;
        req.remoteIsLoopback = peer.starts_with("127.");
        if (std::ranges::none_of(headers, [](const auto& h) { return h.first == "Host"; })) {
            req.headers.Add("Host", "127.0.0.1:" + std::to_string(port));
        }
        for (const auto& [name, value] : headers) req.headers.Add(name, value);
        testing_support::StringBody reader(body);
        req.body = &reader;
        auto w = std::make_unique<testing_support::RecordingWriter>();
        srv->ServeHTTP(*w, req);
        return w;
    }

    // The header by which the owner's programs show who they are.
    std::pair<std::string, std::string> OwnerHeader() const {
        return {std::string(kOwnerTokenHeader), srv->OwnerToken()};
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

// The same with the PIN "1234" set.
class PinTest : public ServerTest {
 protected:
    void SetUp() override {
        ServerTest::SetUp();
        manager->SetPIN("1234");
    }
};

}  // namespace server
