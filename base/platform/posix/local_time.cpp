/*
 * Reads the wall clock and turns times into calendar fields and text, each result going into
 * storage the caller provides.
 */
#include "base/platform/platform.h"

#include <time.h>

namespace base::platform {

bool localTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

void wallClock(std::time_t& seconds, int& milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
    // Cut, not rounded: 999999999 nanoseconds give 999, so the value stays below 1000.
    milliseconds = static_cast<int>(now.tv_nsec / 1000000);
}

std::size_t formatTime(char* buffer, std::size_t size, const char* format, const std::tm& time,
                       LocaleHandle locale) {
    return strftime_l(buffer, size, format, &time, locale);
}

}  // namespace base::platform
