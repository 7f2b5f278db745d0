#include <ctime>

#include "base/time.h"

namespace base::time {

int LocalOffset(std::chrono::sys_seconds t) {
    __time64_t tt = static_cast<__time64_t>(t.time_since_epoch().count());
    std::tm tm{};
    if (_localtime64_s(&tm, &tt) != 0) return 0;
    // The local calendar time read back as if it were UTC differs from the
    // instant by the zone offset.
    __time64_t asUtc = _mkgmtime64(&tm);
    if (asUtc == -1) return 0;
    return static_cast<int>(asUtc - tt);
}

}  // namespace base::time
