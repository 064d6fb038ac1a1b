/*
 * Gives number formatting, parsing, character tests and case-blind comparison that follow the "C"
 * locale whatever locale the process or thread has set, so the decimal sign stays a point. Two
 * routes lead there. The printf and scanf families swap the thread's locale through CLocaleScope
 * for the length of a call, while the rest pass cLocale() straight to an _l function. Both share
 * one locale object, created on first use and kept until freeCLocale.
 */
#include "kernel/text_c.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <wchar.h>

namespace kernel {
namespace {

// Per process: the one "C" locale object.
struct CLocaleCell {
    locale_t locale = nullptr;
};

CLocaleCell& cell() {
    static CLocaleCell c;
    return c;
}

// Makes the "C" locale the calling thread's locale for one call; glibc has no
// printf_l/scanf_l, so the thread's locale is swapped around the call.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    // May be LC_GLOBAL_LOCALE when the thread had no locale of its own; handing that back to
    // uselocale makes the thread follow the global locale again.
    locale_t previous_;
};

int vscan(const char* text, const char* format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

int vfscan(std::FILE* stream, const char* format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = std::vfscanf(stream, format, args);
    va_end(args);
    return n;
}

}  // namespace

locale_t cLocale() {
    auto& c = cell();
    if (c.locale == nullptr) c.locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return c.locale;
}

// Must not run while a CLocaleScope is alive or another thread uses the locale, since the object
// would still be in use. A later cLocale() call creates a new one.
void freeCLocale() {
    auto& c = cell();
    if (c.locale != nullptr) {
        freelocale(c.locale);
        c.locale = nullptr;
    }
}

// Returns the length the full text needs, so a result of size or more means the buffer holds a
// shortened text.
int vsnprintfC(char* buffer, std::size_t size, const char* format, va_list args) {
    CLocaleScope scope;
    return std::vsnprintf(buffer, size, format, args);
}

int sprintfC(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintfC(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string vformatC(const char* format, va_list args) {
    CLocaleScope scope;
    va_list copy;
    va_copy(copy, args);
    // This measuring pass uses up its argument list, hence the copy; args itself stays fresh for
    // the writing pass.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // The size counts the terminator, which lands on the string's own closing null: for "%d" with
    // 42, n is 2 and 3 is passed.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string formatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformatC(format, args);
    va_end(args);
    return out;
}

int vfprintfC(std::FILE* stream, const char* format, va_list args) {
    CLocaleScope scope;
    return std::vfprintf(stream, format, args);
}

int fprintfC(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vfprintfC(stream, format, args);
    va_end(args);
    return n;
}

double atofC(const char* text) { return strtod_l(text, nullptr, cLocale()); }

int atoiC(const char* text) { return static_cast<int>(strtol_l(text, nullptr, 10, cLocale())); }

long atolC(const char* text) { return strtol_l(text, nullptr, 10, cLocale()); }

int stricmpC(const char* a, const char* b) { return strcasecmp_l(a, b, cLocale()); }

// As with the standard functions, c here and in the calls below must be EOF or an unsigned char
// value, so a negative char needs a cast first.
int isalnumC(int c) { return isalnum_l(c, cLocale()); }
int isalphaC(int c) { return isalpha_l(c, cLocale()); }
int isdigitC(int c) { return isdigit_l(c, cLocale()); }
int isupperC(int c) { return isupper_l(c, cLocale()); }
int islowerC(int c) { return islower_l(c, cLocale()); }
int isspaceC(int c) { return isspace_l(c, cLocale()); }
int toupperC(int c) { return toupper_l(c, cLocale()); }
int tolowerC(int c) { return tolower_l(c, cLocale()); }

int fscanfDoubleC(std::FILE* stream, double* value) { return vfscan(stream, " %lg", value); }
int fscanfFloatC(std::FILE* stream, float* value) { return vfscan(stream, " %g", value); }
int fscanfIntC(std::FILE* stream, int* value) { return vfscan(stream, " %d", value); }
// The width 255 leaves the last of the 256 bytes for the terminator.
int fscanfWordC(std::FILE* stream, char word[256]) { return vfscan(stream, "%255s", word); }
int sscanfIntC(const char* text, int* value) { return vscan(text, " %d", value); }
int sscanfDoubleC(const char* text, double* value) { return vscan(text, " %lg", value); }
int sscanfFloatC(const char* text, float* value) { return vscan(text, " %g", value); }
int sscanfUnsignedC(const char* text, unsigned* value) { return vscan(text, "%u", value); }
int sscanfWordC(const char* text, char word[256]) { return vscan(text, "%255s", word); }
int sscanfWordCountC(const char* text, char word[256], int* consumed) {
    // %n is not counted in the result: "  ab c" returns 1 with consumed 4, leading blanks
    // included. Without a word, consumed is not written.
    return vscan(text, "%255s%n", word, consumed);
}
int sscanfDoubleWordC(const char* text, double* value, char word[50]) {
    return vscan(text, "%lg %49s", value, word);
}

// A format may use fewer than four pointers, as scanf ignores surplus arguments, but each one used
// must match its conversion's type.
int sscanfFormatC(const char* text, const char* format, void* a1, void* a2, void* a3, void* a4) {
    CLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::sscanf(text, format, a1, a2, a3, a4);
#pragma GCC diagnostic pop
}

}  // namespace kernel
