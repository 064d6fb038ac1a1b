#include "base/platform/platform.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace base::platform {

LocaleHandle createCLocale() { return _create_locale(LC_ALL, "C"); }

void freeLocale(LocaleHandle locale) {
    if (locale != nullptr) _free_locale(locale);
}

// The C runtime's printf and scanf read the decimal point of the thread's
// locale: the thread gets a locale of its own, "C", for the call, unless
// its locale is "C" already.
ThreadCLocale::ThreadCLocale(LocaleHandle /*cLocale*/) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0) return;
    previousName_ = current;
    previousMode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    std::setlocale(LC_ALL, "C");
    switched_ = true;
}

ThreadCLocale::~ThreadCLocale() {
    if (!switched_) return;
    std::setlocale(LC_ALL, previousName_.c_str());
    _configthreadlocale(previousMode_);
}

double strtodL(const char* text, char** end, LocaleHandle locale) {
    return _strtod_l(text, end, locale);
}
long strtolL(const char* text, char** end, int base, LocaleHandle locale) {
    return _strtol_l(text, end, base, locale);
}
int strcasecmpL(const char* a, const char* b, LocaleHandle locale) {
    return _stricmp_l(a, b, locale);
}

int isalnumL(int c, LocaleHandle locale) { return _isalnum_l(c, locale); }
int isalphaL(int c, LocaleHandle locale) { return _isalpha_l(c, locale); }
int isdigitL(int c, LocaleHandle locale) { return _isdigit_l(c, locale); }
int isupperL(int c, LocaleHandle locale) { return _isupper_l(c, locale); }
int islowerL(int c, LocaleHandle locale) { return _islower_l(c, locale); }
int isspaceL(int c, LocaleHandle locale) { return _isspace_l(c, locale); }
// The runtime maps EOF and the negative values of a signed char to other
// values; outside unsigned char nothing has a case.
int toupperL(int c, LocaleHandle locale) { return c >= 0 && c <= 255 ? _toupper_l(c, locale) : c; }
int tolowerL(int c, LocaleHandle locale) { return c >= 0 && c <= 255 ? _tolower_l(c, locale) : c; }

}  // namespace base::platform
