#pragma once
// String(...) conversions of Real, Integer and Boolean values. They format in
// the process's own locale (a host with a decimal comma gets commas, as its
// users expect of model text) and return a new temporary simple string, valid
// until the current model evaluation completes. Widths and precisions of 40 or
// more fail the model assertion, which keeps every result below 100
// characters.

namespace modellib {

// "%*.*g" with the width and significant digits.
const char* realToString(double x, int minimumLength, int significantDigits);
// "%*.*d" with the width and precision (minimum digits).
const char* integerToString(int i, int minimumLength, int precision);
// "%-*.*g" when leftJustified is nonzero, else "%*.*g".
const char* realToStringJustified(double x, int leftJustified, int minimumLength,
                                  int significantDigits);
// realToStringJustified with 6 significant digits.
const char* realToStringDefault(double x, int leftJustified, int minimumLength);
// "%-*d" or "%*d".
const char* integerToStringJustified(int i, int leftJustified, int minimumLength);
// "true" (b nonzero) or "false" through "%-*s" or "%*s".
const char* booleanToString(int b, int leftJustified, int minimumLength);
// "%" followed by format (e.g. "10.3e"). Only flags, a width, a precision and
// one conversion of e E f F g G a A are accepted; any other format, or a
// result of 100 characters or more, fails the assertion "buf[99]=='\0'".
const char* realToStringFormat(double x, const char* format);

}  // namespace modellib
