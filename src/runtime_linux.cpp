#include <malloc.h>
#include <unistd.h>

#include "runtime.h"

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
