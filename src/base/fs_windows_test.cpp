#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

// Every Win32 error the file routes meet, and the reply case it becomes.
TEST(FsWindows, ErrorsClassifyAsTheRepliesNeed) {
    struct Row {
        DWORD code;
        fs::Failure want;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, fs::Failure::kNotFound},
        {ERROR_PATH_NOT_FOUND, fs::Failure::kNotFound},
        {ERROR_INVALID_NAME, fs::Failure::kNotFound},
        {ERROR_BAD_NETPATH, fs::Failure::kNotFound},
        {ERROR_DIRECTORY, fs::Failure::kNotFound},
        {ERROR_FILENAME_EXCED_RANGE, fs::Failure::kNotFound},
        {ERROR_ACCESS_DENIED, fs::Failure::kDenied},
        {ERROR_SHARING_VIOLATION, fs::Failure::kDenied},
        {ERROR_LOCK_VIOLATION, fs::Failure::kDenied},
        {ERROR_WRITE_PROTECT, fs::Failure::kDenied},
        {ERROR_CANT_ACCESS_FILE, fs::Failure::kLink},
        {ERROR_NOT_SUPPORTED, fs::Failure::kNotRegular},
        {ERROR_DISK_FULL, fs::Failure::kOther},
        {ERROR_TOO_MANY_OPEN_FILES, fs::Failure::kOther},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(fs::Classify(fs::OsError("op", row.code)), row.want);
    }
}

TEST(FsWindows, MissingFilesAndFoldersAreNotFound) {
    testing_support::TempDir dir;
    auto file = fs::File::Open(dir.str() + "\\none");
    ASSERT_FALSE(file);
    EXPECT_EQ(fs::Classify(file.error()), fs::Failure::kNotFound);
    auto folder = fs::Dir::OpenForWriting(dir.str(), "none\\deeper");
    ASSERT_FALSE(folder);
    EXPECT_EQ(fs::Classify(folder.error()), fs::Failure::kNotFound);
}

// The file layer itself never moves a file under a name the system would
// read as another: a stream of a file, a device, a name cut short.
TEST(FsWindows, CommitRefusesNamesTheSystemWouldChange) {
    testing_support::TempDir tmp;
    auto dir = fs::Dir::Open(tmp.str());
    ASSERT_TRUE(dir) << dir.error().Message();
    for (const char* name : {"a.txt:evil", "file.txt.", "file.txt ", "COM\xC2\xB9.txt", "nul"}) {
        SCOPED_TRACE(name);
        auto file = fs::PendingFile::Create(*dir);
        ASSERT_TRUE(file) << file.error().Message();
        ASSERT_TRUE(file->Write("data"));
        EXPECT_FALSE(file->Commit(name));
        EXPECT_FALSE(file->CommitUnique(name));
    }
    auto entries = dir->Read();
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

// A name may hold an unpaired surrogate. It is listed under a spelling that
// reaches the same file again, and keeps apart from the name that has U+FFFD
// in its place. Wine refuses such names, so there the test has nothing to
// check.
TEST(FsWindows, NamesWithUnpairedSurrogatesStayReachable) {
    testing_support::TempDir tmp;
    const std::filesystem::path lonePath = tmp.path() / L"half\xD83D.txt";
    if (!std::ofstream(lonePath).good()) GTEST_SKIP() << "no unpaired surrogates in names here";
    std::ofstream(lonePath) << "lone";
    std::ofstream(tmp.path() / L"half\xFFFD.txt") << "replacement";
    auto dir = fs::Dir::Open(tmp.str());
    ASSERT_TRUE(dir) << dir.error().Message();
    auto entries = dir->Read();
    ASSERT_TRUE(entries) << entries.error().Message();
    ASSERT_EQ(entries->size(), 2u);
    const std::string lone = "half\xED\xA0\xBD.txt";
    EXPECT_EQ((*entries)[0].name, lone);
    EXPECT_EQ((*entries)[1].name, "half\xEF\xBF\xBD.txt");
    EXPECT_EQ(fs::ReadFile(tmp.str() + "\\" + lone).value_or("(failed)"), "lone");
    auto file = dir->OpenFile(lone);
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_EQ(file->Details().size, 4);
    EXPECT_TRUE(dir->Has(lone));
}

}  // namespace
}  // namespace base
