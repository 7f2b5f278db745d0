// The link rule on Windows: symbolic links and junctions are read as what
// they lead to, and nothing is written through them. Wine cannot make either
// (its CreateSymbolicLinkW does nothing and it refuses to set reparse
// points), so there these tests say so and skip.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>

#include "base/fs.h"
#include "base/json.h"
#include "server/test_fixture.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;

bool isReparsePoint(const stdfs::path& p) {
    DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeSymlink(const stdfs::path& link, const stdfs::path& target, bool folder) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && isReparsePoint(link);
}

// A junction: an empty folder whose mount-point reparse data names `target`.
bool makeJunction(const stdfs::path& link, const stdfs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + target.wstring();
    const std::wstring print = target.wstring();
    const auto subBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    // Tag, data length, reserved; then the mount point's offsets and lengths
    // and its two NUL-terminated names.
    const auto dataBytes = static_cast<USHORT>(8 + subBytes + 2 + printBytes + 2);
    std::string buf(8 + dataBytes, '\0');
    auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(buf.data() + at, &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    put16(4, dataBytes);
    put16(8, 0);
    put16(10, subBytes);
    put16(12, static_cast<USHORT>(subBytes + 2));
    put16(14, printBytes);
    std::memcpy(buf.data() + 16, substitute.data(), subBytes);
    std::memcpy(buf.data() + 16 + subBytes + 2, print.data(), printBytes);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                              static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    return ok && isReparsePoint(link);
}

class LinksWindowsTest : public ServerTest {
 protected:
    void SetUp() override {
        ServerTest::SetUp();
        files.Write("share/plain.txt", "plain");
        files.Write("outside/secret.txt", "outside");
        share = files.path() / "share";
        outside = files.path() / "outside";
        id = Share(share.string());
    }

    // Uploads through `link` are refused; the listing shows it as a folder.
    void expectNoWriteThrough(const char* link) {
        auto r = UploadFile("/api/upload?share_id=" + id + "&subpath=" + link, "secret.txt",
                            "overwritten");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Upload destination is reached through a link\n");
        EXPECT_EQ(base::fs::ReadFile(base::fs::FromPath(outside / "secret.txt")).value_or(""),
                  "outside");
        auto listing = Get("/api/browse?share_id=" + id + "&subpath=" + link);
        EXPECT_EQ(listing.status, 200);
        EXPECT_NE(listing.body.find("\"name\":\"secret.txt\""), std::string::npos);
    }

    stdfs::path share, outside;
    std::string id;
};

TEST_F(LinksWindowsTest, FolderSymlinkAndJunction) {
    const bool symlink = makeSymlink(share / "symlink-out", outside, true);
    const bool junction = makeJunction(share / "junction-out", outside);
    if (!symlink && !junction)
        GTEST_SKIP() << "this system makes neither symbolic links nor junctions";
    if (symlink) expectNoWriteThrough("symlink-out");
    if (junction) expectNoWriteThrough("junction-out");
}

TEST_F(LinksWindowsTest, UploadOntoAFileLinkReplacesTheLink) {
    if (!makeSymlink(share / "file-link", outside / "secret.txt", false)) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    auto r = UploadFile("/api/upload?share_id=" + id, "file-link", "new");
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_FALSE(isReparsePoint(share / "file-link"));
    EXPECT_EQ(base::fs::ReadFile(base::fs::FromPath(share / "file-link")).value_or(""), "new");
    EXPECT_EQ(base::fs::ReadFile(base::fs::FromPath(outside / "secret.txt")).value_or(""),
              "outside");
}

}  // namespace
}  // namespace server
