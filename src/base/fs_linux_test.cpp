#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

TEST(FsLinux, NamesAreBytes) {
    testing_support::TempDir dir;
    const std::string odd = dir.str() + "/caf\xE9\xFF";
    EXPECT_EQ(fs::ToPath(odd).native(), odd);
    EXPECT_EQ(fs::FromPath(fs::ToPath(odd)), odd);
    ASSERT_TRUE(fs::WriteFileAtomic(odd, "x"));
    EXPECT_EQ(fs::Stat(odd).value().size, 1);
    EXPECT_FALSE(fs::Stat(std::string_view("a\0b", 3)));
}

// A file for the owner alone is never readable by others, also when it
// replaces one that was, and whatever the process's umask allows.
TEST(FsLinux, WriteFileAtomicForTheOwnerOnly) {
    testing_support::TempDir dir;
    const std::string path = dir.str() + "/record.json";
    mode_t mask = umask(0);
    ASSERT_TRUE(fs::WriteFileAtomic(path, "shared"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto owned = fs::WriteFileAtomic(path, "secret", fs::Readers::kOwnerOnly);
    umask(mask);
    ASSERT_TRUE(owned) << owned.error().Message();
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::ReadFile(path).value(), "secret");
}

// Every OS error the file routes meet, and the reply case it becomes.
TEST(FsLinux, ErrorsClassifyAsTheRepliesNeed) {
    struct Row {
        int code;
        fs::Failure want;
    } rows[] = {
        {ENOENT, fs::Failure::kNotFound},
        {ENOTDIR, fs::Failure::kNotFound},
        {ENAMETOOLONG, fs::Failure::kNotFound},
        {EINVAL, fs::Failure::kNotFound},
        {EACCES, fs::Failure::kDenied},
        {EPERM, fs::Failure::kDenied},
        {EROFS, fs::Failure::kDenied},
        {EBUSY, fs::Failure::kDenied},
        {ELOOP, fs::Failure::kLink},
        {ENXIO, fs::Failure::kNotRegular},
        {EIO, fs::Failure::kOther},
        {EMFILE, fs::Failure::kOther},
        {ENOSPC, fs::Failure::kOther},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(fs::Classify(fs::OsError("op", static_cast<std::uint32_t>(row.code))), row.want);
    }
    EXPECT_EQ(fs::Classify(Error("no OS code")), fs::Failure::kOther);
    // The code survives wrapping.
    EXPECT_EQ(fs::Classify(Error::Wrap("ctx", fs::OsError("op", ENOENT))), fs::Failure::kNotFound);
}

// The error of a call that should fail; an error without a code when it
// succeeded, which no row expects.
template <class T>
Error errorOf(const Result<T>& r) {
    return r ? Error("succeeded") : r.error();
}

TEST(FsLinux, RealFailuresClassify) {
    testing_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
    dir.Mkdir("real");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    struct Row {
        const char* what;
        Error error;
        fs::Failure want;
    } rows[] = {
        {"missing", errorOf(fs::File::Open(dir.str() + "/none")), fs::Failure::kNotFound},
        {"below a file", errorOf(fs::Dir::Open(dir.str() + "/pipe/x")), fs::Failure::kNotFound},
        // A pipe opens without waiting for a writer, and is refused.
        {"pipe", errorOf(fs::File::Open(dir.str() + "/pipe")), fs::Failure::kNotRegular},
        {"write through a link", errorOf(fs::Dir::OpenForWriting(dir.str(), "link")),
         fs::Failure::kLink},
        {"write below a link", errorOf(fs::Dir::OpenForWriting(dir.str(), "link/x")),
         fs::Failure::kLink},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fs::Classify(row.error), row.want) << row.error.Message();
    }
    EXPECT_TRUE(fs::Dir::OpenForWriting(dir.str(), "real"));
    // Reading follows the link.
    EXPECT_TRUE(fs::Dir::Open(dir.str() + "/link"));
}

}  // namespace
}  // namespace base
