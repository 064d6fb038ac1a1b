#include "modellib/string_conversion.h"

#include <cstdio>
#include <cstring>

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"

namespace modellib {
namespace {

constexpr int kLimit = 40;
constexpr std::size_t kBufferSize = 112;
// Results of this length or more are refused.
constexpr int kResultLimit = 100;

// A negative width means left justification to its magnitude: both signs are
// limited.
bool widthFits(int w) { return w > -kLimit && w < kLimit; }

void checkWidthAndPrecision(int minimumLength, int precision) {
    kernel::assertModel(precision < kLimit && widthFits(minimumLength),
                        "precision<40 && minwidth<40", "");
}

void checkWidth(int minimumLength) {
    kernel::assertModel(widthFits(minimumLength), "minwidth<40", "");
}

const char* copyToSimpleString(const char* text, int length) {
    char* s = allocSimpleString(length);
    std::memcpy(s, text, static_cast<std::size_t>(length));
    s[length] = '\0';
    return s;
}

// The formats are literals of this file, chosen per call.
template <class... Args>
const char* formatted(const char* format, Args... args) {
    char buf[kBufferSize];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // The limits keep n below 100; a failed format gives the empty text.
    return copyToSimpleString(buf, n > 0 && n < kResultLimit ? n : 0);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits; false when its value exceeds limit.
bool digitsWithin(const char*& f, int limit) {
    int value = 0;
    for (; isDigit(*f); ++f) {
        value = value * 10 + (*f - '0');
        if (value > limit) return false;
    }
    return true;
}

// Flags, width digits, optionally "." and precision digits, then exactly one
// conversion that takes a double. A width of 100 or more can only give a
// result that is refused, and a huge one would make the formatter pad for
// long; precisions beyond 999 are refused for the same reason.
bool isRealFormat(const char* f) {
    if (f == nullptr) return false;
    while (*f != '\0' && std::strchr("-+ #0", *f) != nullptr) ++f;
    if (!digitsWithin(f, kResultLimit - 1)) return false;
    if (*f == '.') {
        ++f;
        if (!digitsWithin(f, 999)) return false;
    }
    return *f != '\0' && std::strchr("eEfFgGaA", *f) != nullptr && f[1] == '\0';
}

}  // namespace

const char* realToString(double x, int minimumLength, int significantDigits) {
    checkWidthAndPrecision(minimumLength, significantDigits);
    return formatted("%*.*g", minimumLength, significantDigits, x);
}

const char* integerToString(int i, int minimumLength, int precision) {
    checkWidthAndPrecision(minimumLength, precision);
    return formatted("%*.*d", minimumLength, precision, i);
}

const char* realToStringJustified(double x, int leftJustified, int minimumLength,
                                  int significantDigits) {
    checkWidthAndPrecision(minimumLength, significantDigits);
    return formatted(leftJustified != 0 ? "%-*.*g" : "%*.*g", minimumLength, significantDigits, x);
}

const char* realToStringDefault(double x, int leftJustified, int minimumLength) {
    return realToStringJustified(x, leftJustified, minimumLength, 6);
}

const char* integerToStringJustified(int i, int leftJustified, int minimumLength) {
    checkWidth(minimumLength);
    return formatted(leftJustified != 0 ? "%-*d" : "%*d", minimumLength, i);
}

const char* booleanToString(int b, int leftJustified, int minimumLength) {
    checkWidth(minimumLength);
    return formatted(leftJustified != 0 ? "%-*s" : "%*s", minimumLength,
                     b != 0 ? "true" : "false");
}

const char* realToStringFormat(double x, const char* format) {
    const char* full = concatSimpleStrings("%", format);
    char buf[kBufferSize];
    int n = -1;
    // Only a format checked to take one double reaches the formatter.
    if (isRealFormat(format)) {
        n = std::snprintf(buf, sizeof buf, full, x);
    }
    // snprintf stops at the buffer, so the length it reports decides.
    kernel::assertModel(n >= 0 && n < kResultLimit, "buf[99]=='\\0'", "");
    return copyToSimpleString(buf, n);
}

}  // namespace modellib
