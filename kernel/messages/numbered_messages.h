#pragma once
// Numbered messages of the integrators, the kernel and the DSblock interface,
// the error-state cell and trace hook of the numerical code, and the small
// listing, text-field and keyword helpers of the same family.
//
// The numerical core never formats its own failure texts: it hands a message
// number and its value lists to one of rpderr_, dserrs_, dserru_, dserrr_, which
// look the number up in the message table, fill %d, %e and %s from the int list,
// the double list and the text(s), and pass the result to kernelMessage.
// Every list travels with its count; a placeholder beyond the count prints 0
// (or, for %s, nothing) instead of reading past the caller's list.
//
// Texts: a text length of 0 means NUL-terminated texts, one after the other; a
// positive length n means blank-padded texts of n characters each, one after
// the other. Trailing blanks are not printed.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kernel/state/numbered_messages.h"

namespace kernel {

// The four parts of the message table.
enum class MessagePart { kRpderr, kDserrs, kDserru, kDserrr };

inline constexpr int kMessageTableSlots = 194;
// Slot of entry 0 of each part; the slot after the integrator part stays empty.
inline constexpr int kRpderrFirstSlot = 0;
inline constexpr int kDserrsFirstSlot = 52;
inline constexpr int kDserruFirstSlot = 132;
inline constexpr int kDserrrFirstSlot = 186;

// The stored text of one slot (empty outside 0..193).
std::string_view messageTableSlot(int slot);
// The stored text of a number of a part; entry 0 (the wrong-number text) for a
// number outside the part's range (rpderr_ 1..50, dserrs_ 1..79,
// dserru_ 1001..1053, dserrr_ 1..7).
std::string_view numberedMessageText(MessagePart part, int number);

// The values a numbered text draws from; texts are printed as they stand.
struct MessageValues {
    std::span<const double> doubles;
    std::span<const int> ints;
    std::span<const std::string_view> texts;
};

// Expands %d, %e (the runtime's "%e" in the process locale) and %s of the
// format; any other character after '%' is copied with the '%', and a '%'
// that ends the format is copied alone. The result is cut at 1999 characters.
std::string expandMessageFormat(std::string_view format, const MessageValues& values);
// Expands the format and reports it through kernelMessage with the type (so
// warnings and errors get their header and line end). The routine tag is
// carried for a traceback and not printed.
void formatRoutineMessage(int type, const char* routineTag, std::string_view format,
                          const MessageValues& values);

// The C++ form of the four entries below: reports a number of a part with the
// type given (ignored for kRpderr, whose type follows the number). Returns 1
// for kRpderr, else 0.
int numberedMessage(MessagePart part, int type, int number, const MessageValues& values = {});

// Integrator message 1..50: numbers 34, 36 and 50 as warnings, all others as
// errors. Null list pointers or counts count as empty lists. Returns 1.
int rpderr_(const int* number, const double* doubles, const int* nDoubles, const int* ints,
            const int* nInts);
// Kernel message 1..79 with the type given; nTexts texts start at text (see
// the texts rule above). Returns 0.
int dserrs_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength);
// DSblock utility message 1001..1053; as dserrs_.
int dserru_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength);
// Storage and listing message 1..7; as dserrs_.
int dserrr_(const int* type, const int* number, const double* doubles, const int* nDoubles,
            const int* ints, const int* nInts, const char* text, const int* nTexts,
            int textLength);

// Wrappers of the DSblock utilities and the driver. The message type is
// level + 1 (level 0 a warning, 1 an error). The short description is never
// printed. All return 0.
int dserrsReport(const int* number, const char* shortDescription, const int* level,
                 const int* ints, const int* nInts, const double* doubles, const int* nDoubles,
                 const char* text, const int* nTexts, int shortDescriptionLength,
                 int textLength);
// Reports with double 0.0, int 0 and the text " ".
int dserrsShort(const int* number, const char* shortDescription, const int* level,
                int shortDescriptionLength);
int dserruReport(const int* number, const char* shortDescription, const int* level,
                 const int* ints, const int* nInts, const double* doubles, const int* nDoubles,
                 const char* text, const int* nTexts, int shortDescriptionLength,
                 int textLength);
int dserruShort(const int* number, const char* shortDescription, const int* level,
                int shortDescriptionLength);
// "Error in storage management (%d in %s).\n" with the one int and the text.
int dserrrStorage(const int* code, const char* text, int textLength);
// dserrr_ 2 when the text begins with "NOT", else 3 (errors).
int storageCharError(const char* text, int textLength);
// dserrr_ 4 when the text begins with "***** ILLEGAL", else 5 (errors).
int storageLocationError(const char* text, int textLength);

// Kernel message `number` (dserrs_) with the type and the values written in place.
void runMessage(int type, int number, std::initializer_list<double> doubles,
                std::initializer_list<int> ints = {},
                std::initializer_list<std::string_view> texts = {});
// One information line after `emptyLineCount` empty lines.
void runLine(std::string_view text, int emptyLineCount = 0);

// Listing lines (information): empty lines are dserrr_ 6, a text line is
// dserrr_ 7. Every status out is set to 0. All return 0.
int linesThenText(const int* count, const char* text, int* status, int textLength);
// As linesThenText when flag is 1, else nothing.
int linesThenTextIf(const int* flag, const int* count, const char* text, int* status,
                    int textLength);
int emptyLines(const int* count, int* status);
int listingLine(const char* text, int* status, int textLength);
// Mode 1: linesThenText only when flag is 1; 3: the empty lines only; 4: the
// text only; other modes: linesThenText.
int listingByMode(const int* mode, const int* count, const char* text, int* status,
                  const int* flag, int textLength);
// "... All U signals are zero." when nu > 0, else "... No signal U defined".
int printNoInput(const int* nu, int* status);
// Prints the text (at most 255 characters) in lines of at most 80 columns,
// continuation lines indented by indent - 1 blanks, broken after one of
// ", .:;!+-_)*&" but not within 15 characters of the line start. Only mode 1
// prints (after count empty lines); an indent outside 1..80 prints the text
// as linesThenText does.
int printWrapped(const int* mode, const int* count, const char* text, const int* indent,
                 int* status, int textLength);
// printWrapped with modes 1, 2 and 50; status1 is cleared unless the other two
// statuses are nonzero.
int printWrappedModes(const int* count, const char* text, const int* indent, int* status1,
                      int* status2, int textLength);

// Trace hook of failing numerical routines: records the tag (at most 8
// characters) in NumberedMessageState::traceTag; returns 0.
int traceRoutine(const char* tag, int tagLength = 0);
// Stores the number in the error-state cell; returns 1. The text is not used.
int setErrorState(const int* number, const char* text = nullptr, int textLength = 0);
int setErrorNumber(const int* number);
// number := the error-state cell when flag is 1, else 0; blanks the name.
// Returns 0.
int getErrorState(const int* flag, int* number, char* name, int nameLength);
// Does nothing; the driver calls it after fetching the error state. Returns 0.
int errorStateHook(const int* value);

void screenSize(int* lines, int* columns);  // 25 lines, 80 columns
// flag nonzero: "++++" blank-padded into the name, length := min(room, 4);
// flag 0: a blank name, length 1.
void nodeName(const int* flag, char* name, int* length, int nameRoom);
void clearInt(int* out);
// Blanks the name; both statuses := 0.
void blankName(char* name, int* status, int* status2, int nameLength);
// The length without trailing blanks, at least 1.
void trimmedLengthMin1(const char* text, int* length, int textLength);
// Writes the decimal value into the field: left-aligned and blank-filled with
// length := the characters written; exactly filling: length := field length;
// not fitting: all '*' and length := field length.
void intToText(const int* value, char* text, int* length, int textLength);

// Codes of lookupName.
inline constexpr int kLookupNone = 1;
inline constexpr int kLookupAmbiguous = 2;
inline constexpr int kLookupAbbreviation = 3;
inline constexpr int kLookupExact = 4;
// Looks the name (without trailing blanks) up in a table of count
// blank-padded entries of entryLength characters: code 4 exact match (index
// of that entry), 3 unique abbreviation (its index), 2 several
// abbreviations, 1 none or a name longer than an entry (index 0 for both).
void lookupName(const char* name, const char* table, const int* count, int* code, int* index,
                int nameLength, int entryLength);
// lookupName, then: mode > 0 copies the found entry into the name, mode 0
// leaves it, mode < 0 steps the index to the next entry (after the last to
// the first) and copies that. status := 0, or 2 when nothing was found.
void selectName(char* name, const int* mode, const char* table, const int* count, int* index,
                int* status, int nameLength, int entryLength);

// Milliseconds of the process's monotonic clock, as a double.
double clockMs();

// Empty printing routines of the description-storage listings; return 0.
int listSignalCategoryHook(const int* category);
int listStateNamesHook();
int listParametersHook();

}  // namespace kernel
