#pragma once
// Message printers of the numerical code. A label comes in the by-reference
// style: a text with its length, possibly blank-padded, not necessarily
// terminated. It is copied up to a limit or its first NUL, and trailing blanks
// are removed, but never the first character (a blank label stays one blank).
//
// A line is at most 199 characters. Unit 0 writes it as one information line
// (kernel::messageLine); any other unit u hands it to the kernel's raw writer
// as message type u (1 warning-type, 2 error-type) followed by "\n", without
// the header of the numbered messages.
//
// Numbers use the process's own formatting, " %G" and " %d": a host with a
// decimal comma sees commas.

namespace solvers {

// The text as it stands (NUL-terminated), cut at 199 characters.
void printLine(int unit, const char* text);
// The label (limit 198).
void printText(int unit, const char* text, int length);
void logText(const char* text, int length);
// The label (limit 178) and " %G" of the value.
void printTextReal(int unit, const char* text, const double* value, int length);
void logTextReal(const char* text, const double* value, int length);
// Label 1 (limit 178), " %G" of the value, then text 2 by the label rule up to
// min(length2, 198 - characters so far).
void printTextRealText(int unit, const char* text1, const double* value, const char* text2,
                       int length1, int length2);
void logTextRealText(const char* text1, const double* value, const char* text2, int length1,
                     int length2);
// The label (limit 183) and " %d" of the value.
void printTextInt(int unit, const char* text, const int* value, int length);
void logTextInt(const char* text, const int* value, int length);
// "label{ v1, v2, ... }", five values a line; a continuation line begins with
// " ". Once a line reaches 180 characters the remaining values are left out.
void printTextVector(int unit, const char* text, const double* values, const int* count,
                     int length);
void logTextVector(const char* text, const double* values, const int* count, int length);
// The same with every line indented by min(indentation, 100) blanks; the label
// limit is min(length, 198 - indentation).
void printIndentedVector(int unit, const char* text, const double* values, const int* count,
                         int length, unsigned indentation);

// Copies the source by the label rule with the limit
// min(targetLength - 2, sourceLength) into the target, terminates it and
// returns the length copied. Writes no message. A target length below 1 gets
// nothing written and gives 0.
int copyTrimmedText(const char* source, int sourceLength, char* target, int targetLength);

}  // namespace solvers
