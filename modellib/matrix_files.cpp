/*
 * Reads and writes model arrays as named matrices of a matrix file. A read steps through the file
 * until a matrix bears the wanted name, checks its type and copies it from column-major storage
 * into a row-major array. Writing goes the other way: an array is brought to two dimensions, then
 * to column-major order, then put to the file. Files, read matrices and pool memory are held by
 * scope objects, because a failed assertion can leave a function early. Appending reads the whole
 * file first and writes it anew with the new matrix last.
 */
#include "modellib/matrix_files.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "kernel/dsblock/model_errors.h"
#include "matfiles/amat.h"
#include "modellib/array_construction.h"
#include "modellib/array_pools.h"
#include "modellib/storage_order.h"

#if defined(__clang__)
// Descriptors are read from "..." by value: trivially copyable records, which
// only Clang's rule for POD types (their default member values) objects to.
#pragma clang diagnostic ignored "-Wnon-pod-varargs"
#endif

namespace modellib {
namespace {

using matfiles::AmatMatrix;
using matfiles::amatMessage;

constexpr const char* kNoClass = "NoClass";
constexpr int kBinary = 1;  // MAT level-4 form
constexpr int kBinNormal = 0;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// A matrix file open for reading, closed however the reading ends.
class ReadFile {
public:
    // A failed open is kept in code_ and not raised, so callers can choose between a model error
    // and a plain failure result.
    explicit ReadFile(const char* fileName, const char* version = nullptr)
        : code_(matfiles::amatGetOpen(orEmpty(fileName), kNoClass, version, &file_)) {}
    ~ReadFile() { matfiles::amatGetClose(&file_); }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool isOpen() const { return code_ == matfiles::kAmatOk; }
    bool isBinary() const { return file_.FileFormat == 1; }
    // Just after a read this is the end of that matrix, which readOthers compares with the file
    // size.
    long position() const { return file_.stream != nullptr ? std::ftell(file_.stream) : -1; }
    // The next matrix of any name and type into m (released first).
    int next(AmatMatrix& m) {
        // Releasing first lets one matrix serve a whole loop without leaking; a name or data
        // pointer taken from the previous matrix is invalid afterwards.
        matfiles::amatFreeMatrix(&m);
        matfiles::amatInitMatrix(&m);
        return matfiles::amatGetMatrix(&file_, &m, matfiles::voidMatrix, nullptr, 1);
    }

private:
    // Has to stay ahead of code_: members are initialized in declaration order, and the
    // initializer of code_ opens into file_.
    matfiles::AmatGetFile file_;
    int code_;
};

// A matrix read from a file, released however the reading ends.
struct ReadMatrix {
    // Starts out empty, as the destructor releases it even when nothing was read.
    AmatMatrix m{};
    ReadMatrix() = default;
    ~ReadMatrix() { matfiles::amatFreeMatrix(&m); }
    // A copy would release the same data a second time.
    ReadMatrix(const ReadMatrix&) = delete;
    ReadMatrix& operator=(const ReadMatrix&) = delete;
};

// Restores the temporary pools to where they stood, however the write ends.
class PoolScope {
public:
    // Pool memory taken after this point is given back at the end of the scope, so no array made
    // inside may be returned from it.
    PoolScope() : mark_(getCurrentMark()) {}
    ~PoolScope() { setCurrentMark(mark_); }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    PoolMark mark_;
};

enum class ReadErrors { raise, stop };

// Reads matrix after matrix into found until one has the name; a read code
// other than 0 (the end of the file included) raises, or with stop ends the
// search.
bool findMatrix(ReadFile& f, const char* name, ReadMatrix& found, ReadErrors errors) {
    const char* wanted = orEmpty(name);
    // The first matrix with the name wins. Those passed over are released by the next read, and
    // found holds the match on return.
    for (;;) {
        const int rc = f.next(found.m);
        if (rc != matfiles::kAmatOk) {
            // Codes up to 1 pass the assertion and end in false, just as under stop.
            if (errors == ReadErrors::raise) kernel::assertModel(rc <= 1, "ret<=1", amatMessage());
            return false;
        }
        if (found.m.name != nullptr && std::strcmp(found.m.name, wanted) == 0) return true;
    }
}

// Has to run before storedElement, whose default case reads the data as doubles.
void assertNumeric(const AmatMatrix& m) {
    kernel::assertModel(m.type == matfiles::doubleMatrix || m.type == matfiles::realMatrix ||
                            m.type == matfiles::integerMatrix,
                        "amatrix.type==doubleMatrix || amatrix.type==realMatrix || "
                        "amatrix.type==integerMatrix",
                        "No string matrices allowed");
}

// Stored element k (column-major) of a numeric matrix as a double.
double storedElement(const AmatMatrix& m, std::size_t k) {
    switch (m.type) {
        case matfiles::integerMatrix:
            return static_cast<const std::int32_t*>(m.data)[k];
        case matfiles::realMatrix:
            return static_cast<const float*>(m.data)[k];
        default:
            return static_cast<const double*>(m.data)[k];
    }
}

// Row-major result (i, j) := stored (i, j).
void fillReal(RealArray& result, const AmatMatrix& m) {
    const std::size_t rows = static_cast<std::size_t>(m.nrow), cols = static_cast<std::size_t>(m.ncol);
    // An empty matrix takes no time, however many rows it declares.
    if (cols == 0) return;
    // The result must already have the stored sizes. In a 2 x 3 matrix, element (0, 1) is stored
    // at 1 * 2 + 0 = 2 and goes to 0 * 3 + 1 = 1. The products are formed in size_t, so they do
    // not overflow int.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) result.data[i * cols + j] = storedElement(m, j * rows + i);
}

void assertDims(int ndims) {
    kernel::assertModel(ndims <= 2 && ndims >= 1, "(ndims<=2)&&(ndims>=1)",
                        "Current version can only read scalars, vectors, and matrices");
}

const char* typeText(int type) {
    switch (type) {
        case matfiles::integerMatrix:
            return "Integer";
        case matfiles::realMatrix:
        case matfiles::doubleMatrix:
            return "Real";
        default:
            return "Unknown";
    }
}

// A copy of the text in the temporary simple-string area.
String temporaryCopy(const char* text) {
    // The source text belongs to a matrix that is released by the next read or at the end of its
    // scope, hence the copy. A null text becomes an empty one.
    const char* s = orEmpty(text);
    const std::size_t n = std::strlen(s);
    char* copy = allocSimpleString(static_cast<int>(n));
    // n + 1 takes the terminating NUL along.
    std::memcpy(copy, s, n + 1);
    return copy;
}

// A matrix file open for writing in MAT level-4 form without class matrix,
// closed however the writing ends.
class WriteFile {
public:
    explicit WriteFile(const char* fileName)
        : code_(matfiles::amatPutOpen(orEmpty(fileName), kBinary, kBinNormal, "", nullptr, nullptr,
                                      &file_)) {}
    ~WriteFile() { close(); }
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    bool isOpen() const { return code_ == matfiles::kAmatOk; }
    // Texts are put with '\0' as pad, so that the fill cannot be mistaken for blanks of the text.
    int put(const AmatMatrix& m, char pad = ' ') { return matfiles::amatPutMatrixPad(&file_, m, pad); }
    // Flushes and closes; false when the stream could not be completed.
    bool close() {
        // Also called by the destructor after an explicit close; without a stream it only tells
        // whether the open succeeded.
        if (file_.stream == nullptr) return isOpen();
        // Buffered output may fail as late as this flush, and ferror tells of failures in earlier
        // writes. Both have to be asked while the stream is still open.
        const bool flushed = std::fflush(file_.stream) == 0 && std::ferror(file_.stream) == 0;
        matfiles::amatPutClose(&file_);
        return flushed;
    }

private:
    matfiles::AmatPutFile file_;
    int code_;
};

// One entry of matWriteList, scalar or array, as a column-major matrix.
int writeEntry(WriteFile& f, const char* name, int type, int ndims, va_list& args) {
    kernel::assertModel(ndims >= 0 && ndims <= 2, "ndims>=0 && ndims<=2",
                        "Current version can only write scalars, vectors and matrices");
    AmatMatrix m{};
    if (ndims == 0) {
        switch (type) {
            case kMatInteger: {
                std::int32_t v = va_arg(args, int);
                matfiles::amatSetMatrix(name, 1, 1, matfiles::integerMatrix, &v, &m);
                return f.put(m);
            }
            case kMatReal: {
                double v = va_arg(args, double);
                matfiles::amatSetMatrix(name, 1, 1, matfiles::doubleMatrix, &v, &m);
                return f.put(m);
            }
            case kMatString: {
                // One row as wide as the text; a null text is written as an empty one.
                const char* row[1] = {orEmpty(va_arg(args, const char*))};
                matfiles::amatSetMatrix(name, 1, static_cast<int>(std::strlen(row[0])),
                                        matfiles::charMatrix, row, &m);
                return f.put(m, '\0');
            }
            default:
                return -1;
        }
    }
    // The conversions below may take pool memory, which is needed only until put has run.
    PoolScope pool;
    switch (type) {
        case kMatInteger: {
            IntegerArray a = va_arg(args, IntegerArray), mat, cm;
            // First to two dimensions, so that dims[1] exists for a vector too, then to the column
            // order of the file.
            IntegerToMatrix(&mat, a);
            IntegerToColumnMajor(&cm, mat);
            matfiles::amatSetMatrix(name, mat.dims[0], mat.dims[1], matfiles::integerMatrix, cm.data, &m);
            return f.put(m);
        }
        case kMatReal: {
            RealArray a = va_arg(args, RealArray), mat, cm;
            RealToMatrix(&mat, a);
            RealToColumnMajor(&cm, mat);
            matfiles::amatSetMatrix(name, mat.dims[0], mat.dims[1], matfiles::doubleMatrix, cm.data, &m);
            return f.put(m);
        }
        case kMatString: {
            StringArray a = va_arg(args, StringArray), mat, cm;
            toMatrix(&mat, a);
            StringToColumnMajor(&cm, mat);
            // A char matrix holds one text per row: a String matrix with more
            // columns would lose all but its first column.
            if (mat.dims[1] != 1) return -1;
            // All rows of a char matrix have the same width, that of the longest text: "a" and
            // "abc" give 3.
            int width = 0;
            for (int i = 0; i < mat.dims[0]; ++i)
                width = std::max(width, static_cast<int>(std::strlen(orEmpty(cm.data[i]))));
            matfiles::amatSetMatrix(name, mat.dims[0], width, matfiles::charMatrix,
                                    cm.data, &m);
            return f.put(m, '\0');
        }
        default:
            return -1;
    }
}

// A new file beside fileName that no other file had; "" when none can be made.
std::string temporaryBeside(const char* fileName) {
    // Tries .part0 to .part99 in turn. The empty file left behind holds the name until the caller
    // opens it again, and lying beside the target it can be renamed within the same directory.
    for (int k = 0; k < 100; ++k) {
        const std::string name = std::string(fileName) + ".part" + std::to_string(k);
        if (std::FILE* f = base::platform::createNewFile(name.c_str())) {
            std::fclose(f);
            return name;
        }
    }
    return {};
}

// The matrices of an existing file, without the one named name. False when
// the file exists but cannot be read to its end; binary bytes after the last
// whole matrix (too few for a header) count as unreadable too.
bool readOthers(const char* fileName, const char* name,
                std::vector<std::unique_ptr<ReadMatrix>>& kept) {
    const long long size = base::platform::fileSize(fileName);
    if (size <= 0) return true;  // nothing to keep
    ReadFile f(fileName, "0.0");
    if (!f.isOpen()) return false;
    // Follows the end of the last whole matrix, beginning with the position right after the open.
    long end = f.position();
    for (;;) {
        // A new object on each pass, because reading into the same one would release the matrix
        // just kept.
        auto item = std::make_unique<ReadMatrix>();
        const int rc = f.next(item->m);
        // A binary file has to end exactly where its last matrix does. If that is byte 300 of 310,
        // the remaining 10 bytes belong to no whole matrix, and a rewrite would drop them. Other
        // files only have to reach their end.
        if (rc == matfiles::kAmatEndOfFile)
            return !f.isBinary() || (end >= 0 && end == size);
        if (rc != matfiles::kAmatOk) return false;
        end = f.position();
        // Leaves out each matrix of that name, not just the first, so the name is unique after the
        // rewrite.
        if (item->m.name != nullptr && std::strcmp(item->m.name, name) == 0) continue;
        kept.push_back(std::move(item));
    }
}

}  // namespace

RealArray matReadRealMatrix(const char* fileName, const char* matrixName, int rows, int columns) {
    RealArray result;
    RealAllocMatrix(&result, rows, columns);
    ReadFile f(fileName);
    kernel::assertModel(f.isOpen(), "ret==0", amatMessage());
    ReadMatrix found;
    if (findMatrix(f, matrixName, found, ReadErrors::raise)) {
        // fillReal runs over the sizes stored in the file, so they must equal those the result was
        // allocated with.
        kernel::assertModel(rows == found.m.nrow && columns == found.m.ncol,
                            "rows==amatrix.nrow && cols==amatrix.ncol", "Matrix dimension incorrect");
        assertNumeric(found.m);
        fillReal(result, found.m);
    }
    return result;
}

IntegerArray matReadSize(const char* fileName, const char* matrixName) {
    ReadFile f(fileName);
    kernel::assertModel(f.isOpen(), "ret==0", amatMessage());
    ReadMatrix found;
    IntegerArray result;
    IntegerAllocVector(&result, 2);
    // The answer is 0 x 0 when the search ends without a match.
    result.data[0] = result.data[1] = 0;
    if (findMatrix(f, matrixName, found, ReadErrors::raise)) {
        result.data[0] = found.m.nrow;
        result.data[1] = found.m.ncol;
    }
    return result;
}

StringArray matListMatrices(const char* fileName) {
    // Reads the file twice: the result is allocated at its full size, so the first pass only
    // counts, and its scope closes the file before the second pass opens it. Either pass stops at
    // the first code other than kAmatOk, be it an error or the end.
    int count = 0;
    {
        ReadFile f(fileName);
        kernel::assertModel(f.isOpen(), "ret==0", amatMessage());
        ReadMatrix m;
        while (f.next(m.m) == matfiles::kAmatOk) ++count;
    }
    StringArray result;
    allocMatrix(&result, count, 2);
    // Gives each entry a valid text even if the second pass ends early.
    for (int k = 0; k < 2 * count; ++k) result.data[k] = "";
    ReadFile f(fileName);
    kernel::assertModel(f.isOpen(), "ret==0", amatMessage());
    ReadMatrix m;
    for (int k = 0; k < count && f.next(m.m) == matfiles::kAmatOk; ++k) {
        // Row k has its name at 2 * k and its type at 2 * k + 1. The name is copied because the
        // next read releases it; typeText returns literals, which last.
        result.data[2 * k] = temporaryCopy(m.m.name);
        result.data[2 * k + 1] = typeText(m.m.type);
    }
    return result;
}

RealArray matReadRealArray(const char* fileName, const char* matrixName, int ndims) {
    ReadFile f(fileName);
    kernel::assertModel(f.isOpen(), "ret==0", amatMessage());
    assertDims(ndims);
    ReadMatrix found;
    RealArray result;
    findMatrix(f, matrixName, found, ReadErrors::raise);
    assertNumeric(found.m);
    // The file gives the sizes here, whereas matReadRealMatrix takes them from its caller.
    RealAllocMatrix(&result, found.m.nrow, found.m.ncol);
    fillReal(result, found.m);
    if (ndims == 1) {
        RealArray vector;
        return RealToVector(&vector, result);
    }
    return result;
}

double matReadRealScalar(const char* fileName, const char* matrixName) {
    return RealScalar(matReadRealArray(fileName, matrixName, 2));
}

IntegerArray matReadIntegerArray(const char* fileName, const char* matrixName, int ndims) {
    // A file that cannot be opened, a read error and an absent name all leave found false and end
    // in the one message after the block.
    IntegerArray result{};
    bool found = false;
    {
        ReadFile f(fileName);
        if (f.isOpen()) {
            assertDims(ndims);
            ReadMatrix m;
            found = findMatrix(f, matrixName, m, ReadErrors::stop);
            if (found) {
                // Real matrices are refused rather than rounded.
                kernel::assertModel(m.m.type == matfiles::integerMatrix,
                                    "amatrix.type==integerMatrix", "Integer matrix required");
                IntegerAllocMatrix(&result, m.m.nrow, m.m.ncol);
                const auto* stored = static_cast<const std::int32_t*>(m.m.data);
                const std::size_t rows = static_cast<std::size_t>(m.m.nrow);
                const std::size_t cols = static_cast<std::size_t>(m.m.ncol);
                // Testing cols in the loop condition ends it at once for a matrix without columns,
                // however many rows it declares.
                for (std::size_t i = 0; cols > 0 && i < rows; ++i)
                    for (std::size_t j = 0; j < cols; ++j) result.data[i * cols + j] = stored[j * rows + i];
            }
        }
    }
    kernel::assertModel(found, "found", "Read of matrix failed");
    if (ndims == 1) {
        IntegerArray vector;
        return IntegerToVector(&vector, result);
    }
    return result;
}

int matReadIntegerScalar(const char* fileName, const char* matrixName) {
    return IntegerScalar(matReadIntegerArray(fileName, matrixName, 2));
}

StringArray matReadStringArray(const char* fileName, const char* matrixName, int ndims) {
    StringArray result{};
    bool found = false;
    {
        ReadFile f(fileName);
        if (f.isOpen()) {
            // Each row of a char matrix is one text, so the result is a vector.
            kernel::assertModel(ndims <= 1 && ndims >= 1, "(ndims<=1)&&(ndims>=1)",
                                "Current version can only read scalars and vectors");
            ReadMatrix m;
            found = findMatrix(f, matrixName, m, ReadErrors::raise);
            if (found) {
                kernel::assertModel(m.m.type == matfiles::charMatrix, "amatrix.type==charMatrix",
                                    "Only string matrices allowed");
                allocVector(&result, m.m.nrow);
                const auto* rows = static_cast<const char* const*>(m.m.data);
                // The rows are released with m at the end of the block, hence the copies. Without
                // row pointers each text is empty.
                for (int i = 0; i < m.m.nrow; ++i)
                    result.data[i] = temporaryCopy(rows != nullptr ? rows[i] : nullptr);
            }
        }
    }
    kernel::assertModel(found, "found", "Read of matrix failed");
    return result;
}

String matReadStringScalar(const char* fileName, const char* matrixName) {
    // Asks for one dimension, the only count matReadStringArray accepts, and lets scalar reduce
    // the vector.
    return scalar(matReadStringArray(fileName, matrixName, 1));
}

// Expects n groups of name, type, number of dimensions and value, in this order. A value that does
// not match its type would put all later reads out of step.
void matWriteList(const char* fileName, int n, ...) {
    WriteFile f(fileName);
    kernel::assertModel(f.isOpen(), "false", "failed to open output file");
    va_list args;
    va_start(args, n);
    // The argument list is ended before an assertion can unwind.
    struct EndArgs {
        // A reference, so that va_end acts on the very list that va_start began and writeEntry
        // moved on.
        va_list& list;
        ~EndArgs() { va_end(list); }
    } end{args};
    for (int k = 0; k < n; ++k) {
        const char* name = va_arg(args, const char*);
        const int type = va_arg(args, int);
        const int ndims = va_arg(args, int);
        const int rc = writeEntry(f, orEmpty(name), type, ndims, args);
        kernel::assertModel(rc == 0, "ret==0", "Write of matrix must succeed");
    }
    // Closed explicitly, as the destructor cannot report a failed flush.
    kernel::assertModel(f.close(), "ret==0", "Write of matrix must succeed");
}

// Returns 1 on success and 0 when reading or writing fails; a matrix that is not two-dimensional
// raises instead.
int matWriteRealMatrix(const char* fileName, const char* matrixName, RealArray matrix, int append) {
    kernel::assertModel(matrix.ndims == 2, "mat.ndims==2", "Only writing of matrices");
    PoolScope pool;
    RealArray cm;
    RealToColumnMajor(&cm, matrix);
    AmatMatrix m{};
    matfiles::amatSetMatrix(orEmpty(matrixName), matrix.dims[0], matrix.dims[1],
                            matfiles::doubleMatrix, cm.data, &m);
    const char* file = orEmpty(fileName);
    // Without append no earlier matrices are read or kept.
    if (append == 0) return matfiles::amatWriteFile(file, kBinary, m) == matfiles::kAmatOk ? 1 : 0;

    std::vector<std::unique_ptr<ReadMatrix>> kept;
    // Comes before any output, so an unreadable file returns 0 with nothing written. The kept
    // matrices are written first and the new one last: appending B to a file of A, B and C gives
    // A, C, B.
    if (!readOthers(file, m.name, kept)) return 0;
    // Written beside the file and renamed over it only when complete, so a
    // failure leaves the old file as it was.
    const std::string temporary = temporaryBeside(file);
    if (temporary.empty()) return 0;
    bool ok = false;
    {
        // The inner scope ends before the rename or removal, which some platforms refuse for an
        // open file.
        WriteFile out(temporary.c_str());
        ok = out.isOpen();
        for (std::size_t k = 0; ok && k < kept.size(); ++k) ok = out.put(kept[k]->m) == 0;
        ok = ok && out.put(m) == 0;
        // close stands on the left so that it runs even after a failed put.
        ok = out.close() && ok;
    }
    // When the writing or the rename fails, control goes on to the removal of the temporary file
    // and returns 0.
    if (ok && base::platform::replaceFile(temporary.c_str(), file)) return 1;
    (void)base::platform::removeFile(temporary.c_str());
    return 0;
}

}  // namespace modellib
