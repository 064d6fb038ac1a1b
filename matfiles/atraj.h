#pragma once
// Trajectories: named signals over one abscissa, held in one or more numeric
// data matrices whose first column is the abscissa. The in-memory form of the
// result file, the input-signal file and any trajectory file of class
// "Atrajectory". Failures leave their text in the shared message buffer of the
// matrix-file library and return a nonzero code.

#include <memory>
#include <string>
#include <vector>

#include "matfiles/amat.h"

namespace matfiles {

// Which element type the data matrices of a trajectory get. This index is not
// a matrix type code: atrajMatrixType maps it to one.
enum class AtrajDataType : int {
    kReal = 0,       // realMatrix: floats, column after column
    kDouble = 1,     // doubleMatrix: doubles, column after column
    kRealRow = 2,    // realRowMatrix: one float array per row
    kDoubleRow = 3,  // doubleRowMatrix: one double array per row
};

// The matrix type code of a data type index (realMatrix, doubleMatrix,
// realRowMatrix or doubleRowMatrix).
int atrajMatrixType(AtrajDataType type);

inline constexpr int kAtrajDefaultSamples = 201;

// Codes of the trajectory functions.
inline constexpr int kAtrajOk = 0;
inline constexpr int kAtrajFailed = 1;     // reason in the message buffer
inline constexpr int kAtrajNoObject = -1;  // the R row forms without an object
// atrajEvalInit.
inline constexpr int kAtrajNamesMissing = 1;  // the other names are set up
inline constexpr int kAtrajNotSetUp = 2;
// Curve sampling.
inline constexpr int kAtrajSampleViews = 0;   // arrays point into the trajectory
inline constexpr int kAtrajSampleCopies = 1;  // new arrays, the caller's to delete[]
inline constexpr int kAtrajSampleFailed = 2;

// One abscissa record of the evaluation: the current segment and interval of
// one data matrix. Segments are cut at pairs of equal abscissa values.
struct AtrajAbscissa {
    const void* abscissa = nullptr;  // column types: first element of column 1; row types: the row arrays
    int nrow = 0;
    int type = 0;
    int segStart = 0;  // first row of the current segment
    int segEnd = 0;    // last row: the left row of the next equal pair, or nrow-1
    int cur = 0;       // current interval: row of its left point
    int jumpFound = 0;
    double jumpValue = 0.0;  // abscissa of the next discontinuity, or the last abscissa
    int recordOf = -1;  // in slot m: the record serving data matrix m, -1 when none
    int dataIndex = 0;  // data matrix (0-based) served by the record in this slot
};

struct AtrajEvalSignal {
    AtrajAbscissa* record = nullptr;  // none: a name the trajectory lacks, skipped
    const void* data = nullptr;  // column types: first element of the column; row types: the row arrays
    int interpolation = 0;
    int extrapolation = 0;
    int sign = 1;
    const char* name = nullptr;  // not owned
    int column = 0;              // row types: 0-based column
};

// Fast-evaluation state, owned by its trajectory.
struct AtrajEval {
    std::vector<AtrajAbscissa> records;  // slotCount slots, used in order of first use
    std::vector<AtrajEvalSignal> signals;
    std::vector<float> scratch;  // realMatrix data: single-precision results of atrajEvalR
    int type = 0;
    int slotCount = 0;
    int usedCount = 0;
    int signalCount = 0;
    int jumpFound = 0;
    double nextJump = 0.0;
};

struct Atrajectory {
    std::string name;          // empty: none
    int nData = 0;             // number of data matrices
    AmatMatrix names{};        // charMatrix "name", one row per signal; row 0 is the abscissa
    AmatMatrix descriptions{}; // charMatrix "description", one row per signal or none
    AmatMatrix dataInfo{};     // integerMatrix "dataInfo" (signals x 4), column-major
    std::vector<AmatMatrix> data;  // data_1 .. data_nData
    std::unique_ptr<AtrajEval> eval;
    int nSamples = kAtrajDefaultSamples;
};

// Follows a trajectory file that another writer keeps growing. Close it before
// the trajectory it follows is deleted.
struct AtrajUpdateHandle {
    AmatFilePosition beforeLast{};  // just before the last data matrix
    AmatFilePosition afterLast{};   // just after its data
    AmatGetFile file{};
    Atrajectory* traj = nullptr;  // not owned
};

// --- Objects -----------------------------------------------------------------

// Sets nSamples 201, no name, no evaluation state, empty "name", "description"
// and "dataInfo", then nData data matrices of the given type. kAtrajOk, or
// kAtrajFailed (the object is left empty).
[[nodiscard]] int atrajInit(Atrajectory* traj, int nData, AtrajDataType type);
// A new object run through atrajInit; returned even when that failed (then
// empty, with the reason in the message buffer). Null only without memory.
Atrajectory* atrajNew(int nData, AtrajDataType type);
// For nData = 0 only: nDataNew data matrices "data_1".. of the type, no rows.
[[nodiscard]] int atrajResize(Atrajectory* traj, int nDataNew, AtrajDataType type);
// Releases name, matrices, data and evaluation state; nData becomes 0.
void atrajFree(Atrajectory* traj);
// atrajFree, then releases the object and nulls the pointer.
void atrajDelete(Atrajectory*& traj);
void atrajSetSampleCount(Atrajectory* traj, int n);
int atrajSignalCount(const Atrajectory* traj);
const char* atrajSignalName(const Atrajectory* traj, int i);
const char* atrajSignalDescription(const Atrajectory* traj, int i);
// Abscissa of the first (last) row of data_1, else of data_2; 0 when none.
double atrajFirstAbscissa(const Atrajectory* traj);
double atrajLastAbscissa(const Atrajectory* traj);
// Rows of data_1 (nData 1) or data_2 (nData 2); -1 otherwise.
int atrajRowCount(const Atrajectory* traj);
// Leaves "Unexpected null-pointer" in the message buffer; returns kAtrajFailed.
int atrajNullPointerMessage();

// Row access: signals start .. end-1 of row irow into consecutive elements of
// the vector. kAtrajOk or kAtrajFailed (the whole-row forms: kAtrajNoObject
// without an object).
[[nodiscard]] int atrajGetRowRsub(const Atrajectory* traj, int irow, float* row, int start, int end);
[[nodiscard]] int atrajGetRowDsub(const Atrajectory* traj, int irow, double* row, int start, int end);
[[nodiscard]] int atrajGetRowR(const Atrajectory* traj, int irow, float* row);
[[nodiscard]] int atrajGetRowD(const Atrajectory* traj, int irow, double* row);

// --- Files ---------------------------------------------------------------------

// Opens the file (format 0 text, 1 MAT level-4) as "Atrajectory" "1.1", writes
// name, description, dataInfo and data_1 .. data_r, then starts row-wise
// writing of data_(r+1) and leaves the file open in file. A negative r (or
// r >= nData) writes everything and closes the file. kAtrajOk, or
// kAtrajFailed (closed).
[[nodiscard]] int atrajWrite(const char* fileName, const Atrajectory* traj, int r, int format,
                             AmatPutFile* file);
// Appends one row to the matrix that atrajWrite left open.
[[nodiscard]] int atrajPutRowR(AmatPutFile* file, const float* row);
[[nodiscard]] int atrajPutRowD(AmatPutFile* file, const double* row);
// Ends the row-wise matrix, writes data_(r+2) .. data_nData, releases the
// storage of data_1 .. data_(r+1) (names kept) and closes the file, on every
// path. kAtrajOk or kAtrajFailed.
[[nodiscard]] int atrajWriteRest(AmatPutFile* file, Atrajectory* traj, int r);
[[nodiscard]] int atrajWriteFile(const char* fileName, const Atrajectory* traj, int format);
// Reads a trajectory file (version 1.1, 1.0 or a plain numeric matrix file)
// with its data converted to the type. With an update handle and a row type
// the file stays open for atrajUpdateRead. Null on failure.
Atrajectory* atrajRead(const char* fileName, AtrajDataType type, AtrajUpdateHandle* update);
Atrajectory* atrajReadFile(const char* fileName, AtrajDataType type);
// Reads the rows appended to the last data matrix since the last read and
// returns their number (0 when nothing is followed or on failure). A set-up
// evaluation follows the grown data.
int atrajUpdateRead(AtrajUpdateHandle* handle);
void atrajUpdateClose(AtrajUpdateHandle* handle);

// --- Evaluation ----------------------------------------------------------------

// Sets up the evaluation of the named signals (all signals when names is null)
// from the abscissa x0 on. kAtrajOk; kAtrajNamesMissing (listed in the
// message buffer, the others set up); kAtrajNotSetUp (no signals set up).
[[nodiscard]] int atrajEvalInit(Atrajectory* traj, const char* const* names, int nNames, double x0);
// Values of the set-up signals at x into y (one element per set-up signal;
// missing names keep the caller's value). Up to a discontinuity the values
// are left limits; after atrajUpdateNextJump, right limits. kAtrajOk or
// kAtrajFailed.
// The last argument is not used.
[[nodiscard]] int atrajEvalD(Atrajectory* traj, double x, double* y, int unused);
[[nodiscard]] int atrajEvalR(Atrajectory* traj, double x, double* y, int unused);
[[nodiscard]] int atrajEvalRfloat(Atrajectory* traj, float x, float* y);
[[nodiscard]] int atrajEvalRowR(Atrajectory* traj, double x, double* y, int unused);
[[nodiscard]] int atrajEvalRowD(Atrajectory* traj, double x, double* y, int unused);
// The next discontinuity (found set from the state), or without one the last
// abscissa; 0 and found untouched without an evaluation state.
double atrajNextJump(const Atrajectory* traj, int* found);
// Moves every record past the current discontinuity.
void atrajUpdateNextJump(Atrajectory* traj);
// Recomputes the next discontinuity from every record's current interval.
void atrajResetNextJump(AtrajEval* eval);
// Discontinuities of the record's data (pass a copy: the record is moved).
int atrajCountJumps(AtrajAbscissa* record);
// Drops the set-up signals; the state stays, evaluations change nothing.
void atrajEvalReset(Atrajectory* traj);
// Element (row, column) of data matrix m (0-based) as a double; 0 when absent.
double atrajElement(const Atrajectory* traj, int m, int row, int column);
// The steps of the incremental search on one record: the interval holding x
// from cur on (cur moves, never back; -1 for no record), the next pair of
// equal abscissas after cur (segEnd, jumpFound, jumpValue), and the start of
// the segment after the pair at segStart (segStart and cur).
int atrajFindInterval(AtrajAbscissa* record, double x);
void atrajFindNextJump(AtrajAbscissa* record);
void atrajSkipJump(AtrajAbscissa* record);
// Moves cur of every record in use onto the interval of x within its segment.
void atrajLocateR(AtrajEval* eval, float x);
void atrajLocateD(AtrajEval* eval, double x);
void atrajLocateRowR(AtrajEval* eval, double x);
void atrajLocateRowD(AtrajEval* eval, double x);
float atrajLinearR(float t0, float t1, float y0, float y1, float x);
double atrajLinearD(double t0, double t1, double y0, double y1, double x);
// Convex Hermite spline of order 1..4 over t[0..n-1], y[0..n-1] at x, with c
// the interval of x.
float atrajSplineR(const float* t, const float* y, int n, float x, int order, int c);
double atrajSplineD(const double* t, const double* y, int n, double x, int order, int c);

// --- Curve sampling ------------------------------------------------------------

// The curve y over x for plotting. kAtrajSampleViews: the arrays point into
// the trajectory (valid as long as it lives); kAtrajSampleCopies: new arrays,
// released by the caller with delete[]; kAtrajSampleFailed (message buffer).
// span > 0 keeps only the last span of the abscissa range.
int atrajSampleSpan(Atrajectory* traj, const char* xName, int xIndex, const char* yName, int yIndex,
                    int* count, double** x, double** y, double span);
int atrajSampleIndex(Atrajectory* traj, const char* xName, int xIndex, const char* yName, int yIndex,
                     int* count, double** x, double** y);
int atrajSampleD(Atrajectory* traj, const char* xName, const char* yName, int* count, double** x,
                 double** y);
int atrajSampleAbscissaD(Atrajectory* traj, const char* yName, int* count, double** x, double** y);
int atrajSampleR(Atrajectory* traj, const char* xName, const char* yName, int* count, float** x,
                 float** y);
int atrajSampleAbscissaR(Atrajectory* traj, const char* yName, int* count, float** x, float** y);

}  // namespace matfiles
