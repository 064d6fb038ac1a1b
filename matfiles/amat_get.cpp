// Reading side of the matrix-file library: opening a file (text or binary form
// told apart by its first bytes, class check), reading matrices into supplied
// or allocated storage, reading ahead, continuing a growing row-wise matrix,
// handing over class rows, closing.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles {

using detail::copyText;
using detail::getFileName;
using detail::streamErrorText;

namespace {

constexpr const char* kEndOfFileText = "End-Of-File reached.";
constexpr const char* kClassName = "class";
constexpr const char* kAclassName = "Aclass";

// The reader's per-process state: which handle holds a pending binary header
// whose matrix carries an imaginary part (the handle has no field for it).
struct AmatGetProcessState {
    const AmatGetFile* pendingImaginary = nullptr;
};

AmatGetProcessState& amatGetProcessState() {
    static AmatGetProcessState s;
    return s;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool isRowType(int type) { return type == realRowMatrix || type == doubleRowMatrix; }
bool isNumericType(int type) {
    return type == integerMatrix || type == realMatrix || type == doubleMatrix || isRowType(type);
}

std::size_t resultElementSize(int type) {
    switch (type) {
        case doubleMatrix:
        case doubleRowMatrix: return sizeof(double);
        case charMatrix: return sizeof(char*);
        default: return 4;
    }
}

// Bytes one stored element takes in the file (binary form).
std::size_t storedElementSize(int storedType, int precision) {
    if (storedType == charMatrix) return precision == 0 ? sizeof(double) : 1;
    return storedType == doubleMatrix ? sizeof(double) : 4;
}

const char* storedKindWord(int type) {
    switch (type) {
        case integerMatrix: return "integer";
        case realMatrix: return "real";
        case doubleMatrix: return "double";
        case charMatrix: return "char";
        default: return "unknown";
    }
}

const char* typeNameOrUnknown(int type) {
    return (type >= voidMatrix && type <= doubleRowMatrix) ? amatTypeName(type) : "unknown";
}

void closeStream(AmatGetFile* file) {
    if (file->stream != nullptr) std::fclose(file->stream);
    file->stream = nullptr;
}

// Rows 0..nrows-1 of a char or row-wise vector and the vector itself.
void freeRowsAndVector(void* data, int nrows) {
    if (data == nullptr) return;
    void** rows = static_cast<void**>(data);
    for (int i = 0; i < nrows; ++i) std::free(rows[i]);
    std::free(data);
}

// Peeks at the imagf word of the binary header the stream stands at; 0 when
// it cannot be read (the header reader then reports the failure).
int peekImaginaryFlag(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0) return 0;
    unsigned char bytes[20];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, stream);
    std::clearerr(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) return 0;
    return n == sizeof bytes && detail::getLe32(bytes + 12) != 0 ? 1 : 0;
}

// Reads the next header into file->header with the name buffer the element
// readers expect. precision receives the binary precision digit, imaginary
// whether the matrix has an imaginary block after its real data.
int readHeader(AmatGetFile* file, int* precision, int* imaginary) {
    char name[detail::kBinNameCapacity + 1] = {};
    *precision = 0;
    *imaginary = 0;
    if (file->FileFormat == 0)
        return detail::amatReadTextHeader(file, &file->header, name, detail::kBinNameCapacity);
    if (file->FileFormat == 1) {
        *imaginary = peekImaginaryFlag(file->stream);
        return detail::amatReadBinHeader(file, &file->header, name, precision);
    }
    amatSetMessage("Error should never occur when reading file \"%.400s\"\n(FileFormat = %d).\n",
                   getFileName(file), file->FileFormat);
    return kAmatError;
}

// The imaginary block of a matrix from another tool is skipped so that the
// next matrix is read from its own header.
int skipImaginary(AmatGetFile* file, int storedType, int precision, int nrow, int ncol) {
    std::size_t bytes = 0;
    if (!detail::checkedBytes(nrow, ncol, storedElementSize(storedType, precision), bytes) ||
        bytes > static_cast<std::size_t>(INT64_MAX) ||
        std::fseek(file->stream, static_cast<long>(bytes), SEEK_CUR) != 0) {
        amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                       orEmpty(file->header.name), nrow, ncol, getFileName(file));
        return kAmatError;
    }
    return kAmatOk;
}

void numericAllocationMessage(const AmatGetFile* file, long long elements) {
    amatSetMessage("Error when reading numeric matrix \"%.400s(%d,%d)\" from file\n\"%.400s\", since it is "
                   "not possible to allocate storage for\n%lld numeric elements.\n",
                   orEmpty(file->header.name), file->header.nrow, file->header.ncol, getFileName(file),
                   elements);
}

// A declared size that the rest of the file cannot hold is refused before
// anything of that size is allocated. Text numbers take at least one
// character each, text rows one line feed each.
int checkFileCanHold(AmatGetFile* file, int storedType, int precision) {
    const AmatMatrix& h = file->header;
    const std::int64_t left = detail::remainingBytes(file->stream);
    if (left < 0) return kAmatOk;
    const std::int64_t elements = static_cast<std::int64_t>(h.nrow) * h.ncol;
    if (file->FileFormat == 0) {
        if (storedType == charMatrix) {
            if (h.nrow <= left) return kAmatOk;
            amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
                           orEmpty(h.name), h.nrow, h.ncol, getFileName(file), kEndOfFileText);
            return kAmatError;
        }
        if (elements <= left) return kAmatOk;
    } else {
        std::size_t bytes = 0;
        const bool fits = detail::checkedBytes(h.nrow, h.ncol, storedElementSize(storedType, precision), bytes) &&
                          static_cast<std::uint64_t>(bytes) <= static_cast<std::uint64_t>(left);
        if (fits) return kAmatOk;
        if (storedType == charMatrix) {
            amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
                           orEmpty(h.name), h.nrow, h.ncol, getFileName(file), kEndOfFileText);
            return kAmatError;
        }
    }
    amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                   orEmpty(h.name), h.nrow, h.ncol, getFileName(file));
    return kAmatError;
}

// Type and dimension checks of the request against the stored header. The
// type and sign checks apply on every path; the requirements only without a
// position (a continuation reads whatever the writer has added).
int checkHeader(AmatGetFile* file, const AmatMatrix& request, int storedType, bool requirements) {
    const AmatMatrix& h = file->header;
    const char* name = orEmpty(h.name);
    const char* fileName = getFileName(file);
    if (isNumericType(request.type) && storedType == charMatrix) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix should "
                       "be of type \"integer\", \"real\" or \"double\"\nand not of type \"%.400s\".\n",
                       name, h.nrow, h.ncol, fileName, storedKindWord(storedType));
        return kAmatMismatch;
    }
    if (request.type == charMatrix && storedType != charMatrix) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix should "
                       "be of type \"char\" and not of type \"%.400s\".\n",
                       name, h.nrow, h.ncol, fileName, storedKindWord(storedType));
        return kAmatMismatch;
    }
    if (h.nrow < 0) {
        amatSetMessage("Wrong row dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension must be >= 0.\n",
                       h.nrow, name, fileName);
        return kAmatError;
    }
    if (h.ncol < 0) {
        amatSetMessage("Wrong column dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension must be "
                       ">= 0.\n",
                       h.ncol, name, fileName);
        return kAmatError;
    }
    if (!requirements) return kAmatOk;
    if (static_cast<std::int64_t>(h.nrow) * h.ncol == 0) {
        // Left for the caller to inspect; an empty matrix is still read.
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause number of matrix "
                       "elements is zero.\n",
                       name, h.nrow, h.ncol, fileName);
        return kAmatOk;
    }
    const char* what = nullptr;
    int required = 0;
    if (request.nrow > 0 && h.nrow != request.nrow) {
        what = "row dimension = %d";
        required = request.nrow;
    } else if (request.ncol > 0 && h.ncol != request.ncol) {
        what = "column dimension = %d";
        required = request.ncol;
    } else if (request.nrow < 0 && h.nrow > -static_cast<std::int64_t>(request.nrow)) {
        what = "row dimension <= %d";
        required = -request.nrow;
    } else if (request.ncol < 0 && h.ncol > -static_cast<std::int64_t>(request.ncol)) {
        what = "column dimension <= %d";
        required = -request.ncol;
    }
    if (what == nullptr) return kAmatOk;
    char requirement[64];
    base::sprintfC(requirement, sizeof requirement, what, required);
    amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause %s required.\n", name,
                   h.nrow, h.ncol, fileName, requirement);
    return kAmatMismatch;
}

// The type the data receive; -1 with a message for an unknown request type.
int resultType(const AmatGetFile* file, int requested, int storedType, int preferredType) {
    switch (requested) {
        case voidMatrix:
            if ((storedType == realMatrix || storedType == doubleMatrix) &&
                (preferredType == realMatrix || preferredType == doubleMatrix))
                return preferredType;
            return storedType;
        case integerMatrix:
        case realMatrix:
        case charMatrix:
        case realRowMatrix: return requested;
        case doubleMatrix: return storedType == realMatrix ? realMatrix : doubleMatrix;
        case doubleRowMatrix: return storedType == realMatrix ? realRowMatrix : doubleRowMatrix;
        default: break;
    }
    amatSetMessage("Error should never occur when reading matrix \"%.400s(%d,%d)\"\nfrom file \"%.400s\" "
                   "(matrix->type = %d)\n",
                   orEmpty(file->header.name), file->header.nrow, file->header.ncol, getFileName(file), requested);
    return -1;
}

// Rows of a row vector that the rest of the file can account for: a row with
// data takes at least one byte of the file; empty rows take none, so a
// declared count of empty rows is only believed up to a slack.
bool rowVectorFits(std::FILE* stream, std::int64_t rows) {
    constexpr std::int64_t kEmptyRowSlack = 65536;
    const std::int64_t left = detail::remainingBytes(stream);
    return left < 0 || rows <= left + kEmptyRowSlack;
}

// Storage made by the reader for the header's dimensions and result type.
int allocateStorage(AmatGetFile* file) {
    AmatMatrix& h = file->header;
    const int type = h.type;
    if (type == charMatrix || isRowType(type)) {
        const int slots = type == charMatrix ? std::max(h.nrow, 1) : std::max(h.nrow, 10);
        void** rows = rowVectorFits(file->stream, slots)
                          ? static_cast<void**>(std::calloc(static_cast<std::size_t>(slots), sizeof(void*)))
                          : nullptr;
        if (rows == nullptr) {
            numericAllocationMessage(file, slots);
            return kAmatError;
        }
        h.irow = 0;
        if (type == charMatrix) {
            h.data = rows;
            return kAmatOk;
        }
        h.nrowAlloc = slots;
        std::size_t rowBytes = 0;
        if (!detail::checkedBytes(1, h.ncol, resultElementSize(type), rowBytes)) rowBytes = SIZE_MAX;
        for (int i = 0; i < h.nrow; ++i) {
            if (amatInterrupt() != nullptr && amatInterrupt()() != 0) {
                freeRowsAndVector(rows, i);
                amatSetMessage("Reading of file \"%.400s\" stopped by user.\n", getFileName(file));
                return kAmatError;
            }
            rows[i] = rowBytes == SIZE_MAX ? nullptr : std::malloc(std::max<std::size_t>(rowBytes, 1));
            if (rows[i] == nullptr) {
                freeRowsAndVector(rows, i);
                numericAllocationMessage(file, static_cast<long long>(h.nrow) * h.ncol);
                return kAmatError;
            }
        }
        h.data = rows;
        return kAmatOk;
    }
    // An empty matrix takes one element, whatever its other dimension says.
    const bool empty = h.nrow <= 0 || h.ncol <= 0;
    const int rows = empty ? 1 : h.nrow;
    const int columns = empty ? 1 : h.ncol;
    std::size_t bytes = 0;
    void* block = nullptr;
    if (detail::checkedBytes(rows, columns, resultElementSize(type), bytes))
        block = std::malloc(std::max<std::size_t>(bytes, 1));
    if (block == nullptr) {
        numericAllocationMessage(file, static_cast<long long>(rows) * columns);
        return kAmatError;
    }
    h.data = block;
    return kAmatOk;
}

void programmingErrorMessage(const AmatGetFile* file, const AmatMatrix& request) {
    const AmatMatrix& h = file->header;
    amatSetMessage("Programming error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\".\nFunction "
                   "amatGetMatrix is called with storage supplied for the\nmatrix data (matrix.data != NULL), but "
                   "row dimension, column dimension\nand matrix type are not all predefined\n(matrix.nrow = %d, "
                   "matrix.ncol = %d, matrix.type = %.400s)\n",
                   orEmpty(h.name), h.nrow, h.ncol, getFileName(file), request.nrow, request.ncol,
                   typeNameOrUnknown(request.type));
}

void capacityMessage(const AmatGetFile* file, bool rows, int capacity) {
    const AmatMatrix& h = file->header;
    amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause %s dimension <= %d "
                   "required.\n",
                   orEmpty(h.name), h.nrow, h.ncol, getFileName(file), rows ? "row" : "column", capacity);
}

// Storage supplied by the caller: the stored matrix must fit the caller's
// sizes on every path (also for empty matrices and with a position, where
// the requirements are not checked), so nothing is written past them.
int checkSuppliedStorage(AmatGetFile* file, const AmatMatrix& request) {
    const AmatMatrix& h = file->header;
    if (request.nrow == 0 || (request.type != charMatrix && request.ncol == 0) || request.type == voidMatrix) {
        programmingErrorMessage(file, request);
        return kAmatError;
    }
    const std::int64_t rowCap = request.nrow < 0 ? -static_cast<std::int64_t>(request.nrow) : request.nrow;
    const std::int64_t colCap = request.ncol < 0 ? -static_cast<std::int64_t>(request.ncol) : request.ncol;
    const bool empty = static_cast<std::int64_t>(h.nrow) * h.ncol == 0;
    if (request.type == charMatrix || isRowType(request.type)) {
        if (h.nrow > rowCap) {
            capacityMessage(file, true, static_cast<int>(rowCap));
            return kAmatMismatch;
        }
        if (isRowType(request.type) && !empty && h.ncol > colCap) {
            capacityMessage(file, false, static_cast<int>(colCap));
            return kAmatMismatch;
        }
        return kAmatOk;
    }
    if (!empty && (h.nrow > rowCap || h.ncol > colCap)) {
        capacityMessage(file, h.nrow > rowCap, static_cast<int>(h.nrow > rowCap ? rowCap : colCap));
        return kAmatMismatch;
    }
    return kAmatOk;
}

// What a continuation changed in the caller's record, undone on failure.
struct Continuation {
    int firstNewRow = 0;  // rows firstNewRow..lastNewRow-1 were allocated here
    int lastNewRow = 0;
    int keep = 0;         // keep-last rows: the first keep rows were rotated left by shift
    int shift = 0;
};

// Prepares the continuation of a row-wise matrix another writer keeps
// extending: grows the caller's row vector and gives the new rows storage.
// The element readers fill rows irow.. from where the stream stands, which
// moveToContinuation sets.
int prepareContinuation(AmatGetFile* file, AmatMatrix* record, Continuation& made) {
    AmatMatrix& h = file->header;
    const int stored = h.nrow;
    const bool keepLast = record->nrowAlloc < 0;
    if (h.ncol != record->ncol || (!keepLast && stored < record->nrow) || stored < record->irow ||
        record->irow < 0) {
        // A changed row length or a shrunken matrix is another matrix now;
        // reading it with the old layout would corrupt the rows.
        amatSetMessage("Error when continuing to read matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause it "
                       "was read before as \"%.400s(%d,%d)\" with %d rows read.\n",
                       orEmpty(h.name), h.nrow, h.ncol, getFileName(file), orEmpty(record->name), record->nrow,
                       record->ncol, record->irow);
        return kAmatError;
    }
    std::size_t rowBytes = 0;
    if (!detail::checkedBytes(1, h.ncol, resultElementSize(h.type), rowBytes)) {
        numericAllocationMessage(file, static_cast<long long>(stored) * h.ncol);
        return kAmatError;
    }
    if (!keepLast && !rowVectorFits(file->stream, static_cast<std::int64_t>(stored) - record->nrow)) {
        numericAllocationMessage(file, static_cast<long long>(stored) * h.ncol);
        return kAmatError;
    }
    void** rows = static_cast<void**>(record->data);
    int capacity = record->nrowAlloc;
    if (!keepLast) {
        capacity = std::max(capacity, record->nrow);
        if (capacity < stored) {
            const int grown = static_cast<int>(std::max<std::int64_t>(2 * static_cast<std::int64_t>(capacity), stored));
            void** bigger = static_cast<void**>(std::realloc(rows, static_cast<std::size_t>(grown) * sizeof(void*)));
            if (bigger == nullptr) {
                numericAllocationMessage(file, static_cast<long long>(stored) * h.ncol);
                return kAmatError;
            }
            std::fill(bigger + capacity, bigger + grown, nullptr);
            // The vector moved: the caller's record must follow it even if a
            // later step fails.
            rows = bigger;
            record->data = bigger;
            record->nrowAlloc = grown;
            capacity = grown;
        }
        h.nrowAlloc = capacity;
        h.nrow = stored;
        made.firstNewRow = record->nrow;
        for (int i = record->nrow; i < stored; ++i) {
            rows[i] = std::malloc(std::max<std::size_t>(rowBytes, 1));
            if (rows[i] == nullptr) {
                for (int k = record->nrow; k < i; ++k) {
                    std::free(rows[k]);
                    rows[k] = nullptr;
                }
                numericAllocationMessage(file, static_cast<long long>(stored) * h.ncol);
                return kAmatError;
            }
            made.lastNewRow = i + 1;
        }
    } else {
        // Only the last nrow rows are kept: the rows still wanted move to the
        // front, the new file rows land behind them.
        const int keep = record->nrow;
        if (stored == INT32_MAX || keep < 0) {
            numericAllocationMessage(file, static_cast<long long>(stored) * h.ncol);
            return kAmatError;
        }
        const int shift = static_cast<int>(std::min<std::int64_t>(stored - record->irow, keep));
        if (keep > 0 && shift > 0) std::rotate(rows, rows + shift, rows + keep);
        made.keep = keep;
        made.shift = shift;
        h.nrowAlloc = -(stored + 1);
        h.nrow = keep;
    }
    h.data = rows;
    h.irow = record->irow;
    return kAmatOk;
}

// After the re-read header the stream moves to where the previous read
// ended, so the rows read before are neither read nor scanned again and an
// update costs only what the writer added. With nothing read before the data
// start right here. A binNormal matrix keeps each column in one piece, so
// rows are never appended to it: it is read whole from here, as before.
int moveToContinuation(AmatGetFile* file, const AmatMatrix& record, AmatFilePosition position, int storedType,
                       int precision) {
    const AmatMatrix& h = file->header;
    if (record.irow <= 0 || (file->FileFormat == 1 && file->binTrans == 0)) return kAmatOk;
    std::FILE* f = file->stream;
    const long dataStart = std::ftell(f);
    bool valid = dataStart >= 0;
    if (valid && file->FileFormat == 1) {
        // Stored rows have a fixed size: the end of the rows read before is
        // known exactly, and any other position would split a row.
        const std::int64_t rowBytes =
            static_cast<std::int64_t>(h.ncol) * static_cast<std::int64_t>(storedElementSize(storedType, precision));
        valid = static_cast<std::int64_t>(position) - dataStart == record.irow * rowBytes;
    } else if (valid) {
        const std::int64_t left = detail::remainingBytes(f);
        valid = position >= dataStart && (left < 0 || static_cast<std::int64_t>(position) - dataStart <= left);
    }
    if (!valid) {
        amatSetMessage("Error when continuing to read matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause "
                       "position %ld is not the end of the %d rows read before.\n",
                       orEmpty(h.name), h.nrow, h.ncol, getFileName(file), position, record.irow);
        return kAmatError;
    }
    if (std::fseek(f, position, SEEK_SET) != 0) {
        numericAllocationMessage(file, static_cast<long long>(h.nrow) * h.ncol);
        return kAmatError;
    }
    return kAmatOk;
}

// A continuation re-reads a header the writer has rewritten since: what the
// stream buffered before must not be served again.
void dropReadBuffer(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0) return;
    std::fflush(stream);
    std::fseek(stream, here, SEEK_SET);
}

void undoContinuation(AmatMatrix* record, const Continuation& made) {
    void** rows = static_cast<void**>(record->data);
    if (made.keep > 0 && made.shift > 0) std::rotate(rows, rows + (made.keep - made.shift), rows + made.keep);
    for (int i = made.firstNewRow; i < made.lastNewRow; ++i) {
        std::free(rows[i]);
        rows[i] = nullptr;
    }
}

int getMatrix(AmatGetFile* file, AmatMatrix* matrix, int preferredType, const AmatFilePosition* position, int trim,
              bool pending, int pendingImaginary) {
    AmatMatrix& h = file->header;
    int precision = 0;
    int imaginary = 0;
    if (pending) {
        h.name = matrix->name;
        h.data = matrix->data;
        precision = file->pendingPrecision;
        imaginary = pendingImaginary;
    } else {
        h = AmatMatrix{};
        h.name = matrix->name;
        h.data = matrix->data;
        if (position != nullptr) dropReadBuffer(file->stream);
        if (const int rc = readHeader(file, &precision, &imaginary); rc != kAmatOk) {
            // A header reader may have allocated the name before it failed.
            if (matrix->name == nullptr) std::free(const_cast<char*>(h.name));
            h = AmatMatrix{};
            return rc;
        }
    }
    // The name the header reader allocated is the call's own until success.
    const char* ownName = (!pending && matrix->name == nullptr) ? h.name : nullptr;
    const int storedType = h.type;
    const int storedRows = h.nrow;
    const int storedCols = h.ncol;
    auto fail = [&](int rc) {
        std::free(const_cast<char*>(ownName));
        h.name = nullptr;
        h.data = nullptr;
        return rc;
    };

    if (const int rc = checkHeader(file, *matrix, storedType, position == nullptr); rc != kAmatOk) return fail(rc);
    const int result = resultType(file, matrix->type, storedType, preferredType);
    if (result < 0) return fail(kAmatError);
    if (const int rc = checkFileCanHold(file, storedType, precision); rc != kAmatOk) return fail(rc);
    h.type = result;

    const bool supplied = matrix->data != nullptr;
    const bool continuation = position != nullptr && supplied && isRowType(matrix->type) && matrix->type == result;
    Continuation made;
    if (continuation) {
        if (const int rc = prepareContinuation(file, matrix, made); rc != kAmatOk) return fail(rc);
        if (const int rc = moveToContinuation(file, *matrix, *position, storedType, precision); rc != kAmatOk) {
            undoContinuation(matrix, made);
            return fail(rc);
        }
    } else if (supplied) {
        if (const int rc = checkSuppliedStorage(file, *matrix); rc != kAmatOk) return fail(rc);
        // Supplied rows are filled from row 0 within the caller's sizes.
        h.nrowAlloc = std::max(matrix->nrowAlloc, 0);
        h.irow = 0;
    } else {
        if (const int rc = allocateStorage(file); rc != kAmatOk) return fail(rc);
    }

    // A text row can never be longer than the rest of the file; this bounds
    // the line buffer for a declared width no file could hold.
    if (file->FileFormat == 0 && result == charMatrix) {
        const std::int64_t left = detail::remainingBytes(file->stream);
        if (left >= 0 && h.ncol > left) h.ncol = static_cast<int>(left);
    }

    int rc = file->FileFormat == 0 ? detail::amatReadTextData(file, &h)
                                   : detail::amatReadBinData(file, &h, storedType, precision, trim);
    if (rc == kAmatOk && file->FileFormat == 1 && imaginary != 0)
        rc = skipImaginary(file, storedType, precision, storedRows, storedCols);
    if (rc != kAmatOk) {
        if (continuation) {
            undoContinuation(matrix, made);
        } else if (!supplied) {
            if (result == charMatrix || isRowType(result)) freeRowsAndVector(h.data, std::max(storedRows, 0));
            else std::free(h.data);
        }
        return fail(rc);
    }

    if (matrix->name == nullptr) matrix->name = h.name;
    matrix->nrow = h.nrow;
    matrix->ncol = h.ncol;
    matrix->type = result;
    matrix->nrowAlloc = h.nrowAlloc;
    matrix->irow = h.irow;
    if (!supplied) matrix->data = h.data;
    return kAmatOk;
}

char* detachClassRow(AmatGetFile* file, int row) {
    if (file == nullptr) {
        amatNullPointerMessage();
        return nullptr;
    }
    AmatMatrix& c = file->classMatrix;
    if (c.data == nullptr || c.type != charMatrix || row >= c.nrow) return nullptr;
    char** rows = static_cast<char**>(c.data);
    char* text = rows[row];
    rows[row] = nullptr;
    return text;
}

// Closes the stream and releases the class rows after a failed opening.
int failOpen(AmatGetFile* file, int rc) {
    freeRowsAndVector(file->classMatrix.data, std::max(file->classMatrix.nrow, 0));
    file->classMatrix = AmatMatrix{};
    closeStream(file);
    std::free(file->fileName);
    file->fileName = nullptr;
    return rc;
}

}  // namespace

int amatGetOpen(const char* fileName, const char* className, const char* version, AmatGetFile* file) {
    if (file == nullptr || fileName == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    file->fileName = nullptr;
    file->stream = nullptr;
    file->FileFormat = 0;
    file->binTrans = 0;
    file->headerPending = 0;
    file->pendingPrecision = 0;
    file->classMatrix = AmatMatrix{};
    file->header = AmatMatrix{};

    auto openFailed = [&]() {
        amatSetMessage("Not possible to open file \"%.400s\": %.400s\n", fileName, std::strerror(errno));
        return kAmatClosed;
    };
    auto firstCharFailed = [&]() {
        amatSetMessage("Error reading first character from file \"%.400s\":\n%.400s\n", fileName,
                       streamErrorText(file->stream));
        return failOpen(file, kAmatClosed);
    };

    // Binary even for the text form: the reader takes its positions with
    // ftell, which a Windows text stream does not give as byte offsets; a
    // CR before the LF is white space to it.
    file->stream = base::platform::openFile(fileName, "rb");
    if (file->stream == nullptr) return openFailed();
    int c = std::fgetc(file->stream);
    if (c == EOF) return firstCharFailed();
    if (c == 0xEF) {
        const int c2 = std::fgetc(file->stream);
        const int c3 = c2 == EOF ? EOF : std::fgetc(file->stream);
        if (c2 == 0xBB && c3 == 0xBF) {
            c = std::fgetc(file->stream);
            if (c == EOF) return firstCharFailed();
        } else {
            closeStream(file);
            file->stream = base::platform::openFile(fileName, "rb");
            if (file->stream == nullptr) return openFailed();
            c = std::fgetc(file->stream);
            if (c == EOF) return firstCharFailed();
        }
    }
    if (c == '#') {
        const int version1 = std::fgetc(file->stream);
        if (version1 == EOF) {
            const bool atEnd = std::feof(file->stream) != 0;
            amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileName,
                           streamErrorText(file->stream));
            return failOpen(file, atEnd ? kAmatError : kAmatClosed);
        }
        if (version1 != '1') {
            amatSetMessage("Error reading format and version information in first line of \nfile \"%.400s\": "
                           "\"#%.400s\" expected, but \"#%c\" found.\n",
                           fileName, "1", static_cast<char>(version1));
            return failOpen(file, kAmatClosed);
        }
        // The rest of the first line is passed over like a comment.
        int rest = 0;
        do {
            rest = std::fgetc(file->stream);
        } while (rest != EOF && rest != '\n');
        std::clearerr(file->stream);
        file->FileFormat = 0;
    } else {
        closeStream(file);
        file->stream = base::platform::openFile(fileName, "rb");
        if (file->stream == nullptr) return openFailed();
        file->FileFormat = 1;
    }

    file->fileName = copyText(fileName);
    if (file->fileName == nullptr) {
        amatSetMessage("Not possible to allocate enough storage in order to open\nfile \"%.400s\" for reading of "
                       "matrices:\n%.400s\n",
                       fileName, std::strerror(errno));
        return failOpen(file, kAmatClosed);
    }
    if (className != nullptr && std::strcmp(className, "NoClass") == 0) return kAmatOk;

    AmatMatrix& cls = file->classMatrix;
    cls.type = charMatrix;
    const int rc = amatGetMatrix(file, &cls, voidMatrix, nullptr, 1);
    if (rc != kAmatOk) {
        cls = AmatMatrix{};
        return failOpen(file, rc == kAmatMismatch ? kAmatWriteError : rc == kAmatEndOfFile ? kAmatError : kAmatClosed);
    }
    const char* readName = cls.name;
    const bool isClass = std::strcmp(readName, kClassName) == 0;
    if (!isClass && std::strcmp(readName, kAclassName) != 0) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the first matrix on file "
                       "(=\"%.400s\")\nhas not the name \"class\" or \"Aclass\".\n",
                       fileName, readName);
        std::free(const_cast<char*>(readName));
        cls.name = nullptr;
        return failOpen(file, kAmatMismatch);
    }
    std::free(const_cast<char*>(readName));
    cls.name = isClass ? kClassName : kAclassName;

    char** rows = static_cast<char**>(cls.data);
    if (cls.nrow < 3) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause matrix \"Aclass\" has less than "
                       "3 rows.\n(in the first row the class-name, in the second row\nthe version-number and in the "
                       "third row the description text\nmust be stored)\n",
                       fileName);
        return failOpen(file, kAmatClosed);
    }
    const char* storedClass = orEmpty(rows[0]);
    if (className == nullptr || std::strcmp(storedClass, className) != 0) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the class name (= \"%.400s\") "
                       "does not correspond to\nthe required class name (= \"%.400s\").\nNote, that the class name "
                       "is stored in the first row\nof the first matrix \"Aclass\" on file.\n",
                       fileName, storedClass, orEmpty(className));
        return failOpen(file, kAmatMismatch);
    }
    if (version != nullptr && std::strcmp(orEmpty(rows[1]), version) != 0) {
        amatSetMessage("Not possible to read matrices from file \"%.400s\",\nbecause the version number  (= "
                       "\"%.400s\") does not correspond to\nthe required version number (= \"%.400s\").\nNote, that "
                       "the version number is stored in the second row\nof the first matrix \"Aclass\" on file.\n",
                       fileName, orEmpty(rows[1]), version);
        return failOpen(file, kAmatEndOfFile);
    }
    if (cls.nrow > 3 && rows[3] != nullptr && std::strcmp(rows[3], "binTrans") == 0) file->binTrans = 1;
    return kAmatOk;
}

int amatGetMatrix(AmatGetFile* file, AmatMatrix* matrix, int preferredType, const AmatFilePosition* position,
                  int trim) {
    if (file == nullptr || matrix == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    if (file->stream == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    const bool pending = file->headerPending != 0;
    int imaginary = 0;
    if (pending) {
        file->headerPending = 0;
        imaginary = amatGetProcessState().pendingImaginary == file ? 1 : 0;
        amatGetProcessState().pendingImaginary = nullptr;
    }
    const int rc = getMatrix(file, matrix, preferredType, position, trim, pending, imaginary);
    return (rc == kAmatOk || rc == kAmatMismatch || rc == kAmatEndOfFile) ? rc : kAmatError;
}

int amatGetNext(AmatGetFile* file, AmatMatrix* matrix) { return amatGetMatrix(file, matrix, voidMatrix, nullptr, 1); }

int amatGetMatrixAs(AmatGetFile* file, AmatMatrix* matrix, int preferredType) {
    return amatGetMatrix(file, matrix, preferredType, nullptr, 1);
}

int amatGetMatrixUpdate(AmatGetFile* file, AmatMatrix* matrix, int preferredType, const AmatFilePosition* position) {
    return amatGetMatrix(file, matrix, preferredType, position, 1);
}

char* amatGetHeader(AmatGetFile* file, int* endOfFile) {
    if (file == nullptr || endOfFile == nullptr || file->stream == nullptr) {
        amatNullPointerMessage();
        return nullptr;
    }
    *endOfFile = 0;
    file->headerPending = 0;
    file->header = AmatMatrix{};
    if (amatGetProcessState().pendingImaginary == file) amatGetProcessState().pendingImaginary = nullptr;
    int precision = 0;
    int imaginary = 0;
    const int rc = readHeader(file, &precision, &imaginary);
    if (rc != kAmatOk) {
        if (rc == kAmatEndOfFile) *endOfFile = 1;
        std::free(const_cast<char*>(file->header.name));
        file->header = AmatMatrix{};
        return nullptr;
    }
    file->headerPending = 1;
    file->pendingPrecision = precision;
    if (imaginary != 0) amatGetProcessState().pendingImaginary = file;
    char* name = const_cast<char*>(file->header.name);
    file->header.name = nullptr;
    return name;
}

void amatGetClose(AmatGetFile* file) {
    if (file == nullptr || file->stream == nullptr) return;
    std::fclose(file->stream);
    std::free(file->fileName);
    freeRowsAndVector(file->classMatrix.data, std::max(file->classMatrix.nrow, 0));
    if (amatGetProcessState().pendingImaginary == file) amatGetProcessState().pendingImaginary = nullptr;
    file->stream = nullptr;
    file->fileName = nullptr;
    file->classMatrix = AmatMatrix{};
    file->headerPending = 0;
}

int amatReadFile(const char* fileName, AmatMatrix* matrix) {
    AmatGetFile file;
    if (amatGetOpen(fileName, "NoClass", "0.0", &file) != kAmatOk) return 1;
    const int rc = amatGetMatrix(&file, matrix, voidMatrix, nullptr, 1);
    amatGetClose(&file);
    return rc != kAmatOk ? 2 : 0;
}

char* amatDetachClassName(AmatGetFile* file) { return detachClassRow(file, 0); }
char* amatDetachVersion(AmatGetFile* file) { return detachClassRow(file, 1); }
char* amatDetachDescription(AmatGetFile* file) { return detachClassRow(file, 2); }

}  // namespace matfiles
