/*
 * Converts between fixed-length, blank-padded character fields and string views. Reading finds the
 * end of the field first and trims after that. The views returned point into the caller's
 * characters and last no longer than those.
 */
#include "base/padded_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/text_c.h"

namespace base {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view trimWhite(std::string_view text) {
    while (!text.empty() && isspaceC(static_cast<unsigned char>(text.back())) != 0)
        text.remove_suffix(1);
    return text;
}

std::string_view readPadded(const char* text, int length) {
    if (text == nullptr || length < 1) return {};
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(length) && text[n] != '\0') ++n;
    return trimBlanks({text, n});
}

void writePadded(char* target, int length, std::string_view source) {
    if (target == nullptr || length < 1) return;
    const std::size_t n = std::min(source.size(), static_cast<std::size_t>(length));
    // An empty source may have no storage at all: nothing is copied from it.
    if (n > 0) std::memcpy(target, source.data(), n);
    // For length 5, the source "ab" gets three blanks after it, and a source of 7 characters is
    // cut to 5 with nothing to fill. No NUL is written.
    std::memset(target + n, ' ', static_cast<std::size_t>(length) - n);
}

}  // namespace base
