#pragma once
// The one path of every text the system writes. Message types: 0 information,
// 1 warning, 2 error. Where a text goes is decided by the current KernelState:
// the log callback when set, else nothing under fmuMode, else the output or
// error stream, optionally with "name | " before every line.

#include <cstdio>
#include <memory>
#include <string>

namespace kernel {

inline constexpr int kInfo = 0;
inline constexpr int kWarning = 1;
inline constexpr int kError = 2;

// Writes the text as it stands; no header, no newline.
void writeMessageText(int type, const char* text);
// A whole message: the warning or error header, the text, and for every type
// but 0 a separate "\n". An information text carries its own line ends.
void kernelMessage(int type, const char* text);
void infoMessage(const char* text);
// Copies at most 998 characters of the text (the smaller of length and 998),
// appends "\n" and writes it like kernelMessage.
void messageTyped(const int* type, const char* text, int length);
void messageCounted(const char* text, int length);
// One information line; the newline is added.
void messageLine(const char* text);
// The model-side reports: the callback gets (type, text, text) and nothing
// else; without one, type 0 is one line and other types get a trailing "\n".
void messageTypedCallback(int type, const char* text);

// Sets both streams to the standard ones, takes the program name from the path
// and opens the log file unless the name is null or "nolog". Returns 1 when a
// log file was opened, else 0.
int openLog(const char* programPath, const char* logFileName);
// Closes the log file opened by openLog and, unless mode is 2, flushes all
// output streams; later texts go to the console. Returns 0, or the errno of
// the log's first failed write or of its close (the log is incomplete).
int closeLog(int mode);
void setLinePrefix();
// The name in the log's header and the line prefix, before the log is opened.
void setProgramName(const std::string& name);
const char* programName();
// The output stream (null inside the co-simulation unit).
std::FILE* logStream();
// The character after the last '/' or '\' of the path, or the path itself.
const char* fileNamePart(const char* path);
// UTF-8 to NUL-terminated UTF-16; null when memory is exhausted. Four-byte
// sequences are not supported.
std::unique_ptr<char16_t[]> utf8ToWide(const char* text);

}  // namespace kernel
