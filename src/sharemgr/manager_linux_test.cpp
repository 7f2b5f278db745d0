/*
 * Linux-only tests of the share registry: what happens when the config folder cannot be written,
 * names that are not UTF-8, the document's file mode, and a config folder that cannot be created.
 * ReadOnlyFolder is a scope guard that makes a folder unwritable for one test and undoes it in its
 * destructor. A test that needs it is skipped when the guard reports failure. Each test works in
 * its own TempDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "sharemgr/manager.h"
#include "testing/temp_dir.h"

namespace sharemgr {
namespace {

// Makes a folder unwritable for the test's duration. Permission bits do not
// stop root, so root marks the folder immutable instead.
class ReadOnlyFolder {
 public:
    explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
        // Without root, removing the write bits is enough; 0555 still lets the test list and read
        // the folder's contents.
        if (geteuid() != 0) {
            ok_ = chmod(dir.c_str(), 0555) == 0;
            return;
        }
        ok_ = SetImmutable(true);
    }
    // A non-root run always restores 0755 so TempDir can delete the folder. Root clears the flag
    // only when it was set, because entries of an immutable folder cannot be removed.
    ~ReadOnlyFolder() {
        if (geteuid() != 0) {
            chmod(dir_.c_str(), 0755);
        } else if (ok_) {
            SetImmutable(false);
        }
    }
    bool ok() const { return ok_; }

 private:
    // Reads the inode flags, changes only FS_IMMUTABLE_FL and writes them back, so other flags are
    // kept. Returns false when the folder cannot be opened or either ioctl fails.
    bool SetImmutable(bool on) {
        int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }

    std::string dir_;
    bool ok_ = false;
};

// While the folder is read-only, AddShare and SetPIN still succeed and their effects show in
// memory. The document keeps the bytes written before. The folder's only entry is the document, so
// the failed write left no temporary behind.
TEST(ManagerLinux, ReadOnlyConfigFolderKeepsChangesInMemoryAndTheOldDocument) {
    testing_support::TempDir dir;
    dir.Mkdir("a");
    dir.Mkdir("b");
    const std::string cfgDir = dir.str() + "/cfg";
    auto m = NewManagerWithConfigPath(cfgDir + "/shares.json").value();
    auto a = m->AddShare(dir.str() + "/a").value();
    const std::string before = base::fs::ReadFile(cfgDir + "/shares.json").value();

    ReadOnlyFolder ro(cfgDir);
    // Skip rather than fail: some file systems or accounts support neither way of blocking writes.
    if (!ro.ok()) GTEST_SKIP() << "cannot make a folder read-only here";
    auto b = m->AddShare(dir.str() + "/b");
    ASSERT_TRUE(b) << b.error().Message();
    m->SetPIN("1234");
    EXPECT_EQ(m->GetShares().size(), 2u);
    EXPECT_TRUE(m->VerifyPIN("1234"));
    EXPECT_TRUE(m->ResolveVirtualPath((*b)->ID, "").has_value());
    EXPECT_EQ(base::fs::ReadFile(cfgDir + "/shares.json").value(), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cfgDir),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file may be left behind";
}

// On Linux a path is a byte string. The record keeps the Latin-1 name exactly, and resolution
// appends the sub-path without re-encoding it.
TEST(ManagerLinux, NamesNeedNotBeUtf8) {
    testing_support::TempDir dir;
    const std::string odd = dir.str() + "/caf\xE9";  // Latin-1, not UTF-8
    ASSERT_TRUE(base::fs::MkdirAll(odd));
    auto m = NewManagerWithConfigPath(dir.str() + "/cfg/shares.json").value();
    auto item = m->AddShare(odd).value();
    EXPECT_EQ(item->Path, odd);
    EXPECT_EQ(m->ResolveVirtualPath(item->ID, "x").value().path, odd + "/x");
}

// The document holds the PIN's hash: another account that could read it could
// try every short PIN offline.
TEST(ManagerLinux, TheDocumentIsTheOwnersAlone) {
    testing_support::TempDir dir;
    const std::string config = dir.str() + "/cfg/shares.json";
    auto m = NewManagerWithConfigPath(config).value();
    m->SetPIN("4321");
    struct stat st {};
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    // Only the permission bits are compared; 0600 gives the group and others no access to the
    // hash.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

// A regular file stands where a folder is needed, so creating the config folder fails. The factory
// returns that error with the given prefix instead of a registry.
TEST(ManagerLinux, UncreatableConfigFolderFails) {
    testing_support::TempDir dir;
    dir.Write("file", "x");
    auto m = NewManagerWithConfigPath(dir.str() + "/file/sub/shares.json");
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().Message().starts_with("failed to create config dir: "))
        << m.error().Message();
}

}  // namespace
}  // namespace sharemgr
