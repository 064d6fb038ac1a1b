/*
 * Turns message numbers into text and hands the result to kernelMessage. Each part owns a run of
 * slots in one table: report checks the number against the part's range and picks the slot, and
 * expandMessageFormat fills in the caller's doubles, ints and texts, which are only viewed until
 * then. The entry points differ in how they take their arguments and choose the type. The listing
 * routines send plain lines down the same path as messages 6 and 7 of kDserrr. Beside these stand
 * helpers for blank-padded names and numbers, and an error number and trace tag kept in the
 * current state.
 */
#include "kernel/messages/numbered_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/padded_text.h"
#include "kernel/messages/messages.h"
#include "kernel/state/instance.h"
#include "kernel/state/numbered_messages.h"

namespace kernel {
namespace detail {
extern const std::string_view kMessageTable[kMessageTableSlots];
}  // namespace detail

namespace {

// The expansion buffer of the original formatter held 2000 characters.
constexpr std::size_t kExpansionLimit = 1999;

// Slots of one part: firstSlot holds the text for a wrong number, and the texts for lowest to
// highest follow it in order. Number 1001 of kDserru thus sits at firstSlot + 1 and number 1053 at
// firstSlot + 53.
struct PartLayout {
    int firstSlot;
    int lowest;
    int highest;
    const char* tag;
};

constexpr PartLayout layoutOf(MessagePart part) {
    switch (part) {
        case MessagePart::kRpderr: return {kRpderrFirstSlot, 1, 50, "rpderr_"};
        case MessagePart::kDserrs: return {kDserrsFirstSlot, 1, 79, "dserrs_"};
        case MessagePart::kDserru: return {kDserruFirstSlot, 1001, 1053, "dserru_"};
        case MessagePart::kDserrr: return {kDserrrFirstSlot, 1, 7, "dserrr_"};
    }
    return {kDserrrFirstSlot, 1, 7, "dserrr_"};
}

// One blank-padded text of n characters: cut at a NUL, trailing white space dropped.
std::string_view paddedText(const char* text, int n) {
    std::size_t len = 0;
    while (len < static_cast<std::size_t>(n) && text[len] != '\0') ++len;
    return base::trimWhite({text, len});
}

// The caller's texts: count NUL-terminated ones one after the other (length 0),
// or count blank-padded ones of `length` characters each.
std::vector<std::string_view> callerTexts(const char* text, const int* count, int length) {
    // The views point into the caller's memory, which has to hold *count texts. The texts "ab" and
    // "cd" may come as "ab\0cd\0" with length 0 or as "ab  cd  " with length 4. A missing array, a
    // count below 1 or a negative length gives no texts.
    std::vector<std::string_view> texts;
    if (text == nullptr || count == nullptr || *count < 1 || length < 0) return texts;
    const char* p = text;
    for (int i = 0; i < *count; ++i) {
        if (length == 0) {
            const std::string_view t{p};
            texts.push_back(t);
            p += t.size() + 1;
        } else {
            texts.push_back(paddedText(p, length));
            p += length;
        }
    }
    return texts;
}

// A null pointer or a count below 1 becomes an empty list, from which expandMessageFormat prints
// zeros.
template <class T>
std::span<const T> callerList(const T* values, const int* count) {
    if (values == nullptr || count == nullptr || *count < 1) return {};
    return {values, static_cast<std::size_t>(*count)};
}

// Texts with an explicit length of 0 are NUL-terminated.
std::string_view textArgument(const char* text, int length) {
    if (text == nullptr) return {};
    if (length <= 0) return std::string_view{text};
    return paddedText(text, length);
}

// A number outside the range still produces a message: number 9 of kDserrr prints the text of
// firstSlot with 9 as its only int. The result is 0 in either case, so the caller cannot tell the
// two apart by it.
int report(MessagePart part, int type, int number, const MessageValues& values) {
    const PartLayout layout = layoutOf(part);
    if (number < layout.lowest || number > layout.highest) {
        // The wrong-number text prints the number itself.
        const int wrong[1] = {number};
        const MessageValues v{values.doubles, wrong, values.texts};
        formatRoutineMessage(type, layout.tag, detail::kMessageTable[layout.firstSlot], v);
        return 0;
    }
    const int slot = layout.firstSlot + number - layout.lowest + 1;
    formatRoutineMessage(type, layout.tag, detail::kMessageTable[slot], values);
    return 0;
}

int rpderrType(int number) {
    return (number == 34 || number == 36 || number == 50) ? kWarning : kError;
}

// A missing type counts as an error, and a missing number becomes 0, which lies below the range of
// every part and so brings up the wrong-number text. The vector texts has to outlive the call of
// report, as v only views it.
int dserrEntry(MessagePart part, const int* type, const int* number, const double* doubles,
               const int* nDoubles, const int* ints, const int* nInts, const char* text,
               const int* nTexts, int textLength) {
    const std::vector<std::string_view> texts = callerTexts(text, nTexts, textLength);
    const MessageValues v{callerList(doubles, nDoubles), callerList(ints, nInts), texts};
    return report(part, type != nullptr ? *type : kError, number != nullptr ? *number : 0, v);
}

// Level 0 gives a warning and level 1 an error; a missing level counts as 1.
int levelType(const int* level) { return (level != nullptr ? *level : 1) + 1; }

// The wrappers of the DSblock utilities report with type level + 1.
int levelReport(MessagePart part, const int* number, const int* level, const int* ints,
                const int* nInts, const double* doubles, const int* nDoubles, const char* text,
                const int* nTexts, int textLength) {
    const int type = levelType(level);
    return dserrEntry(part, &type, number, doubles, nDoubles, ints, nInts, text, nTexts,
                      textLength);
}

// Short-form report: double 0.0, int 0 and the text " ".
int shortReport(MessagePart part, const int* number, const int* level) {
    const double d[1] = {0.0};
    const int i[1] = {0};
    const std::string_view t[1] = {std::string_view{}};  // " " without its trailing blank
    return report(part, levelType(level), number != nullptr ? *number : 0, {d, i, t});
}

// The text goes in as a value and not as the format, so a '%' in it is not read as a conversion.
// Being information, the line gets no header.
void textLine(std::string_view text) {
    const std::string_view t[1] = {text};
    report(MessagePart::kDserrr, kInfo, 7, {{}, {}, t});
}

void emptyLineCount(const int* count) {
    const int n = count != nullptr ? *count : 0;
    for (int i = 0; i < n; ++i) report(MessagePart::kDserrr, kInfo, 6, {});
}

bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void fillBlanks(char* text, int length) {
    if (text != nullptr && length > 0) std::memset(text, ' ', static_cast<std::size_t>(length));
}

// Copies the entry into the name, blank-padded or cut to the name's length.
void copyEntry(char* name, int nameLength, const char* entry, int entryLength) {
    // Blanks first, then the entry over them: no NUL is written, and a missing entry leaves the
    // name blank. The entry "SIN " in a name of six characters gives "SIN" and three blanks.
    fillBlanks(name, nameLength);
    if (name == nullptr || entry == nullptr) return;
    const int n = std::min(nameLength, entryLength);
    if (n > 0) std::memcpy(name, entry, static_cast<std::size_t>(n));
}

constexpr int kWrapColumns = 80;
constexpr int kWrapMaxText = 255;
// A break is taken only where it leaves more than this many characters on the line.
constexpr int kWrapMinLine = 15;
constexpr std::string_view kWrapBreaks = ", .:;!+-_)*&";

}  // namespace

std::string_view messageTableSlot(int slot) {
    if (slot < 0 || slot >= kMessageTableSlots) return {};
    return detail::kMessageTable[slot];
}

// Returns the format with its conversions still in it. A number out of range gives the part's
// wrong-number text, not an empty view.
std::string_view numberedMessageText(MessagePart part, int number) {
    const PartLayout layout = layoutOf(part);
    if (number < layout.lowest || number > layout.highest) return detail::kMessageTable[layout.firstSlot];
    return detail::kMessageTable[layout.firstSlot + number - layout.lowest + 1];
}

// Knows %d, %e and %s without flags or widths; another pair is copied as it stands, so "%%" stays
// two characters. Each kind counts through its own list: "%s at %e, %s" with the texts a and b and
// the double 1.5 gives "a at 1.500000e+00, b" where the locale has a decimal point. The result is
// cut at kExpansionLimit characters.
std::string expandMessageFormat(std::string_view format, const MessageValues& values) {
    std::string out;
    std::size_t nextInt = 0, nextDouble = 0, nextText = 0;
    auto append = [&out](std::string_view s) {
        if (out.size() < kExpansionLimit) out.append(s.substr(0, kExpansionLimit - out.size()));
    };
    for (std::size_t i = 0; i < format.size() && out.size() < kExpansionLimit; ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            // A '%' that ends the format is copied alone.
            out.push_back(c);
            continue;
        }
        const char conv = format[++i];
        char buf[64];
        if (conv == 'd') {
            // A value beyond the caller's list prints 0. The numbered messages
            // follow the process locale: std::snprintf, not the "C"-locale formatter.
            const int v = nextInt < values.ints.size() ? values.ints[nextInt] : 0;
            ++nextInt;
            std::snprintf(buf, sizeof buf, "%d", v);
            append(buf);
        } else if (conv == 'e') {
            const double v = nextDouble < values.doubles.size() ? values.doubles[nextDouble] : 0.0;
            ++nextDouble;
            // The runtime's own form in the process locale, not the "C" locale.
            std::snprintf(buf, sizeof buf, "%e", v);
            append(buf);
        } else if (conv == 's') {
            // A text beyond the list inserts nothing, unlike a missing number, which prints as 0.
            if (nextText < values.texts.size()) append(values.texts[nextText]);
            ++nextText;
        } else {
            const char pair[2] = {'%', conv};
            append(std::string_view{pair, 2});
        }
    }
    return out;
}

void formatRoutineMessage(int type, const char* routineTag, std::string_view format,
                          const MessageValues& values) {
    (void)routineTag;
    const std::string text = expandMessageFormat(format, values);
    kernelMessage(type, text.c_str());
}

// For kRpderr the type passed in is ignored, since rpderrType derives it from the number, and the
// result is 1; the other parts use the given type and return 0.
int numberedMessage(MessagePart part, int type, int number, const MessageValues& values) {
    if (part == MessagePart::kRpderr) {
        report(part, rpderrType(number), number, values);
        return 1;
    }
    return report(part, type, number, values);
}

int rpderr_(const int* number, const double* doubles, const int* nDoubles, const int* ints,
            const int* nInts) {
    const int n = number != nullptr ? *number : 0;
    const std::string_view blank[1] = {std::string_view{}};
    report(MessagePart::kRpderr, rpderrType(n), n,
           {callerList(doubles, nDoubles), callerList(ints, nInts), blank});
    return 1;
}

// This entry and the next two differ only in the part and hence in the numbers they accept: 1 to
// 79 here, 1001 to 1053 in dserru_ and 1 to 7 in dserrr_. With textLength 0 the texts are
// NUL-terminated and lie one after the other; otherwise each fills textLength characters.
int dserrs_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength) {
    return dserrEntry(MessagePart::kDserrs, type, number, doubles, nDoubles, ints, nInts, text,
                      nTexts, textLength);
}

int dserru_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength) {
    return dserrEntry(MessagePart::kDserru, type, number, doubles, nDoubles, ints, nInts, text,
                      nTexts, textLength);
}

int dserrr_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength) {
    return dserrEntry(MessagePart::kDserrr, type, number, doubles, nDoubles, ints, nInts, text,
                      nTexts, textLength);
}

// The short description is never printed.
int dserrsReport(const int* number, const char* /*shortDescription*/, const int* level,
                 const int* ints, const int* nInts, const double* doubles, const int* nDoubles,
                 const char* text, const int* nTexts, int /*shortDescriptionLength*/,
                 int textLength) {
    // The ints come before the doubles in this form, while dserrs_ takes the doubles first;
    // levelReport puts them in the order dserrEntry needs.
    return levelReport(MessagePart::kDserrs, number, level, ints, nInts, doubles, nDoubles, text,
                       nTexts, textLength);
}

int dserrsShort(const int* number, const char* /*shortDescription*/, const int* level,
                int /*shortDescriptionLength*/) {
    return shortReport(MessagePart::kDserrs, number, level);
}

int dserruReport(const int* number, const char* /*shortDescription*/, const int* level,
                 const int* ints, const int* nInts, const double* doubles, const int* nDoubles,
                 const char* text, const int* nTexts, int /*shortDescriptionLength*/,
                 int textLength) {
    return levelReport(MessagePart::kDserru, number, level, ints, nInts, doubles, nDoubles, text,
                       nTexts, textLength);
}

int dserruShort(const int* number, const char* /*shortDescription*/, const int* level,
                int /*shortDescriptionLength*/) {
    return shortReport(MessagePart::kDserru, number, level);
}

int dserrrStorage(const int* code, const char* text, int textLength) {
    const int i[1] = {code != nullptr ? *code : 0};
    const std::string_view t[1] = {textArgument(text, textLength)};
    return report(MessagePart::kDserrr, kError, 1, {{}, i, t});
}

// Only the start of the text decides: NOT selects message 2, and anything else, a missing text
// included, message 3. The text itself is not handed on for printing.
int storageCharError(const char* text, int textLength) {
    const int number = beginsWith(textArgument(text, textLength), "NOT") ? 2 : 3;
    return report(MessagePart::kDserrr, kError, number, {});
}

int storageLocationError(const char* text, int textLength) {
    const int number = beginsWith(textArgument(text, textLength), "***** ILLEGAL") ? 4 : 5;
    return report(MessagePart::kDserrr, kError, number, {});
}

int linesThenText(const int* count, const char* text, int* status, int textLength) {
    emptyLineCount(count);
    textLine(textArgument(text, textLength));
    if (status != nullptr) *status = 0;
    return 0;
}

// Unless the flag is 1 nothing is printed and *status keeps its old value.
int linesThenTextIf(const int* flag, const int* count, const char* text, int* status,
                    int textLength) {
    if (flag != nullptr && *flag == 1) return linesThenText(count, text, status, textLength);
    return 0;
}

int emptyLines(const int* count, int* status) {
    emptyLineCount(count);
    if (status != nullptr) *status = 0;
    return 0;
}

int listingLine(const char* text, int* status, int textLength) {
    textLine(textArgument(text, textLength));
    if (status != nullptr) *status = 0;
    return 0;
}

// Mode 1 prints the empty lines and the text only when the flag is 1, mode 3 just the empty lines,
// mode 4 just the text; another mode, or a missing one, prints both. Unlike linesThenTextIf, this
// sets *status to 0 even when nothing was printed.
int listingByMode(const int* mode, const int* count, const char* text, int* status,
                  const int* flag, int textLength) {
    const int m = mode != nullptr ? *mode : 0;
    if (m == 1) {
        if (flag != nullptr && *flag == 1) linesThenText(count, text, status, textLength);
    } else if (m == 3) {
        emptyLineCount(count);
    } else if (m == 4) {
        textLine(textArgument(text, textLength));
    } else {
        linesThenText(count, text, status, textLength);
    }
    if (status != nullptr) *status = 0;
    return 0;
}

int printNoInput(const int* nu, int* status) {
    textLine((nu != nullptr && *nu > 0) ? "... All U signals are zero." : "... No signal U defined");
    if (status != nullptr) *status = 0;
    return 0;
}

// Only mode 1 prints; in another mode the text is walked through in silence and just *status is
// set. Continuation lines begin with indent - 1 blanks, so an indent of 5 leaves 80 columns for
// the first line and 76 for the later ones.
int printWrapped(const int* mode, const int* count, const char* text, const int* indent,
                 int* status, int textLength) {
    const int m = mode != nullptr ? *mode : 0;
    const int ind = indent != nullptr ? *indent : 0;
    if (status != nullptr) *status = 0;
    // An indent outside 1 to 80 means no wrapping: the text is handed on whole. Past this test ind
    // - 1 lies between 0 and 79, so each line has room for at least one character.
    if (ind < 1 || ind > kWrapColumns) {
        if (m == 1) linesThenText(count, text, status, textLength);
        return 0;
    }
    std::string_view t = textArgument(text, textLength);
    t = t.substr(0, std::min<std::size_t>(t.size(), kWrapMaxText));
    t = base::trimBlanks(t);
    // One blank keeps the loop running once, so an empty text still gives its line.
    if (t.empty()) t = " ";
    if (m == 1) emptyLineCount(count);

    std::size_t pos = 0;
    bool first = true;
    while (pos < t.size()) {
        const std::size_t lead = first ? 0 : static_cast<std::size_t>(ind - 1);
        const std::size_t room = std::max<std::size_t>(kWrapColumns - lead, 1);
        std::size_t take = t.size() - pos;
        if (take > room) {
            take = room;
            // Break after the last break character, but not within the first
            // characters of the line.
            for (std::size_t k = room; k > kWrapMinLine; --k) {
                // The break character stays at the end of its line. If the last one among the
                // first 80 characters is the 78th, k stops at 78 and the next line starts with the
                // 79th character. Where none is found, or room is 15 or less, the line is cut at
                // room.
                if (kWrapBreaks.find(t[pos + k - 1]) != std::string_view::npos) {
                    take = k;
                    break;
                }
            }
        }
        if (m == 1) {
            std::string line(lead, ' ');
            line.append(t.substr(pos, take));
            line.resize(base::trimBlanks(line).size());
            textLine(line);
        }
        pos += take;
        first = false;
    }
    return 0;
}

// The text appears once, since only the first of the three modes prints. printWrapped sets its
// status to 0 in each mode, so both results are 0.
int printWrappedModes(const int* count, const char* text, const int* indent, int* status1,
                      int* status2, int textLength) {
    static constexpr int kModes[3] = {1, 2, 50};
    int s1 = 0, s2 = 0, s3 = 0;
    printWrapped(&kModes[0], count, text, indent, &s1, textLength);
    printWrapped(&kModes[1], count, text, indent, &s2, textLength);
    printWrapped(&kModes[2], count, text, indent, &s3, textLength);
    if (!(s2 != 0 && s3 != 0)) s1 = 0;
    if (status1 != nullptr) *status1 = s1;
    if (status2 != nullptr) *status2 = s2;
    return 0;
}

int traceRoutine(const char* tag, int tagLength) {
    // The reference keeps the array type, so sizeof gives the size of the whole cell. Clearing it
    // first and copying at most one character less leaves the tag NUL-terminated, with no remains
    // of a longer earlier one.
    auto& cell = currentGroup<NumberedMessageState>().traceTag;
    const std::string_view t = textArgument(tag, tagLength).substr(0, sizeof cell - 1);
    std::memset(cell, 0, sizeof cell);
    // No copy from a missing tag: a null source is not allowed even for 0 bytes.
    if (!t.empty()) std::memcpy(cell, t.data(), t.size());
    return 0;
}

int setErrorState(const int* number, const char* text, int textLength) {
    (void)text;
    (void)textLength;
    return setErrorNumber(number);
}

int setErrorNumber(const int* number) {
    currentGroup<NumberedMessageState>().errorState = number != nullptr ? *number : 0;
    return 1;
}

// The stored number is given out only for flag 1, otherwise 0, and reading does not clear it. The
// name comes back blank in either case.
int getErrorState(const int* flag, int* number, char* name, int nameLength) {
    if (number != nullptr) {
        const int errorState = currentGroup<NumberedMessageState>().errorState;
        *number = (flag != nullptr && *flag == 1) ? errorState : 0;
    }
    fillBlanks(name, nameLength);
    return 0;
}

int errorStateHook(const int* value) {
    (void)value;
    return 0;
}

void screenSize(int* lines, int* columns) {
    if (lines != nullptr) *lines = 25;
    if (columns != nullptr) *columns = 80;
}

// A nonzero flag gives "++++", cut to the room, and its length: a room of 2 yields "++" and 2.
// With a zero or missing flag the name is blank and its length is 1.
void nodeName(const int* flag, char* name, int* length, int nameRoom) {
    fillBlanks(name, nameRoom);
    if (flag != nullptr && *flag != 0) {
        const int n = std::min(nameRoom, 4);
        if (name != nullptr && n > 0) std::memcpy(name, "++++", static_cast<std::size_t>(n));
        if (length != nullptr) *length = std::max(n, 0);
    } else if (length != nullptr) {
        *length = 1;
    }
}

void clearInt(int* out) {
    if (out != nullptr) *out = 0;
}

void blankName(char* name, int* status, int* status2, int nameLength) {
    fillBlanks(name, nameLength);
    if (status != nullptr) *status = 0;
    if (status2 != nullptr) *status2 = 0;
}

// A blank or missing text still counts as one character, as in lookupName.
void trimmedLengthMin1(const char* text, int* length, int textLength) {
    const std::size_t n =
        text != nullptr && textLength > 0
            ? base::trimBlanks({text, static_cast<std::size_t>(textLength)}).size()
            : 0;
    if (length != nullptr) *length = std::max(static_cast<int>(n), 1);
}

// The digits stand left-justified in a blank-filled field without a NUL: 42 in five characters
// gives "42" and three blanks with length 2. A number that does not fit, such as 12345 in three
// characters, gives "***" with length 3.
void intToText(const int* value, char* text, int* length, int textLength) {
    if (text == nullptr || textLength < 0) {
        if (length != nullptr) *length = 0;
        return;
    }
    char digits[16];
    const long long v = value != nullptr ? *value : 0;
    // Plain decimal digits read the same in every locale.
    const int n = std::snprintf(digits, sizeof digits, "%lld", v);
    const auto field = static_cast<std::size_t>(textLength);
    if (n > textLength) {
        std::memset(text, '*', field);
        if (length != nullptr) *length = textLength;
        return;
    }
    std::memset(text, ' ', field);
    std::memcpy(text, digits, static_cast<std::size_t>(n));
    if (length != nullptr) *length = n;
}

// Accepts a full name or an abbreviation that fits one entry only. With the entries STEP, STEPS
// and STOP, "STEP" is exact at index 1, "STO" is an abbreviation of entry 3, and "ST" is ambiguous
// with index 0. Indices count from 1; 0 means that no entry was chosen.
void lookupName(const char* name, const char* table, const int* count, int* code, int* index,
                int nameLength, int entryLength) {
    auto result = [&](int c, int i) {
        if (code != nullptr) *code = c;
        if (index != nullptr) *index = i;
    };
    if (name == nullptr || nameLength < 1) return result(kLookupNone, 0);
    // An all-blank name keeps one blank.
    const int len = std::max(
        1, static_cast<int>(base::trimBlanks({name, static_cast<std::size_t>(nameLength)}).size()));
    if (len > entryLength || table == nullptr) return result(kLookupNone, 0);
    const std::string_view key{name, static_cast<std::size_t>(len)};
    const int entries = count != nullptr ? *count : 0;
    int found = 0, matches = 0;
    for (int i = 1; i <= entries; ++i) {
        const std::string_view entry{table + static_cast<std::ptrdiff_t>(i - 1) * entryLength,
                                     static_cast<std::size_t>(entryLength)};
        if (entry.substr(0, key.size()) != key) continue;
        // Only blanks after the key make the match exact. It ends the search at once and so wins
        // over abbreviations counted before it.
        if (entry.find_first_not_of(' ', key.size()) == std::string_view::npos) {
            return result(kLookupExact, i);
        }
        found = i;
        ++matches;
    }
    if (matches == 1) return result(kLookupAbbreviation, found);
    return result(matches > 1 ? kLookupAmbiguous : kLookupNone, 0);
}

// Mode 0 only reports the index, a positive mode also replaces the name with the full entry, and a
// negative one moves on to the following entry first. An ambiguous name ends like an unknown one,
// with status 2, index 0 and the name unchanged.
void selectName(char* name, const int* mode, const char* table, const int* count, int* index,
                int* status, int nameLength, int entryLength) {
    if (status != nullptr) *status = 0;
    int code = kLookupNone, found = 0;
    lookupName(name, table, count, &code, &found, nameLength, entryLength);
    if (index != nullptr) *index = found;
    if (code != kLookupExact && code != kLookupAbbreviation) {
        if (status != nullptr) *status = 2;
        return;
    }
    const int m = mode != nullptr ? *mode : 0;
    if (m == 0) return;
    // After the last entry comes the first: with 3 entries, 1 becomes 2 and 3 becomes 1. A
    // successful lookup implies that count is present and at least 1, so the remainder is defined.
    if (m < 0) found = found % *count + 1;
    if (index != nullptr) *index = found;
    copyEntry(name, nameLength, table + static_cast<std::ptrdiff_t>(found - 1) * entryLength,
              entryLength);
}

double clockMs() { return static_cast<double>(base::monotonicMs()); }

int listSignalCategoryHook(const int* category) {
    (void)category;
    return 0;
}

int listStateNamesHook() { return 0; }

int listParametersHook() { return 0; }

void runMessage(int type, int number, std::initializer_list<double> doubles,
                std::initializer_list<int> ints, std::initializer_list<std::string_view> texts) {
    // The spans refer to the arrays behind the caller's initializer lists. These last until the
    // call ends, and numberedMessage has finished the text by then.
    MessageValues v;
    v.doubles = std::span<const double>(doubles.begin(), doubles.size());
    v.ints = std::span<const int>(ints.begin(), ints.size());
    v.texts = std::span<const std::string_view>(texts.begin(), texts.size());
    numberedMessage(MessagePart::kDserrs, type, number, v);
}

void runLine(std::string_view text, int emptyLineCount) {
    // linesThenText is called with length 0 and reads up to a NUL, which a string_view need not
    // have; the copy supplies it.
    std::string line(text);
    int status = 0;
    linesThenText(&emptyLineCount, line.c_str(), &status, 0);
}

}  // namespace kernel
