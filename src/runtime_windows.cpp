#include <windows.h>

#include "runtime.h"

long long currentProcessID() { return GetCurrentProcessId(); }
