#include <ctime>

#include "base/time.h"

namespace base::time {

// Reads the zone offset at instant t from localtime_r's tm_gmtoff, and gives 0 when the conversion
// fails.
int LocalOffset(std::chrono::sys_seconds t) {
    std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace base::time
