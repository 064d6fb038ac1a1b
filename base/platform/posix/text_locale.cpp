/*
 * Forwards conversions and character tests to the calls that take a locale, so their results do
 * not depend on the locale set for the program or thread. ThreadCLocale switches the calling
 * thread's locale and puts it back at destruction, so an object must end on the thread that made
 * it, and nested ones in reverse order.
 */
#include "base/platform/platform.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace base::platform {

LocaleHandle createCLocale() { return newlocale(LC_ALL_MASK, "C", nullptr); }

void freeLocale(LocaleHandle locale) {
    if (locale != nullptr) freelocale(locale);
}

// glibc has no printf_l/scanf_l, so the thread's locale is swapped around the call.
ThreadCLocale::ThreadCLocale(LocaleHandle cLocale)
    : previous_(uselocale(cLocale)), switched_(true) {}

ThreadCLocale::~ThreadCLocale() {
    // With a null cLocale, uselocale only reports the current locale, and this sets the same one
    // again.
    if (switched_) uselocale(previous_);
}

double strtodL(const char* text, char** end, LocaleHandle locale) {
    return strtod_l(text, end, locale);
}
long strtolL(const char* text, char** end, int base, LocaleHandle locale) {
    return strtol_l(text, end, base, locale);
}
int strcasecmpL(const char* a, const char* b, LocaleHandle locale) {
    return strcasecmp_l(a, b, locale);
}

int isalnumL(int c, LocaleHandle locale) { return isalnum_l(c, locale); }
int isalphaL(int c, LocaleHandle locale) { return isalpha_l(c, locale); }
int isdigitL(int c, LocaleHandle locale) { return isdigit_l(c, locale); }
int isupperL(int c, LocaleHandle locale) { return isupper_l(c, locale); }
int islowerL(int c, LocaleHandle locale) { return islower_l(c, locale); }
int isspaceL(int c, LocaleHandle locale) { return isspace_l(c, locale); }
int toupperL(int c, LocaleHandle locale) { return toupper_l(c, locale); }
int tolowerL(int c, LocaleHandle locale) { return tolower_l(c, locale); }

}  // namespace base::platform
