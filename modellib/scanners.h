#pragma once
// Token scanners for model functions. Each starts at a 1-based index into a
// NUL-terminated text (the index one past the last character is the NUL),
// skips white space and reads one token. A scanner never raises on bad input:
// when no token of its kind stands there, or the text is null, or the start
// index lies outside 1..strlen+1, it gives back the start index and a neutral
// value (0, 0.0 or a new empty string). Character classes and number
// conversion are those of the "C" locale. Strings are temporary simple
// strings; a full string area is the only error.

namespace modellib {

// The first index at or after i whose character is not white space.
int skipWhiteSpace(const char* text, int i);
// The number of consecutive decimal digits from index i.
int countDigits(const char* text, int i);

// A letter followed by letters, digits and underscores.
void ModelicaStrings_scanIdentifier(const char* text, int startIndex, int* nextIndex,
                                    const char** identifier);
// An optional sign (refused when unsignedNumber is 1) and digits, not followed
// by ".", "e" or "E", with a value within int.
void ModelicaStrings_scanInteger(const char* text, int startIndex, int unsignedNumber,
                                 int* nextIndex, int* integerNumber);
// An optional sign (refused when unsignedNumber is 1), digits, an optional
// fraction and an optional exponent with at least one digit.
void ModelicaStrings_scanReal(const char* text, int startIndex, int unsignedNumber,
                              int* nextIndex, double* number);
// A non-empty text between double quotes; a quote right after a backslash
// does not close it, and the content keeps the backslash.
void ModelicaStrings_scanString(const char* text, int startIndex, int* nextIndex,
                                const char** string);

}  // namespace modellib
