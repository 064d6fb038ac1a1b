#pragma once
// The matrix-file library: named two-dimensional matrices stored in a text
// form ("#1" first line) or in binary MAT level-4 form, with an optional class
// matrix "Aclass" first. Every operation that can fail leaves one complete
// message in the process-wide message buffer and returns an int code.
//
// Memory of the records (names, data blocks, row vectors, row strings) is
// malloc'd: whatever a record owns is released with std::free, never delete.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/text_c.h"

namespace matfiles {

// Return codes shared by the whole library and its users.
inline constexpr int kAmatOk = 0;
inline constexpr int kAmatWriteError = 1;  // failure on the writing side or misuse
inline constexpr int kAmatMismatch = 2;    // stored name/type/dimension/class differs
inline constexpr int kAmatEndOfFile = 3;   // end of file where a header was expected
inline constexpr int kAmatError = 4;       // null pointer, read error, malformed file, no storage
inline constexpr int kAmatClosed = 5;      // failure after which the file has been closed

// Matrix type codes (stored in files and records, hence plain integers).
inline constexpr int voidMatrix = 0;       // none; when reading: the stored type
inline constexpr int integerMatrix = 1;    // nrow*ncol int32, column-major
inline constexpr int realMatrix = 2;       // nrow*ncol float, column-major
inline constexpr int doubleMatrix = 3;     // nrow*ncol double, column-major
inline constexpr int charMatrix = 4;       // char*[nrow], owned rows, a row may be null
inline constexpr int realRowMatrix = 5;    // float*[nrowAlloc], rows 0..nrow-1 hold ncol floats
inline constexpr int doubleRowMatrix = 6;  // double*[nrowAlloc], rows 0..nrow-1 hold ncol doubles

// Type names in code order; entry 7 ("?????") stands for any other code.
inline constexpr const char* kAmatTypeNames[8] = {
    "voidMatrix", "integerMatrix", "realMatrix", "doubleMatrix",
    "charMatrix", "realRowMatrix", "doubleRowMatrix", "?????"};
const char* amatTypeName(int type);

// A named matrix. The record owns its name and data once a reader filled them
// or the caller handed them over; amatFreeMatrix releases both, so a borrowed
// name or data block must be cleared from the record before freeing it.
struct AmatMatrix {
    const char* name = nullptr;  // null in a read request: any name, receives the stored one
    std::int32_t nrow = 0;
    std::int32_t ncol = 0;       // charMatrix: the length of its longest row
    std::int32_t type = voidMatrix;
    void* data = nullptr;        // null in a read request: the reader allocates
    std::int32_t nrowAlloc = 0;  // row-wise types: row pointers allocated (negative: keep last rows)
    std::int32_t irow = 0;       // row-wise types: rows already read; charMatrix: last amatFindName hit
};

// A stream position as ftell returns it.
using AmatFilePosition = long;

// The write handle.
struct AmatPutFile {
    char* fileName = nullptr;   // owned when isFile; null for standard output; borrowed when attached
    std::FILE* stream = nullptr;  // null when closed
    std::int32_t format = 0;    // 0 text, 1 binary
    std::int32_t bstruct = 0;   // binary order after the class matrix: 0 binNormal, 1 binTrans
    std::int32_t isFile = 0;    // 1 when amatPutOpen opened a file of its own
    std::int32_t binHeader[5] = {};  // type, mrows, ncols, imagf, namlen of the binary matrix
    char* rowName = nullptr;    // matrix being written row-wise, owned; null when none
    AmatFilePosition headerPos = 0;  // where the row-wise count is rewritten
    std::int32_t rowType = 0;   // realMatrix (float rows) or doubleMatrix (double rows)
    std::int32_t rowLength = 0;
    std::int32_t rowCount = 0;  // rows written
    // The file's length after the last whole row of the row-wise matrix, kept
    // as the rows are written so that the state on disk needs no system call.
    AmatFilePosition rowEnd = 0;
};

// The read handle (opened by amatGetOpen).
struct AmatGetFile {
    char* fileName = nullptr;  // owned
    std::FILE* stream = nullptr;
    std::int32_t FileFormat = 0;  // 0 text, 1 binary
    std::int32_t binTrans = 0;    // 1: binary matrices after the class matrix are transposed
    AmatMatrix classMatrix{};     // charMatrix; its name is a constant text
    std::int32_t headerPending = 0;
    std::int32_t pendingPrecision = 0;  // precision digit of the pending binary header
    AmatMatrix header{};          // the record the element readers fill
};

// One entry of amatWriteFileList.
struct AmatWriteItem {
    AmatMatrix* matrix = nullptr;
    std::int32_t commentColumn = 0;
    const char* const* rowComments = nullptr;  // nrow texts or null
    const char* description = nullptr;
};

// One descriptor of amatReadAll.
struct AmatReadItem {
    AmatMatrix* matrix = nullptr;
    std::int32_t required = 0;
    std::int32_t rowDim = 0;    // 0 free; 1 nrow == nrow of rowIndex; 2 nrow == ncol of rowIndex
    std::int32_t colDim = 0;    // 0 free; 1 ncol == nrow of colIndex; 2 ncol == ncol of colIndex
    std::int32_t rowIndex = 0;
    std::int32_t colIndex = 0;
    std::int32_t found = 0;     // output
};

// ---------------------------------------------------------------------------
// Message buffer: one per process, initially "No message.".

inline constexpr std::size_t kAmatMessageSize = 1500;

// The text of the most recent failure.
const char* amatMessage();
// The buffer itself (kAmatMessageSize bytes) for callers that compose their
// own failure texts into it; they keep the text terminated and bounded.
char* amatMessageBuffer();
// Replaces the buffer with the formatted text (bounded, "C" locale); returns
// the length the full text would have.
int amatSetMessage(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
// Appends the formatted text (bounded by what is left of the buffer).
int amatAppendMessage(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
// Leaves "Unexpected null-pointer"; returns its length.
int amatNullPointerMessage();

// The interrupt hook asked by the readers before rows of row-wise matrices;
// null unless a host sets it. A nonzero answer stops the reading.
using AmatInterruptHook = int (*)();
AmatInterruptHook& amatInterrupt();

// ---------------------------------------------------------------------------
// Records and string vectors.

// Clears all seven fields; a null record is ignored.
void amatInitMatrix(AmatMatrix* matrix);
// Stores the five values as they are and clears nrowAlloc and irow.
void amatSetMatrix(const char* name, int nrow, int ncol, int type, void* data, AmatMatrix* matrix);
// A new cleared record (release with amatDeleteMatrix); null with a message
// when no storage can be had.
AmatMatrix* amatNewMatrix();
// Frees the name and the data by type and clears the record; the record stays.
void amatFreeMatrix(AmatMatrix* matrix);
// amatFreeMatrix and the record made by amatNewMatrix; nulls the pointer.
void amatDeleteMatrix(AmatMatrix*& matrix);
// Frees n strings and the vector; a null vector is ignored.
void amatFreeStrings(char** strings, int n);
// Fills elements first..end-1 with prefix followed by k+1. On failure every
// element from 0 up to the failing one and the vector are freed: null.
char** amatTextGenElem(char** strings, const char* prefix, int first, int end);
// A new vector of n default names; null with a message on failure.
char** amatTextGen(const char* prefix, int n);
// Changes the number of rows; new rows get default names. On failure the old
// vector is released and null returned.
char** amatTextResize(char** strings, int oldN, int newN, const char* prefix);
// Row of the name in a charMatrix or -1; the search starts at the last hit.
int amatFindName(AmatMatrix* matrix, const char* name);
// For each row of names its row in searched (-1 when unknown and not
// required). Null with a message when a required name is unknown or storage
// fails. The vector is released with std::free.
int* amatNameIndices(const AmatMatrix* searched, const AmatMatrix* names, int required);

// ---------------------------------------------------------------------------
// Writing.

// Opens fileName ("w" text, "wb" binary; null or empty: standard output) and
// writes "#1" (text) and, when className is not empty, the class matrix.
// Codes 0; 1 open or write failure (handle left closed); 4 null handle.
[[nodiscard]] int amatPutOpen(const char* fileName, int format, int bstruct, const char* className,
                              const char* version, const char* description, AmatPutFile* file);
// A text handle on a stream the caller keeps; writes nothing. The stream is
// never closed by amatPutClose. Codes 0; 4 null handle or stream.
[[nodiscard]] int amatPutAttach(std::FILE* stream, const char* name, AmatPutFile* file);
// Writes one whole matrix by the handle's form; description and row comments
// exist only in the text form, the padding character only for binary char
// rows. Codes 0; 1 write failure, unknown type, handle without stream, a
// row-wise matrix still open on the handle; 4 null handle or name, elements
// or a row of a row-wise record missing.
[[nodiscard]] int amatPutMatrixEx(AmatPutFile* file, AmatMatrix matrix, const char* description,
                                  const char* const* rowComments, int commentColumn, char pad);
[[nodiscard]] int amatPutMatrixComment(AmatPutFile* file, AmatMatrix matrix, const char* description,
                                       const char* const* rowComments, int commentColumn);
[[nodiscard]] int amatPutMatrix(AmatPutFile* file, AmatMatrix matrix);
[[nodiscard]] int amatPutMatrixPad(AmatPutFile* file, AmatMatrix matrix, char pad);
// Starts a matrix written one row at a time (float rows for realMatrix or
// realRowMatrix, double rows for doubleMatrix or doubleRowMatrix). Needs a
// file opened by amatPutOpen with bstruct 1. Codes 0; 1; 4 null handle or name.
[[nodiscard]] int amatPutRinit(AmatPutFile* file, const char* name, int rowLength, int type);
// Appends one row, rewrites the row count and flushes, so the file is
// complete after every row. Codes 0; 1 (also: no row-wise matrix open, or
// the row type differs from the one started); 4 null handle or row.
[[nodiscard]] int amatPutRfloat(AmatPutFile* file, const float* row);
[[nodiscard]] int amatPutRdouble(AmatPutFile* file, const double* row);
// Ends the row-wise matrix. Codes 0 (also for a null or closed handle); 1.
[[nodiscard]] int amatPutRend(AmatPutFile* file);
// Where a matrix written row-wise stands on disk after its last whole row:
// the bytes at headerPos that declare those rows and the file's length.
struct AmatRowsOnDisk {
    int fd = -1;  // the file's descriptor; -1 for none
    AmatFilePosition headerPos = 0;
    AmatFilePosition length = 0;
    std::int32_t rows = 0;  // the rows the header declares
    unsigned char header[32] = {};
    int headerLength = 0;
};
// The state of the row-wise matrix of file after its start or a row (the
// stream is flushed then), from the handle alone: no system call. Codes 0;
// 1 no row-wise matrix open or no descriptor; 4 null handle or state.
[[nodiscard]] int amatPutRowsOnDisk(const AmatPutFile* file, AmatRowsOnDisk* state);
// For a fatal signal, which must not touch the stream: the file cut back to
// state, its header rewritten, and its descriptor left on the null device so
// that a row half written to the stream never follows. Only calls safe in a
// signal handler. 0, or 1 when a step failed.
int amatCutToRowsOnDisk(const AmatRowsOnDisk* state);
// Closes what the handle opened itself; standard output and an attached
// stream are only flushed and detached. The handle is left closed.
void amatPutClose(AmatPutFile* file);
// One matrix into a new file without class matrix. Codes 0; 1.
[[nodiscard]] int amatWriteFile(const char* fileName, int format, AmatMatrix matrix);
// A new file with the class matrix and the items in order; stops at the first
// failing item and closes the file in every case. Codes 0; 1.
[[nodiscard]] int amatWriteFileList(const char* fileName, int format, const char* className,
                                    const char* version, const char* description,
                                    const AmatWriteItem* items, int count);

}  // namespace matfiles

// Reading
// ---------------------------------------------------------------------------

namespace matfiles {

// Opens a matrix file for reading. The form is told by the first bytes (an
// optional UTF-8 byte-order mark, then "#1" for the text form, anything else
// for the binary form). Unless className is "NoClass", the first matrix must
// be the class matrix ("class" or "Aclass") whose first row equals className
// and, when version is not null, whose second row equals version; a fourth
// row "binTrans" marks the binary matrices after it as transposed. The file is
// closed on every failure after it was opened.
// Codes 0; 1 the class matrix holds no text; 2 not a class matrix or another
// class; 3 another version; 4 null argument, or the file ends before its
// first matrix; 5 cannot be opened or read (closed).
[[nodiscard]] int amatGetOpen(const char* fileName, const char* className, const char* version,
                              AmatGetFile* file);
// Reads the next matrix into the record, which is also the request: a set
// name must match; nrow/ncol 0 free, > 0 exact, < 0 at most; type voidMatrix
// takes the stored type (preferredType realMatrix or doubleMatrix then
// chooses for floating-point data), doubleMatrix/doubleRowMatrix requests
// receive float data as realMatrix/realRowMatrix. Null data: the reader
// allocates; otherwise the caller's storage, which nothing is written past.
// With a position and a row-wise record read before, the rows the writer
// added since are appended and the rows read before stay untouched: the
// caller puts the stream back at the matrix's header (so the count the
// writer rewrote is read anew) and passes where the previous read ended
// (its ftell); only the rows after that position are read, and the stream
// then stands after the last row, the position for the next continuation.
// A stored row length that changed, fewer rows than read before or a
// position that is not the end of those rows is refused (4). On failure the record is
// unchanged and what the call allocated is freed. trim: binary char rows lose
// trailing white space (nonzero) or trailing zero bytes (zero).
// Codes 0; 2 mismatch of name, type or dimension; 3 end of file; 4 error.
[[nodiscard]] int amatGetMatrix(AmatGetFile* file, AmatMatrix* matrix, int preferredType,
                                const AmatFilePosition* position, int trim);
[[nodiscard]] int amatGetNext(AmatGetFile* file, AmatMatrix* matrix);
[[nodiscard]] int amatGetMatrixAs(AmatGetFile* file, AmatMatrix* matrix, int preferredType);
[[nodiscard]] int amatGetMatrixUpdate(AmatGetFile* file, AmatMatrix* matrix, int preferredType,
                                      const AmatFilePosition* position);
// Reads the next header ahead of its data and returns its stored name, which
// the caller owns (std::free); the next amatGetMatrix reads that matrix's
// data. Null on failure, with endOfFile set when the file has no further
// matrix.
char* amatGetHeader(AmatGetFile* file, int* endOfFile);
// Closes the stream and releases the file name and the class rows.
void amatGetClose(AmatGetFile* file);
// The first matrix of a file without class matrix. Codes 0; 1 could not open;
// 2 could not read.
[[nodiscard]] int amatReadFile(const char* fileName, AmatMatrix* matrix);
// Row 0, 1 or 2 of the class matrix, handed over to the caller (std::free);
// null when the handle has no such row.
char* amatDetachClassName(AmatGetFile* file);
char* amatDetachVersion(AmatGetFile* file);
char* amatDetachDescription(AmatGetFile* file);

// Reads every matrix of the open file into the descriptor whose matrix has
// its name, in any order, then checks required matrices and dimension ties.
// The file is closed in every case except a null handle. A stored matrix
// without rows or columns counts as missing.
// Codes 0; 4 null handle, read error; 5 any other failure.
[[nodiscard]] int amatReadAll(AmatGetFile* file, AmatReadItem* items, int count);
// amatGetOpen and amatReadAll: the codes of amatGetOpen when opening fails.
[[nodiscard]] int amatReadAllFile(const char* fileName, const char* className, const char* version,
                                  AmatReadItem* items, int count);

// Whether text is a whole number in a decimal form the writer produces:
// [sign] digits [. digits] [e|E [sign] digits] (a point may lead or end the
// digits), or inf, infinity and nan in any case, signed or not ("2e", "0x10"
// and "1e+" are none).
bool amatDecimalNumber(std::string_view text);

}  // namespace matfiles
