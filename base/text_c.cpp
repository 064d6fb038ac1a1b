/*
 * Formats and parses numbers and text with '.' as the decimal point by two routes. The printf and
 * scanf wrappers put the calling thread into the "C" locale for the length of the call, while the
 * character tests, number parsers and comparison pass the shared locale handle straight to the
 * platform functions. Both routes obtain that handle from one lazily filled cell, which can be
 * emptied and filled again.
 */
#include "base/text_c.h"

#include <cstdlib>
#include <cstring>

namespace base {
namespace {

// Per process: the one "C" locale object.
struct CLocaleCell {
    platform::LocaleHandle locale = nullptr;
};

CLocaleCell& cell() {
    static CLocaleCell c;
    return c;
}

// Makes the "C" locale the calling thread's locale for one call.
class CLocaleScope {
public:
    // The constructor may create the shared locale; the destructor of thread_ ends the switch, so
    // the scope must outlive the C runtime call it covers.
    CLocaleScope() : thread_(cLocale()) {}

private:
    platform::ThreadCLocale thread_;
};

// One scanf of the C runtime in the "C" locale; Source is the text or the stream.
template <typename Source>
int scanIn(int (*scanner)(Source, const char*, va_list), Source source, const char* format, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = scanner(source, format, args);
    va_end(args);
    return n;
}

// The class table covers EOF and the values of signed and unsigned char; any
// other value has no class (the table would be read outside its bounds).
bool inClassTable(int c) { return c >= -128 && c <= 255; }

template <int (*Test)(int, platform::LocaleHandle)>
int classC(int c) {
    // A value such as 300 belongs to no class and gives 0; mapC hands it back unchanged.
    return inClassTable(c) ? Test(c, cLocale()) : 0;
}

template <int (*Map)(int, platform::LocaleHandle)>
int mapC(int c) {
    return inClassTable(c) ? Map(c, cLocale()) : c;
}

}  // namespace

platform::LocaleHandle cLocale() {
    auto& c = cell();
    if (c.locale == nullptr) c.locale = platform::createCLocale();
    return c.locale;
}

// Handles obtained earlier are invalid afterwards, so no other call may still be using one.
// Clearing the pointer makes a second call harmless and lets cLocale() start afresh.
void freeCLocale() {
    auto& c = cell();
    if (c.locale != nullptr) {
        platform::freeLocale(c.locale);
        c.locale = nullptr;
    }
}

int vsnprintfC(char* buffer, std::size_t size, const char* format, va_list args) {
    CLocaleScope scope;
    const int n = std::vsnprintf(buffer, size, format, args);
    // A cut text, or one the runtime failed to format, still ends inside the buffer.
    if (buffer != nullptr && size > 0 && (n < 0 || static_cast<std::size_t>(n) >= size)) {
        buffer[size - 1] = '\0';
    }
    return n;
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
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers a formatting error and an empty result alike; the caller gets an empty string for
    // both.
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // For "abc" n is 3 and the size passed is 4: the terminator lands on the string's own closing
    // null.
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

double atofC(const char* text) { return platform::strtodL(text, nullptr, cLocale()); }

int atoiC(const char* text) {
    // Base 10 is fixed, so "010" gives 10, and text without leading digits gives 0.
    return static_cast<int>(platform::strtolL(text, nullptr, 10, cLocale()));
}

long atolC(const char* text) { return platform::strtolL(text, nullptr, 10, cLocale()); }

int stricmpC(const char* a, const char* b) { return platform::strcasecmpL(a, b, cLocale()); }

int isalnumC(int c) { return classC<platform::isalnumL>(c); }
int isalphaC(int c) { return classC<platform::isalphaL>(c); }
int isdigitC(int c) { return classC<platform::isdigitL>(c); }
int isupperC(int c) { return classC<platform::isupperL>(c); }
int islowerC(int c) { return classC<platform::islowerL>(c); }
int isspaceC(int c) { return classC<platform::isspaceL>(c); }
int toupperC(int c) { return mapC<platform::toupperL>(c); }
int tolowerC(int c) { return mapC<platform::tolowerL>(c); }

int fscanfDoubleC(std::FILE* stream, double* value) {
    return scanIn(std::vfscanf, stream, " %lg", value);
}
int fscanfFloatC(std::FILE* stream, float* value) {
    return scanIn(std::vfscanf, stream, " %g", value);
}
int fscanfIntC(std::FILE* stream, int* value) { return scanIn(std::vfscanf, stream, " %d", value); }
int fscanfWordC(std::FILE* stream, char word[256]) {
    // 255 characters and the terminator fill word; the rest of a longer word stays in the stream
    // for the next read.
    return scanIn(std::vfscanf, stream, "%255s", word);
}
int sscanfIntC(const char* text, int* value) { return scanIn(std::vsscanf, text, " %d", value); }
int sscanfDoubleC(const char* text, double* value) {
    return scanIn(std::vsscanf, text, " %lg", value);
}
int sscanfFloatC(const char* text, float* value) {
    return scanIn(std::vsscanf, text, " %g", value);
}
int sscanfUnsignedC(const char* text, unsigned* value) {
    return scanIn(std::vsscanf, text, "%u", value);
}
int sscanfWordC(const char* text, char word[256]) {
    return scanIn(std::vsscanf, text, "%255s", word);
}
int sscanfWordCountC(const char* text, char word[256], int* consumed) {
    // %n is not counted in the result and includes skipped blanks: "  ab cd" returns 1 with
    // consumed 4. Without a word, consumed is left untouched.
    return scanIn(std::vsscanf, text, "%255s%n", word, consumed);
}
int sscanfDoubleWordC(const char* text, double* value, char word[50]) {
    // "2.5 mm" returns 2; "2.5" alone returns 1 and leaves word as it was.
    return scanIn(std::vsscanf, text, "%lg %49s", value, word);
}

int sscanfFormatC(const char* text, const char* format, void* a1, void* a2, void* a3, void* a4) {
    CLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Pointers beyond those the format uses are ignored, which lets shorter formats leave the rest
    // null.
    return std::sscanf(text, format, a1, a2, a3, a4);
#pragma GCC diagnostic pop
}

}  // namespace base
