#pragma once
// Conversions between numbers and text in the "C" locale, whatever locale the
// host process uses: the decimal separator is always '.'.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "base/platform/platform.h"

// gnu_printf: the C99 formats (%zu, %lld) on every platform; the Windows
// build uses the compiler runtime's own printf, which has them. Clang knows
// only printf, whose checks take the C99 formats.
#if defined(__clang__)
#define BASE_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BASE_PRINTF_LIKE(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#endif

namespace base {

// The process-wide "C" locale object, created on first use.
platform::LocaleHandle cLocale();
// Releases the locale object; the next use creates it again.
void freeCLocale();

// Bounded formatting: writes at most size-1 characters and always terminates
// (size > 0). Returns the length the full text would have, as snprintf does.
int sprintfC(char* buffer, std::size_t size, const char* format, ...) BASE_PRINTF_LIKE(3, 4);
int vsnprintfC(char* buffer, std::size_t size, const char* format, va_list args);
// Formats into a string of any length.
std::string formatC(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
std::string vformatC(const char* format, va_list args);
int fprintfC(std::FILE* stream, const char* format, ...) BASE_PRINTF_LIKE(2, 3);
int vfprintfC(std::FILE* stream, const char* format, va_list args);

double atofC(const char* text);
int atoiC(const char* text);
long atolC(const char* text);
int stricmpC(const char* a, const char* b);

int isalnumC(int c);
int isalphaC(int c);
int isdigitC(int c);
int isupperC(int c);
int islowerC(int c);
int isspaceC(int c);
int toupperC(int c);
int tolowerC(int c);

// Fixed-format readers; each returns the scanf result.
int fscanfDoubleC(std::FILE* stream, double* value);  // " %lg"
int fscanfFloatC(std::FILE* stream, float* value);    // " %g"
int fscanfIntC(std::FILE* stream, int* value);        // " %d"
int fscanfWordC(std::FILE* stream, char word[256]);   // "%255s"
int sscanfIntC(const char* text, int* value);         // " %d"
int sscanfDoubleC(const char* text, double* value);   // " %lg"
int sscanfFloatC(const char* text, float* value);     // " %g"
int sscanfUnsignedC(const char* text, unsigned* value);  // "%u"
int sscanfWordC(const char* text, char word[256]);    // "%255s"
int sscanfWordCountC(const char* text, char word[256], int* consumed);  // "%255s%n"
int sscanfDoubleWordC(const char* text, double* value, char word[50]);  // "%lg %49s"
// The caller's format with up to four result pointers. The format is always
// the program's own, never outside text; every %s and %[ in it carries a width.
int sscanfFormatC(const char* text, const char* format, void* a1, void* a2 = nullptr,
                  void* a3 = nullptr, void* a4 = nullptr);

}  // namespace base
