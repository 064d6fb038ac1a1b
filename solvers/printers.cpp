/*
 * Builds printouts of labels, numbers and vectors in a fixed line buffer and passes each finished
 * line to the kernel's message output. The public functions first cut and trim the label, then
 * append the values, and end in one common writer that picks the channel by unit. The log variants
 * are the same printers with unit 0. Text beyond the room of the line is dropped silently, so no
 * input can overrun the buffer.
 */
#include "solvers/printers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kernel/messages/messages.h"

namespace solvers {

namespace {

// Includes the terminating NUL, so a line holds at most 199 characters.
constexpr int kLineSize = 200;
constexpr int kPlainLabelLimit = 198;
// Leaves 21 characters for the number; the longest " %G" result, such as " -1.23457E+308", takes
// 14.
constexpr int kRealLabelLimit = 178;
constexpr int kIntLabelLimit = 183;
constexpr int kValuesPerLine = 5;
// A value is begun only below this length, so it still fits whole, with room for the comma and the
// closing brace.
constexpr int kVectorLineFull = 180;
constexpr unsigned kMaxIndentation = 100;

// The label rule: at most limit characters, up to the first NUL, trailing
// blanks removed but never the first character.
std::string_view trimmedLabel(const char* text, int limit) {
    // Limits computed by subtraction can come out at 0 or below; they give an empty label, as does
    // a null text.
    if (text == nullptr || limit <= 0) return {};
    // The search stops at the limit, so a label without a terminator is not read past its length.
    std::size_t n = strnlen(text, static_cast<std::size_t>(limit));
    while (n > 1 && text[n - 1] == ' ') --n;
    return {text, n};
}

// One line of at most kLineSize - 1 characters.
class Line {
public:
    int size() const { return size_; }
    const char* text() const { return buf_; }
    void clear() {
        size_ = 0;
        buf_[0] = '\0';
    }

    // Appends as much as the line has room for.
    void append(std::string_view piece) { appendUpTo(piece, kLineSize - 1 - size_); }
    // A literal piece of a vector line keeps two characters free.
    void appendLiteral(std::string_view piece) { appendUpTo(piece, kLineSize - size_ - 2); }
    void appendBlanks(unsigned count) {
        for (unsigned i = 0; i < count; ++i) append(" ");
    }

    // In the process's own locale, on purpose: the numerical printouts follow
    // the host's number format.
    void appendReal(double value) {
        char number[64];
        std::snprintf(number, sizeof number, " %G", value);
        append(number);
    }
    void appendInt(int value) {
        char number[24];
        std::snprintf(number, sizeof number, " %d", value);
        append(number);
    }

private:
    void appendUpTo(std::string_view piece, int room) {
        // A negative room must become 0 before the conversion to an unsigned size, where it would
        // turn into a huge count.
        const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(std::max(room, 0)));
        if (n > 0) std::memcpy(buf_ + size_, piece.data(), n);
        size_ += static_cast<int>(n);
        buf_[size_] = '\0';
    }

    char buf_[kLineSize] = {};
    int size_ = 0;
};

// The kernel supplies the line end for unit 0; the raw writer does not, so the newline is sent as
// a second piece.
void writeLine(int unit, const char* text) {
    if (unit == 0) {
        kernel::messageLine(text);
        return;
    }
    kernel::writeMessageText(unit, text);
    kernel::writeMessageText(unit, "\n");
}

void printVectorLines(int unit, const char* text, const double* values, const int* count,
                      int length, unsigned indentation) {
    const unsigned indent = std::min(indentation, kMaxIndentation);
    // A null count or null values print as an empty vector, "label{ }"; so does a count of 0 or
    // less.
    const int n = (count != nullptr && values != nullptr) ? *count : 0;
    Line line;
    line.appendBlanks(indent);
    line.append(trimmedLabel(text, std::min(length, kPlainLabelLimit - static_cast<int>(indent))));
    line.appendLiteral("{");
    int onLine = 0;
    for (int i = 0; i < n; ++i) {
        // The comma comes before the line change, so it closes the full line. Six values 1 to 6
        // with the label x give "x{ 1, 2, 3, 4, 5," and then "  6 }".
        if (i > 0) line.appendLiteral(",");
        if (onLine == kValuesPerLine) {
            writeLine(unit, line.text());
            line.clear();
            line.appendBlanks(indent);
            line.appendLiteral(" ");
            onLine = 0;
        }
        // This ends the whole vector, not just the line: no later value is moved to a continuation
        // line.
        if (line.size() >= kVectorLineFull) break;
        line.appendReal(values[i]);
        ++onLine;
    }
    line.appendLiteral(" }");
    writeLine(unit, line.text());
}

}  // namespace

void printLine(int unit, const char* text) {
    Line line;
    // A null text still writes an empty line.
    if (text != nullptr) line.append(text);
    writeLine(unit, line.text());
}

void printText(int unit, const char* text, int length) {
    Line line;
    line.append(trimmedLabel(text, std::min(length, kPlainLabelLimit)));
    writeLine(unit, line.text());
}

void logText(const char* text, int length) { printText(0, text, length); }

void printTextReal(int unit, const char* text, const double* value, int length) {
    Line line;
    line.append(trimmedLabel(text, std::min(length, kRealLabelLimit)));
    // A null value prints as 0, so the label is not lost.
    line.appendReal(value != nullptr ? *value : 0.0);
    writeLine(unit, line.text());
}

void logTextReal(const char* text, const double* value, int length) {
    printTextReal(0, text, value, length);
}

void printTextRealText(int unit, const char* text1, const double* value, const char* text2,
                       int length1, int length2) {
    Line line;
    line.append(trimmedLabel(text1, std::min(length1, kRealLabelLimit)));
    line.appendReal(value != nullptr ? *value : 0.0);
    // The second text follows the number directly, without a separating blank of its own. If the
    // line already has 192 characters, 6 are left for it.
    line.append(trimmedLabel(text2, std::min(length2, kPlainLabelLimit - line.size())));
    writeLine(unit, line.text());
}

void logTextRealText(const char* text1, const double* value, const char* text2, int length1,
                     int length2) {
    printTextRealText(0, text1, value, text2, length1, length2);
}

void printTextInt(int unit, const char* text, const int* value, int length) {
    Line line;
    line.append(trimmedLabel(text, std::min(length, kIntLabelLimit)));
    line.appendInt(value != nullptr ? *value : 0);
    writeLine(unit, line.text());
}

void logTextInt(const char* text, const int* value, int length) {
    printTextInt(0, text, value, length);
}

void printTextVector(int unit, const char* text, const double* values, const int* count,
                     int length) {
    printVectorLines(unit, text, values, count, length, 0);
}

void logTextVector(const char* text, const double* values, const int* count, int length) {
    printVectorLines(0, text, values, count, length, 0);
}

void printIndentedVector(int unit, const char* text, const double* values, const int* count,
                         int length, unsigned indentation) {
    printVectorLines(unit, text, values, count, length, indentation);
}

int copyTrimmedText(const char* source, int sourceLength, char* target, int targetLength) {
    if (target == nullptr || targetLength < 1) return 0;
    // One place is for the terminator and one stays unused: a target of 10 takes up to 8
    // characters. A target of 1 or 2 makes the limit -1 or 0 and receives only the terminator.
    const std::string_view label = trimmedLabel(source, std::min(targetLength - 2, sourceLength));
    if (!label.empty()) std::memcpy(target, label.data(), label.size());
    target[label.size()] = '\0';
    return static_cast<int>(label.size());
}

}  // namespace solvers
