#include <gtest/gtest.h>

#include "server/test_fixture.h"

namespace server {
namespace {

class FilesLinuxTest : public ServerTest {};

// Linux names may hold quotes, backslashes and line feeds: the header stays
// one line and still names the file.
TEST_F(FilesLinuxTest, HostileNameStaysOneHeader) {
    const std::string name = "Grüße \"quoted\" back\\slash\nX-Injected: 1.txt";
    files.Write(name, "content");
    auto r = Get("/api/download?share_id=" + Share(files.str()) +
                 "&subpath=" + testing_support::QueryEscape(name));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "content");
    EXPECT_FALSE(r.HasHeader("X-Injected"));
    EXPECT_EQ(
        r.Header("Content-Disposition"),
        "attachment; filename=\"Grüße \\\"quoted\\\" back\\\\slashX-Injected: 1.txt\"; "
        "filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%22quoted%22%20back%5CslashX-Injected%3A%201.txt");
    auto head = r.raw.substr(0, r.raw.find("\r\n\r\n"));
    EXPECT_EQ(head.find('\n', head.find("Content-Disposition")),
              head.find("\r\n", head.find("Content-Disposition")) + 1);
}

}  // namespace
}  // namespace server
