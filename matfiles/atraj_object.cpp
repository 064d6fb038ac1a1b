// Trajectory objects: life cycle, accessors and row access.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text_c.h"
#include "matfiles/atraj.h"
#include "matfiles/atraj_impl.h"

namespace matfiles {

namespace detail {

// Callers cap inserted strings at 400 characters (%.400s), so one long file or signal name cannot
// use up the whole message.
void atrajSetMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    base::vsnprintfC(amatMessageBuffer(), kAmatMessageSize, format, args);
    va_end(args);
}

// Counted from the buffer each time instead of being cached, so the length is also right after
// some other matfiles function has written a message.
std::size_t atrajMessageLength() { return std::strlen(amatMessage()); }

bool atrajAppendMessage(const char* text) {
    const std::size_t used = atrajMessageLength();
    const std::size_t add = std::strlen(text);
    // The sum leaves out the terminating zero, hence >= and not >. With a size of 10 and 4
    // characters in use, 5 more fit (the zero goes to index 9) and 6 are refused.
    if (used + add >= static_cast<std::size_t>(kAmatMessageSize)) return false;
    // add + 1 takes the terminating zero along; the first copied character overwrites the old one.
    std::memcpy(amatMessageBuffer() + used, text, add + 1);
    return true;
}

// The matrix is stored column by column, so with 5 rows the entry i = 2, c = 3 is at 2 * 5 + 2 =
// 12. The type is not checked here: dataInfo must hold ints. A result of 0 can be a stored value
// or a missing one, so callers that care check the range first.
int atrajInfo(const Atrajectory& traj, int i, int c) {
    const AmatMatrix& m = traj.dataInfo;
    if (m.data == nullptr || i < 0 || i >= m.nrow || c < 1 || c > m.ncol) return 0;
    return static_cast<const int*>(m.data)[static_cast<std::size_t>(c - 1) * m.nrow + i];
}

// The text must not be null. The copy comes from malloc because record names are released with
// free.
char* atrajOwnedText(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

void atrajStorageMessage() {
    atrajSetMessage("Not possible to allocate enough storage for a trajectory:\n%.400s\n",
                    std::strerror(ENOMEM));
}

}  // namespace detail

namespace {

using detail::atrajSetMessage;

// The records passed in own nothing at that point: atrajInit calls atrajFree first, and
// atrajResize uses a new vector.
void clearMatrix(AmatMatrix& m) { amatInitMatrix(&m); }

// An empty matrix record of the type that owns its name; false without memory.
bool namedMatrix(AmatMatrix& m, const char* name, int ncol, int type) {
    clearMatrix(m);
    m.name = detail::atrajOwnedText(name);
    if (m.name == nullptr) return false;
    m.ncol = ncol;
    m.type = type;
    return true;
}

// A text matrix is an array of row pointers. The returned text belongs to the matrix and ends with
// it; null also covers a trajectory read without descriptions.
const char* rowText(const AmatMatrix& m, int i) {
    if (m.data == nullptr || i < 0 || i >= m.nrow) return nullptr;
    return static_cast<char* const*>(m.data)[i];
}

// The two failures are kept apart because getRowSub reports each with its own message.
enum class Element { kOk, kWrongType, kMissing };

// Element (row, column) of a numeric data matrix, column 1-based; float data
// only unless doubles are allowed.
template <typename T>
Element dataElement(const AmatMatrix& m, int row, int column, bool allowDouble, T& out) {
    // Tested before the type, so an empty matrix counts as missing whatever its type is.
    if (m.data == nullptr || row < 0 || row >= m.nrow || column < 1 || column > m.ncol) {
        return Element::kMissing;
    }
    const bool isFloat = m.type == realMatrix || m.type == realRowMatrix;
    const bool isDouble = m.type == doubleMatrix || m.type == doubleRowMatrix;
    if (!isFloat && !(isDouble && allowDouble)) return Element::kWrongType;
    // The cast comes before the multiplication, so the product is not formed in int. With 4 rows,
    // row 1 of column 3 is element 2 * 4 + 1 = 9. The row-wise types do not use it; they go
    // through their row pointers.
    const std::size_t at = static_cast<std::size_t>(column - 1) * m.nrow + row;
    switch (m.type) {
        case realMatrix: out = static_cast<T>(static_cast<const float*>(m.data)[at]); break;
        case realRowMatrix: out = static_cast<T>(static_cast<const float* const*>(m.data)[row][column - 1]); break;
        case doubleMatrix: out = static_cast<T>(static_cast<const double*>(m.data)[at]); break;
        // The type test above leaves doubleRowMatrix as the one case that gets here.
        default: out = static_cast<T>(static_cast<const double* const*>(m.data)[row][column - 1]); break;
    }
    return Element::kOk;
}

// Copies signals start..end-1 of one row into row[0], row[1] and so on. For each signal dataInfo
// gives the matrix, the column and the sign. A failure part way returns at once and leaves the
// values copied before it in row.
template <typename T>
int getRowSub(const Atrajectory* traj, int irow, T* row, int start, int end, const char* which) {
    // A null row is accepted for an empty range, since nothing is written then; a reversed range
    // gets its own message below.
    if (traj == nullptr || (row == nullptr && end > start)) {
        atrajNullPointerMessage();
        return kAtrajFailed;
    }
    constexpr bool isFloat = sizeof(T) == sizeof(float);
    const int nSignals = atrajSignalCount(traj);
    if (end < start) {
        atrajSetMessage("Index to atrajGetRow{D,R}sub %d..%d is must be increasing.\n", start, end);
        return kAtrajFailed;
    }
    // As start <= end is settled here, these two tests bound the whole range. An empty range such
    // as 3..3 passes and copies nothing.
    if (start < 0 || end > nSignals) {
        atrajSetMessage("Index to atrajGetRow{D,R}sub %d..%d is not in range 0..%d.\n", start, end,
                        nSignals);
        return kAtrajFailed;
    }
    if (traj->nData != 1 && traj->nData != 2) {
        atrajSetMessage("Function atrajGetRow requires traj.nData=1 or 2 and not =%d.\n", traj->nData);
        return kAtrajFailed;
    }
    // irow counts the rows of the last matrix: data_1 when it is alone, otherwise data_2.
    const AmatMatrix& rowsOf = traj->data[static_cast<std::size_t>(traj->nData - 1)];
    if (irow < 0 || irow >= rowsOf.nrow) {
        atrajSetMessage("irow=%d of atrajGetRow is not in range 0..%d.\n", irow, rowsOf.nrow - 1);
        return kAtrajFailed;
    }
    for (int i = start; i < end; ++i) {
        const int k = detail::atrajInfo(*traj, i, 2);
        int m = traj->nData - 1;
        int r = irow;
        int column = detail::atrajColumnOf(k);
        // With two matrices, a signal in data_1 gives its first row for any irow, and one that
        // belongs to neither matrix (0, the abscissa) gives column 1 of data_2. For irow = 7 the
        // entry (2, 4) reads row 7, column 4 of data_2, while (1, -3) reads row 0, column 3 of
        // data_1 and negates it.
        if (traj->nData == 2) {
            const int j = detail::atrajInfo(*traj, i, 1);
            if (j == 1) {
                m = 0;
                r = 0;
            } else if (j != 2) {
                column = 1;
            }
        }
        const AmatMatrix& d = traj->data[static_cast<std::size_t>(m)];
        T value{};
        switch (dataElement(d, r, column, !isFloat, value)) {
            case Element::kOk: break;
            case Element::kWrongType:
                atrajSetMessage("Function %s cannot read matrix \"data_%d\" of type %d.\n", which, m + 1,
                                d.type);
                return kAtrajFailed;
            case Element::kMissing:
                // A missing row or column (an empty data_1, a bad dataInfo entry)
                // is refused instead of being read outside the matrix.
                atrajSetMessage(
                    "Signal %d of atrajGetRow refers to element (%d,%d) of matrix \"data_%d(%d,%d)\",\n"
                    "which does not exist.\n",
                    i, r, column, m + 1, d.nrow, d.ncol);
                return kAtrajFailed;
        }
        // The sign of k is applied here because the column number above has lost it.
        row[i - start] = k < 0 ? -value : value;
    }
    return kAtrajOk;
}

}  // namespace

// A number outside the enumeration, cast to the type, ends as voidMatrix; atrajResize and
// atrajRead use that as their range check.
int atrajMatrixType(AtrajDataType type) {
    switch (type) {
        case AtrajDataType::kReal: return realMatrix;
        case AtrajDataType::kDouble: return doubleMatrix;
        case AtrajDataType::kRealRow: return realRowMatrix;
        case AtrajDataType::kDoubleRow: return doubleRowMatrix;
    }
    return voidMatrix;
}

// Returns the failure code so that a caller can report and return in one statement. Callers with
// another result, such as atrajGetRowR, ignore it.
int atrajNullPointerMessage() {
    amatNullPointerMessage();
    return kAtrajFailed;
}

// Builds the records in a local vector and moves them in when all are complete, so a failure
// leaves the trajectory as it was.
int atrajResize(Atrajectory* traj, int nDataNew, AtrajDataType type) {
    if (traj == nullptr) return atrajNullPointerMessage();
    if (nDataNew < 0) {
        atrajSetMessage("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nDataNew", nDataNew,
                        "atrajResize");
        return kAtrajFailed;
    }
    // Existing matrices are not released here, so the trajectory has to be without any; atrajFree
    // brings it to that state.
    if (traj->nData != 0) {
        atrajSetMessage("traj->nData (=%d) of function %.400s must be zero.\n", traj->nData, "atrajResize");
        return kAtrajFailed;
    }
    // Returns before the type is looked at. atrajRead relies on a count of 0 being fine: it sets
    // up first and learns the number of matrices later.
    if (nDataNew == 0) return kAtrajOk;
    const int matrixType = atrajMatrixType(type);
    if (matrixType == voidMatrix) {
        atrajSetMessage("Input argument %.400s=%d of function %.400s must be in the range 0..3.\n", "type",
                        static_cast<int>(type), "atrajResize");
        return kAtrajFailed;
    }
    std::vector<AmatMatrix> data;
    try {
        data.resize(static_cast<std::size_t>(nDataNew));
    } catch (const std::bad_alloc&) {
        detail::atrajStorageMessage();
        return kAtrajFailed;
    }
    for (int i = 0; i < nDataNew; ++i) {
        // "data_" with the longest int and the terminating zero takes 16 characters.
        char name[32];
        base::sprintfC(name, sizeof name, "data_%d", i + 1);
        if (!namedMatrix(data[static_cast<std::size_t>(i)], name, 0, matrixType)) {
            // Releases the names made so far; the vector itself does not free what its records
            // point to.
            for (AmatMatrix& m : data) amatFreeMatrix(&m);
            detail::atrajStorageMessage();
            return kAtrajFailed;
        }
    }
    // Both are set together: other functions index data with numbers they checked against nData.
    traj->data = std::move(data);
    traj->nData = nDataNew;
    return kAtrajOk;
}

// Frees before it fills, so the object must already be in a valid state, such as the
// value-initialised one from atrajNew. Any failure leaves it empty.
int atrajInit(Atrajectory* traj, int nData, AtrajDataType type) {
    if (traj == nullptr) return atrajNullPointerMessage();
    atrajFree(traj);
    // Set before the argument check so that a failed set-up still has a usable sample count;
    // atrajFree does not touch it.
    traj->nSamples = kAtrajDefaultSamples;
    if (nData < 0) {
        atrajSetMessage("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nData", nData,
                        "atrajInit");
        return kAtrajFailed;
    }
    if (!namedMatrix(traj->names, "name", 0, charMatrix) ||
        !namedMatrix(traj->descriptions, "description", 0, charMatrix) ||
        !namedMatrix(traj->dataInfo, "dataInfo", 4, integerMatrix)) {
        atrajFree(traj);
        detail::atrajStorageMessage();
        return kAtrajFailed;
    }
    if (atrajResize(traj, nData, type) != 0) {
        atrajFree(traj);
        return kAtrajFailed;
    }
    return kAtrajOk;
}

// Null means that the object itself could not be allocated. The caller releases it with
// atrajDelete.
Atrajectory* atrajNew(int nData, AtrajDataType type) {
    Atrajectory* traj = new (std::nothrow) Atrajectory{};
    if (traj == nullptr) {
        detail::atrajStorageMessage();
        return nullptr;
    }
    // The object is handed out even when the set-up failed: empty, with the
    // reason in the message buffer.
    (void)atrajInit(traj, nData, type);
    return traj;
}

// Empties the object but keeps it and its sample count, so it can be filled again by atrajInit.
void atrajFree(Atrajectory* traj) {
    if (traj == nullptr) return;
    traj->name.clear();
    amatFreeMatrix(&traj->names);
    amatFreeMatrix(&traj->descriptions);
    amatFreeMatrix(&traj->dataInfo);
    for (AmatMatrix& m : traj->data) amatFreeMatrix(&m);
    traj->data.clear();
    // The evaluation points at the data released above and must not outlive it.
    traj->eval.reset();
    traj->nData = 0;
}

// Takes the pointer by reference and clears it, so a second call does nothing.
void atrajDelete(Atrajectory*& traj) {
    if (traj == nullptr) return;
    atrajFree(traj);
    delete traj;
    traj = nullptr;
}

// Counts below 2 are ignored: the sampling step divides the range by the count minus 1.
void atrajSetSampleCount(Atrajectory* traj, int n) {
    if (traj != nullptr && n > 1) traj->nSamples = n;
}

// The rows of the name matrix define the number of signals.
int atrajSignalCount(const Atrajectory* traj) { return traj == nullptr ? 0 : traj->names.nrow; }

const char* atrajSignalName(const Atrajectory* traj, int i) {
    return traj == nullptr ? nullptr : rowText(traj->names, i);
}

const char* atrajSignalDescription(const Atrajectory* traj, int i) {
    return traj == nullptr ? nullptr : rowText(traj->descriptions, i);
}

namespace {

// Uses the first of data_1 and data_2 that has rows. If data_1 holds the abscissas 0 and 10, the
// results are 0 and 10 and data_2 is not looked at. The value 0.0 also stands for "nothing to
// read", so it does not prove that the trajectory starts or ends there.
double abscissaAt(const Atrajectory* traj, bool last) {
    if (traj == nullptr) return 0.0;
    for (int m = 0; m < traj->nData && m < 2; ++m) {
        const AmatMatrix& d = traj->data[static_cast<std::size_t>(m)];
        if (d.nrow <= 0 || d.data == nullptr) continue;
        double v = 0.0;
        if (dataElement(d, last ? d.nrow - 1 : 0, 1, true, v) == Element::kOk) return v;
        return 0.0;
    }
    return 0.0;
}

}  // namespace

double atrajFirstAbscissa(const Atrajectory* traj) { return abscissaAt(traj, false); }

double atrajLastAbscissa(const Atrajectory* traj) { return abscissaAt(traj, true); }

// Failure is -1 because 0 is a valid count. Valid rows for the atrajGetRow functions are 0 up to
// this count minus 1.
int atrajRowCount(const Atrajectory* traj) {
    if (traj == nullptr) {
        atrajNullPointerMessage();
        return -1;
    }
    if (traj->nData == 1 || traj->nData == 2) return traj->data[static_cast<std::size_t>(traj->nData - 1)].nrow;
    atrajSetMessage("Function atrajGetRow requires traj.nData=1 or 2 and not =%d.\n", traj->nData);
    return -1;
}

// Refuses double matrices instead of narrowing them; atrajGetRowDsub accepts both element types.
int atrajGetRowRsub(const Atrajectory* traj, int irow, float* row, int start, int end) {
    return getRowSub(traj, irow, row, start, end, "atrajGetRowRsub");
}

int atrajGetRowDsub(const Atrajectory* traj, int irow, double* row, int start, int end) {
    return getRowSub(traj, irow, row, start, end, "atrajGetRowDsub");
}

// A null trajectory gives kAtrajNoObject here, unlike the sub function, which gives kAtrajFailed.
// row needs room for atrajSignalCount elements.
int atrajGetRowR(const Atrajectory* traj, int irow, float* row) {
    if (traj == nullptr) {
        atrajNullPointerMessage();
        return kAtrajNoObject;
    }
    return atrajGetRowRsub(traj, irow, row, 0, atrajSignalCount(traj));
}

int atrajGetRowD(const Atrajectory* traj, int irow, double* row) {
    if (traj == nullptr) {
        atrajNullPointerMessage();
        return kAtrajNoObject;
    }
    return atrajGetRowDsub(traj, irow, row, 0, atrajSignalCount(traj));
}

}  // namespace matfiles
