#pragma once
// Blank-padded texts, as the numerical core passes them: a fixed number of
// characters, trailing blanks not part of the text. The one place that trims
// and pads them.

#include <string_view>

namespace base {

// The text without its trailing blanks (' ').
std::string_view trimBlanks(std::string_view text);
// The text without its trailing white space (the "C" locale's isspace).
std::string_view trimWhite(std::string_view text);
// The text of a blank-padded argument: its first `length` characters (a NUL
// ends it earlier), without trailing blanks. A null text or a length below 1
// is empty.
std::string_view readPadded(const char* text, int length);
// Copies the source into the `length` characters of the target, cut or padded
// with blanks.
void writePadded(char* target, int length, std::string_view source);

}  // namespace base
