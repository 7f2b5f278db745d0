#include <unistd.h>

#include "runtime.h"

long long currentProcessID() { return getpid(); }
