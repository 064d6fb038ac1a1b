/*
 * Cuts each message text at its first NUL or at textLength characters, whichever comes first, and
 * passes the trimmed views on with the numbers.
 */
#include "kernel/dsblock/dsblock_utilities.h"

#include <algorithm>
#include <vector>

#include "kernel/messages/numbered_messages.h"

namespace kernel::detail {

void usageMessage(int type, int number, std::span<const int> ints,
                  std::span<const double> doubles, std::initializer_list<std::string_view> texts,
                  int textLength) {
    std::vector<std::string_view> cut;
    cut.reserve(texts.size());
    for (std::string_view t : texts) {
        const std::size_t nul = t.find('\0');
        // A textLength of 0 or below still lets one character through.
        cut.push_back(base::trimWhite(t.substr(
            0, std::min({nul, t.size(), static_cast<std::size_t>(std::max(textLength, 1))}))));
    }
    numberedMessage(MessagePart::kDserru, type, number, {doubles, ints, cut});
}

}  // namespace kernel::detail
