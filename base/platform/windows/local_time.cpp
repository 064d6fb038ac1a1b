#include "base/platform/platform.h"

#include <windows.h>

#include <string>

namespace base::platform {
namespace {

// FILETIME counts 100 ns from 1601; the difference to 1970 in those units.
constexpr unsigned long long kUnixEpochTicks = 116444736000000000ULL;
constexpr unsigned long long kTicksPerSecond = 10000000ULL;

}  // namespace

bool localTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

void wallClock(std::time_t& seconds, int& milliseconds) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
        kUnixEpochTicks;
    seconds = static_cast<std::time_t>(ticks / kTicksPerSecond);
    milliseconds = static_cast<int>(ticks % kTicksPerSecond / 10000);
}

std::size_t formatTime(char* buffer, std::size_t size, const char* format, const std::tm& time,
                       LocaleHandle locale) {
    // The runtime's strftime has no "%e": the day goes in blank-padded, as text.
    std::string own;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'e') {
            const int day = time.tm_mday;
            own += day < 10 ? ' ' : static_cast<char>('0' + day / 10 % 10);
            own += static_cast<char>('0' + day % 10);
            ++p;
        } else {
            own += *p;
            if (p[0] == '%' && p[1] != '\0') own += *++p;
        }
    }
    // The system's runtime has no _strftime_l: the thread takes the locale.
    ThreadCLocale scope(locale);
    return std::strftime(buffer, size, own.c_str(), &time);
}

}  // namespace base::platform
