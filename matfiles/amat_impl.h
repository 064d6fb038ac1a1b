#pragma once
// Internals of the matrix-file library shared by its source files: message
// helpers, checked sizes, little-endian encoding, and the element writers and
// readers of the text and the binary form that the open/read/write layers
// dispatch to.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "matfiles/amat.h"

namespace matfiles::detail {

// ---------------------------------------------------------------------------
// Helpers.

// The operating-system text of errno, or "End-Of-File reached." when the
// stream stands at its end.
const char* streamErrorText(std::FILE* stream);
// The text of a failed write's errno; a full disk that the system reports by
// another code is named as the full disk.
const char* writeErrorText();
// The name a message uses for a write handle's file ("stdout" when it has none).
const char* putFileName(const AmatPutFile* file);
const char* getFileName(const AmatGetFile* file);

// malloc'd copy of a text (null when no storage); a null text gives null.
char* copyText(const char* text);
// Decimal digits of a non-negative value (1 for 0..9).
int digitCount(long long value);

// Failure texts of the element writers of both forms; each leaves its message
// and returns 1. rowFailure takes the row number counted from 1.
int writeFailure(const AmatPutFile* file, const char* name, int nrow, int ncol);
int rowWiseFailure(const AmatPutFile* file);
int rowFailure(const AmatPutFile* file, int rowNumber);
// Checks shared by the whole-matrix writers: 0 to go on; 4 for a null handle
// or name or for elements without storage; 1 for a handle without stream,
// negative dimensions or a name too long to store.
int checkWriter(const AmatPutFile* file, const char* name, int nrow, int ncol, bool hasData);
// checkWriter for a realRowMatrix or doubleRowMatrix record, which also needs
// each of its nrow rows (4 when one is null).
int checkRowMatrix(const AmatPutFile* file, const AmatMatrix& matrix);

// rows*cols*elementSize in 64-bit: false when a factor is negative or the
// product does not fit a size_t/ptrdiff_t, so a hostile header can never give
// an undersized allocation.
bool checkedBytes(std::int64_t rows, std::int64_t cols, std::size_t elementSize, std::size_t& bytes);
// Bytes left between the stream position and its end (0 past the end); -1
// when unknown.
std::int64_t remainingBytes(std::FILE* stream);

// Conversion to int32 that is defined for every double: truncation toward
// zero, saturation at the int32 limits, NaN to 0.
std::int32_t toInt32(double value);
// Rounding to float; finite values beyond the float range saturate at its
// limits, infinities and NaN stay as they are.
float toFloat(double value);

// Little-endian encoding of 32-bit integers and IEEE elements.
void putLe32(unsigned char* out, std::uint32_t value);
std::uint32_t getLe32(const unsigned char* in);
// In-place conversion of n elements of the given size (4 or 8) between
// little-endian file order and native order; nothing on little-endian hosts.
void swapToLittle(void* data, std::size_t n, std::size_t elementSize);

// Row-wise read rule: the last file row read is L-1 (L = -(nrowAlloc+1) for a
// negative nrowAlloc, else nrow); file row r goes to record row
// max(r - (L - nrow), 0) for a negative nrowAlloc, else row r.
struct RowWindow {
    std::int32_t first = 0;  // irow
    std::int32_t last = 0;   // L (exclusive)
    std::int32_t shift = 0;  // L - nrow for a negative nrowAlloc, else 0
    std::int32_t target(std::int32_t fileRow) const {
        const std::int32_t r = fileRow - shift;
        return r > 0 ? r : 0;
    }
};
RowWindow rowWindow(const AmatMatrix& header);

// ---------------------------------------------------------------------------
// Text form: element writers. Each returns 0, 1 after a failed write (message
// left), 4 for a null handle, stream or name. Row comments are one text per
// row (null entries write no comment); commentColumn > 0 puts them after
// commentColumn-1 blanks and "# ", escaped; <= 0 writes them as they are.

int amatPutTextInt(AmatPutFile* file, const char* name, int nrow, int ncol, const std::int32_t* data,
                   const char* description, const char* const* rowComments, int commentColumn);
int amatPutTextFloat(AmatPutFile* file, const char* name, int nrow, int ncol, const float* data,
                     const char* description, const char* const* rowComments, int commentColumn);
// A realMatrix or realRowMatrix record.
int amatPutTextFloatMatrix(AmatPutFile* file, const AmatMatrix& matrix, const char* description,
                           const char* const* rowComments, int commentColumn);
int amatPutTextDouble(AmatPutFile* file, const char* name, int nrow, int ncol, const double* data,
                      const char* description, const char* const* rowComments, int commentColumn);
// A doubleMatrix or doubleRowMatrix record.
int amatPutTextDoubleMatrix(AmatPutFile* file, const AmatMatrix& matrix, const char* description,
                            const char* const* rowComments, int commentColumn);
// nrow row strings (a null vector or row is an empty line).
int amatPutTextChar(AmatPutFile* file, const char* name, int nrow, int ncol, const char* const* rows,
                    const char* description);
// The row-wise declaration from the handle's rowName, rowType, rowLength;
// records headerPos. 0 or 1.
int amatPutTextRowHeader(AmatPutFile* file);
// Flushes the stream and rewrites "(rowCount,rowLength) " at headerPos in
// place, without moving the stream. 0 or 1.
int amatPutTextRowCount(AmatPutFile* file);
// One row of rowLength values; counts it in rowCount. 0 or 1.
int amatPutTextRowFloat(AmatPutFile* file, const float* row);
int amatPutTextRowDouble(AmatPutFile* file, const double* row);
// Writes the text (escaped when escape is set), then "\n" when lineFeed is
// set; the result of the last stream write (negative on failure).
int amatPutText(std::FILE* stream, const char* text, int lineFeed, int escape);

// A float or double in " %W.PE" form with a three-digit exponent, right-aligned
// in width (14 for floats with precision 7, 23 for doubles with precision 16).
// Appends to out (at least 40 free bytes); returns the characters written.
int formatExponent(char* out, double value, int width, int precision);

// ---------------------------------------------------------------------------
// Text form: readers. They fill the header record of the read handle.

// Skips white space and '#' comments. 0; 3 end of file; 4 read error.
int amatSkipComments(AmatGetFile* file);
// Reads the declaration line into header: stored type, nrow, ncol, and the
// name (compared with header->name when set, else a malloc'd copy).
// nameBuffer holds capacity+1 characters. 0; 2 wrong name; 3; 4.
int amatReadTextHeader(AmatGetFile* file, AmatMatrix* header, char* nameBuffer, int capacity);
// Reads the data by header->type (the requested/result type) into
// header->data. Row-wise types fill rows irow.. with the numbers from where
// the stream stands. 0; 3; 4.
int amatReadTextData(AmatGetFile* file, AmatMatrix* header);
int amatReadTextNumeric(AmatGetFile* file, AmatMatrix* header);
// header->data is a vector of nrow row pointers; afterwards ncol is the
// longest row. 0; 4.
int amatReadTextChar(AmatGetFile* file, AmatMatrix* header);
// Undoes the escaping of char rows in place.
void amatUnescape(char* text);

// ---------------------------------------------------------------------------
// Binary form: element writers (the handle's bstruct chooses the order).
// Each returns 0, 1 after a failed write, 4 for a null handle, stream or name.

int amatPutBinInt(AmatPutFile* file, const char* name, int nrow, int ncol, const std::int32_t* data);
int amatPutBinFloat(AmatPutFile* file, const char* name, int nrow, int ncol, const float* data);
int amatPutBinFloatMatrix(AmatPutFile* file, const AmatMatrix& matrix);
int amatPutBinDouble(AmatPutFile* file, const char* name, int nrow, int ncol, const double* data);
int amatPutBinDoubleMatrix(AmatPutFile* file, const AmatMatrix& matrix);
// nrow row strings padded with pad up to the longest row; ncol is not used.
int amatPutBinChar(AmatPutFile* file, const char* name, int nrow, int ncol, const char* const* rows, char pad);
// Row-wise header (ncols 0) from rowName/rowType/rowLength; records headerPos.
int amatPutBinRowHeader(AmatPutFile* file);
// Rewrites the 20 header bytes at headerPos and returns to the end.
int amatPutBinRowCount(AmatPutFile* file);
// The 20 bytes of the binary header that declare the rows written so far.
void amatBinRowHeaderBytes(const AmatPutFile* file, unsigned char bytes[20]);

// ---------------------------------------------------------------------------
// Binary form: readers.

inline constexpr int kBinNameCapacity = 100;
// The fewest bytes one matrix takes in a file: the five header words of the
// binary form; in the text form the declaration "int a(0,0" the scan still reads.
inline constexpr int kLeastBinMatrixBytes = 20;
inline constexpr int kLeastTextMatrixBytes = 9;

// Reads a header into header (stored type, nrow/ncol by the handle's
// binTrans, name as for the text reader); nameBuffer holds
// kBinNameCapacity+1 characters; precision receives the digit P.
// 0; 2 wrong name; 3 end of file before a header; 4. When a later check
// fails, a name already copied stays in header->name for the caller to free.
int amatReadBinHeader(AmatGetFile* file, AmatMatrix* header, char* nameBuffer, int* precision);
// Reads the data stored as storedType into header->data converted to
// header->type (the result type). trim applies to char data. Row-wise types
// stored transposed fill rows irow.. from where the stream stands. 0; 4.
int amatReadBinData(AmatGetFile* file, AmatMatrix* header, int storedType, int precision, int trim);
int amatReadBinInt(AmatGetFile* file, AmatMatrix* header);
int amatReadBinFloat(AmatGetFile* file, AmatMatrix* header);
int amatReadBinDouble(AmatGetFile* file, AmatMatrix* header);
// header->data is a vector of nrow row pointers. 0; 4.
int amatReadBinChar(AmatGetFile* file, AmatMatrix* header, int precision, int trim);

}  // namespace matfiles::detail
