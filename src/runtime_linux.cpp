#include <malloc.h>
#include <unistd.h>

#include "runtime.h"

long long currentProcessID() { return getpid(); }

void limitAllocatorCaching() {
    // Without a fixed threshold glibc raises it after the first large free,
    // and later hash blocks come from arenas that keep them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
