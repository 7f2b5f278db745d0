#include <windows.h>

#include "runtime.h"

long long currentProcessID() { return GetCurrentProcessId(); }

// The Windows heap returns large blocks to the system on its own.
void limitAllocatorCaching() {}
