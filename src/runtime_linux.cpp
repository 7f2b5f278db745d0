#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/appdata.h"
#include "base/fs.h"
#include "runtime.h"

bool claimSingleInstance() {
    const std::string dir = base::appdata::ConfigDir();
    if (!base::fs::MkdirAll(dir)) return true;
    // The descriptor stays open, and the lock held, until the process ends.
    int fd = ::open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
}

long long currentProcessID() { return getpid(); }

// Linux arguments are bytes as the caller gave them; names that are not
// UTF-8 are found and refused by the caller.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void limitAllocatorCaching() {
    // Without a fixed threshold glibc raises it after the first large free,
    // and later hash blocks come from arenas that keep them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
