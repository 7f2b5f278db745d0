// Archives checked by outside readers: Info-ZIP's `unzip -t` and Python's
// zipfile module. Linux only: the Windows build is checked by the built-in
// test reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"
#include "zip/walk.h"

namespace zip {
namespace {

namespace stdfs = std::filesystem;

class FdSink : public Sink {
 public:
    explicit FdSink(int fd) : fd_(fd) {}
    base::Status Write(std::string_view data) override {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) return base::Fail("write failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

 private:
    int fd_;
};

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    if (status != 0) out += "exit status " + std::to_string(status);
    return out;
}

// One line per entry: name, flag bits, method, external attributes in octal,
// (mode in octal, MS-DOS bits in hex), date and time, the timestamp extra field's Unix time, size;
// then the result of a full CRC check.
constexpr const char* kListScript = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        extra, mtime = i.extra, None
        while len(extra) >= 4:
            tag, size = struct.unpack('<HH', extra[:4])
            if tag == 0x5455:
                mtime = struct.unpack('<I', extra[5:9])[0]
            extra = extra[4 + size:]
        print('%s|%x|%d|%o:%x|%s|%s|%d|%d' % (i.filename.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace'),
              i.flag_bits, i.compress_type, i.external_attr >> 16, i.external_attr & 0xFFFF, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time,
              mtime, i.create_system, i.file_size))
    print('testzip', z.testzip())
)";

std::string listWithPython(const stdfs::path& archive, const testing_support::TempDir& work) {
    auto script = work.Write("list.py", kListScript);
    return run("python3 " + script.string() + " " + archive.string() + " 2>&1");
}

// Archives `root` into `archive`. As root, the walk runs in a child process
// with the rights of "nobody", so that permission bits really keep it out.
void archiveTree(const stdfs::path& root, const stdfs::path& archive) {
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto archiveIt = [&] {
        FdSink sink(fd);
        Writer w(sink);
        auto walked = AddTree(w, root.string());
        auto closed = w.Close();
        return walked && closed;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(archiveIt());
        ::close(fd);
        return;
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(archiveIt() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZipReaders, AcceptTheWalkOfARealTree) {
    testing_support::TempDir work;
    stdfs::path root = work.Mkdir("share");
    stdfs::permissions(work.path(), stdfs::perms::all, stdfs::perm_options::add);
    stdfs::permissions(root, stdfs::perms::all, stdfs::perm_options::add);
    auto write = [&](const std::string& name, const std::string& content, stdfs::perms perms) {
        stdfs::path p = root / name;
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        stdfs::permissions(p, perms);
        auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1718454645));
        stdfs::last_write_time(p, std::chrono::file_clock::from_sys(t));
        return p;
    };
    using P = stdfs::perms;
    const P rw = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const P ro = P::owner_read | P::group_read | P::others_read;
    write("a.txt", "alpha\n", rw);
    write("sub/b.txt", std::string(100000, 'b'), rw);
    write("read-only.txt", "keep", ro);
    write("tilde~", "t", rw);
    write("caf\xC3\xA9.txt", "c", rw);
    write("bad\xFFname.txt", "x", rw);
    write("locked.txt", "secret", P::none);
    write("closed/inner.txt", "hidden", rw);
    stdfs::permissions(root / "closed", P::none);
    stdfs::create_symlink("a.txt", root / "link-to-file");
    stdfs::create_directory_symlink("sub", root / "link-to-folder");
    stdfs::create_symlink("nowhere", root / "link-dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    for (const char* d : {"sub"}) {
        stdfs::permissions(root / d, P::all);
        auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1718454645));
        stdfs::last_write_time(root / d, std::chrono::file_clock::from_sys(t));
    }

    stdfs::path archive = work.path() / "out.zip";
    archiveTree(root, archive);

    EXPECT_EQ(run("unzip -tqq " + archive.string() + " 2>&1"), "");
    const char* date = "2024-06-15 12:30:44";  // MS-DOS times have 2-second steps
    std::string expected;
    auto line = [&](std::string name, const char* flags, int method, const char* attrs,
                    std::size_t size) {
        expected += name + "|" + flags + "|" + std::to_string(method) + "|" + attrs + "|" + date +
                    "|1718454645|3|" + std::to_string(size) + "\n";
    };
    line("a.txt", "8", 8, "100644:0", 6);
    // Not UTF-8: no flag, the byte as readers read a legacy name (0xFF is
    // U+00A0 in code page 437).
    line("bad\xC2\xA0name.txt", "8", 8, "100644:0", 1);
    line("caf\xC3\xA9.txt", "808", 8, "100644:0", 1);
    line("link-to-file", "8", 8, "100644:0", 6);
    line("link-to-folder/", "0", 0, "40777:10", 0);
    line("link-to-folder/b.txt", "8", 8, "100644:0", 100000);
    line("locked.txt", "8", 8, "100000:1", 0);
    line("read-only.txt", "8", 8, "100444:1", 4);
    line("sub/", "0", 0, "40777:10", 0);
    line("sub/b.txt", "8", 8, "100644:0", 100000);
    line("tilde~", "808", 8, "100644:0", 1);
    expected += "testzip None\n";
    EXPECT_EQ(listWithPython(archive, work), expected);
}

// A sparse file just over 4 GiB: its sizes need Zip64 records. Deflating
// 4 GiB takes tens of seconds, so this runs only when ZENT_SLOW_TESTS is set
// (the "slow" test of the build).
TEST(ZipReaders, Zip64ForAFileOver4GiB) {
    if (!std::getenv("ZENT_SLOW_TESTS")) GTEST_SKIP() << "set ZENT_SLOW_TESTS to run";
    testing_support::TempDir work;
    stdfs::path root = work.Mkdir("big");
    std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    {
        std::ofstream(root / "huge.bin") << "head";
        stdfs::resize_file(root / "huge.bin", size);
        std::fstream f(root / "huge.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 4));
        f << "tail";
    }
    std::ofstream(root / "small.txt") << "after the big one";
    stdfs::path archive = work.path() / "big.zip";
    archiveTree(root, archive);
    EXPECT_EQ(run("unzip -tqq " + archive.string() + " 2>&1"), "");
    std::string listing = listWithPython(archive, work);
    EXPECT_NE(listing.find("huge.bin|8|8|100644:0|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|" + std::to_string(size) + "\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("small.txt|8|8|"), std::string::npos) << listing;
    EXPECT_TRUE(listing.ends_with("testzip None\n")) << listing;
}

}  // namespace
}  // namespace zip
