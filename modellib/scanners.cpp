/*
 * Reads single tokens out of a text by 1-based index. Each scanner first asks readable whether the
 * start index can be used, skips white space, measures the token's extent and only then converts
 * or copies it. Any failed test falls through to the common ending, which returns the original
 * start index, not the one after the white space. The loops need no length because the terminating
 * NUL stops them.
 */
#include "modellib/scanners.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/text_c.h"
#include "modellib/builtins.h"

namespace modellib {
namespace {

// Numeric tokens of this length or more are not read.
constexpr int kTokenBuffer = 100;

char at(const char* text, int i) { return text[i - 1]; }

// A text and a start index the scanners can read from: the index lies within
// the text or on its terminating NUL.
bool readable(const char* text, int startIndex) {
    // The null test has to come before strlen. For "ab" the start indexes 1 to 3 are accepted, 3
    // being the NUL.
    if (text == nullptr || startIndex < 1) return false;
    const std::size_t length = std::strlen(text);
    return static_cast<std::size_t>(startIndex) <= length + 1;
}

char* emptyString() { return ModelicaAllocateString(0); }

char* copyOf(const char* from, int length) {
    char* s = ModelicaAllocateString(static_cast<std::size_t>(length));
    std::memcpy(s, from, static_cast<std::size_t>(length));
    s[length] = '\0';
    return s;
}

// The digits of a token with an optional sign, checked against the int range.
bool integerValue(const char* token, int length, int* value) {
    // The token must hold at least one digit after its sign and nothing but digits there; the
    // caller has counted them.
    int i = 0;
    const bool negative = token[0] == '-';
    if (token[0] == '+' || token[0] == '-') i = 1;
    std::int64_t v = 0;
    for (; i < length; ++i) {
        v = v * 10 + (token[i] - '0');
        // The limit is one above INT_MAX so that the digits of -2147483648 get through. Leaving
        // the loop here also keeps v far below the 64-bit limit, however many digits follow.
        if (v > static_cast<std::int64_t>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    // A positive 2147483648 passed the loop and is refused here.
    if (v > INT_MAX || v < INT_MIN) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int skipWhiteSpace(const char* text, int i) {
    while (at(text, i) != '\0' && base::isspaceC(static_cast<unsigned char>(at(text, i))) != 0)
        ++i;
    return i;
}

int countDigits(const char* text, int i) {
    int n = 0;
    while (base::isdigitC(static_cast<unsigned char>(at(text, i + n))) != 0) ++n;
    return n;
}

void ModelicaStrings_scanIdentifier(const char* text, int startIndex, int* nextIndex,
                                    const char** identifier) {
    if (readable(text, startIndex)) {
        const int t = skipWhiteSpace(text, startIndex);
        if (base::isalphaC(static_cast<unsigned char>(at(text, t))) != 0) {
            int length = 1;
            // For "  ab_1+" from index 1, t is 3, length grows to 4 and the next index is 7, that
            // of the plus sign.
            for (char c; (c = at(text, t + length)) != '\0' &&
                         (base::isalnumC(static_cast<unsigned char>(c)) != 0 || c == '_');)
                ++length;
            *identifier = copyOf(text + t - 1, length);
            *nextIndex = t + length;
            return;
        }
    }
    *nextIndex = startIndex;
    *identifier = emptyString();
}

void ModelicaStrings_scanInteger(const char* text, int startIndex, int unsignedNumber,
                                 int* nextIndex, int* integerNumber) {
    if (readable(text, startIndex)) {
        const int t = skipWhiteSpace(text, startIndex);
        const int sign = at(text, t) == '+' || at(text, t) == '-' ? 1 : 0;
        if (unsignedNumber == 0 || (unsignedNumber == 1 && sign == 0)) {
            const int d = countDigits(text, t + sign);
            const char after = at(text, t + sign + d);
            int value = 0;
            // A number that goes on as a real is refused as a whole: "12.5" has d = 2 and after =
            // '.', so 12 is not returned. The test d > 0 must precede integerValue, which would
            // turn a lone sign into 0.
            if (d > 0 && sign + d < kTokenBuffer && after != '.' && after != 'e' &&
                after != 'E' && integerValue(text + t - 1, sign + d, &value)) {
                *integerNumber = value;
                *nextIndex = t + sign + d;
                return;
            }
        }
    }
    *nextIndex = startIndex;
    *integerNumber = 0;
}

void ModelicaStrings_scanReal(const char* text, int startIndex, int unsignedNumber,
                              int* nextIndex, double* number) {
    if (readable(text, startIndex)) {
        const int t = skipWhiteSpace(text, startIndex);
        int len = 0;
        bool goOn = true;
        if (at(text, t) == '+' || at(text, t) == '-') {
            len = 1;
            goOn = unsignedNumber != 1;
        }
        if (goOn) {
            // Digits may be absent on either side of the point, so ".5" and "5." both reach the
            // conversion.
            len += countDigits(text, t + len);
            if (at(text, t + len) == '.') {
                ++len;
                len += countDigits(text, t + len);
            }
            if (at(text, t + len) == 'e' || at(text, t + len) == 'E') {
                const char next = at(text, t + len + 1);
                const int prefix = next == '+' || next == '-' ? 2 : 1;
                const int digits = countDigits(text, t + len + prefix);
                // An exponent letter without digits refuses the whole token: "2e+" is not read as
                // 2. The prefix skips a sign only if one is there, so the digit count never starts
                // beyond the NUL.
                if (digits == 0) goOn = false;
                len += prefix + digits;
            }
        }
        if (goOn && len > 0 && len < kTokenBuffer) {
            char token[kTokenBuffer];
            // Converting a copy confines the conversion to the measured extent, so the value and
            // the next index agree: "0x1F" yields 0 and stops at the x. For "-1.5e3x" the extent
            // is 6 characters, the value -1500 and the next index 7.
            std::memcpy(token, text + t - 1, static_cast<std::size_t>(len));
            token[len] = '\0';
            double value = 0;
            if (base::sscanfDoubleC(token, &value) == 1) {
                *number = value;
                *nextIndex = t + len;
                return;
            }
        }
    }
    *nextIndex = startIndex;
    *number = 0;
}

void ModelicaStrings_scanString(const char* text, int startIndex, int* nextIndex,
                                const char** string) {
    if (readable(text, startIndex)) {
        const int t = skipWhiteSpace(text, startIndex);
        if (at(text, t) == '"') {
            int close = t + 1;
            while (at(text, close) != '\0' &&
                   !(at(text, close) == '"' && at(text, close - 1) != '\\'))
                ++close;
            // For a text of "ab" in quotes, t is 1, close is 4, length is 2 and the next index is
            // 5. An unclosed text ends the loop at the NUL, and the test below refuses it.
            const int length = close - t - 1;
            if (at(text, close) == '"' && length > 0) {
                *string = copyOf(text + t, length);
                *nextIndex = close + 1;
                return;
            }
        }
    }
    *nextIndex = startIndex;
    *string = emptyString();
}

}  // namespace modellib
