#pragma once
// Interpolation tables of generated model code: 1D tables y(u), 2D tables
// z(u1, u2) over a grid and time tables y(t) that move between intervals only
// at events. Tables are created once during the model's initialization and
// then addressed by an id; the store and the cache of table files are per
// process and shared by every instance.
//
// Generated code passes ids, kinds, flags and columns as doubles holding whole
// numbers; they are rounded half away from zero, and a NaN or a value beyond
// the int range counts as out of range. Every failure formats its text into
// the matrix-file message buffer and raises a model error
// (kernel/dsblock/model_errors.h); the declared failure results are what a caller
// sees where such an error returns. Evaluations allocate nothing.

#include <memory>
#include <string>
#include <vector>

#include "matfiles/amat.h"

namespace modellib {

inline constexpr int kMaxTables = 800;

// Kinds of interpolation (nipo).
inline constexpr int kTimeInterpolation = 0;
inline constexpr int k1DInterpolation = 1;
inline constexpr int k2DInterpolation = 2;
// nipoType.
inline constexpr int kLinear = 0;
inline constexpr int kSpline = 1;
// extrapolation of the time tables with start time.
inline constexpr int kHold = 0;
inline constexpr int kExtrapolateLinear = 1;
inline constexpr int kPeriodic = 2;
// timeState of the time tables with start time.
inline constexpr int kInsideTable = 0;
inline constexpr int kBeforeStart = 1;
inline constexpr int kBeforeFirstPoint = 2;
inline constexpr int kAfterLastPoint = 3;

// One table. Element (i, j), 1-based: data[(j-1)*nrow + i-1] when colWise is
// 1, data[(i-1)*ncol + j-1] when 0. Column 1 holds the abscissae; 2D tables
// hold the u1 grid in column 1 and the u2 grid in row 1 (element (1,1)
// unused).
struct QorTable {
    std::string tableName;  // own copies: a caller's text may not outlive the run
    std::string fileName;
    const double* data = nullptr;  // the caller's, usertab's or the file cache's
    double startTime = 0;
    double timeOffset = 0;
    int colWise = 0;
    int nipo = 0;
    int extrapolation = 1;
    int nipoType = 0;
    int timeState = 0;
    int nrow = 0;
    int ncol = 0;
    // Interval of the last evaluation: [0] rows, [1] columns (2D).
    int lastIndex[2] = {1, 1};
};

// One matrix of a table file, owned by the item.
struct TableFileMatrix {
    matfiles::AmatMatrix matrix{};
    TableFileMatrix() = default;
    ~TableFileMatrix() { matfiles::amatFreeMatrix(&matrix); }
    TableFileMatrix(const TableFileMatrix&) = delete;
    TableFileMatrix& operator=(const TableFileMatrix&) = delete;
};

// A matrix file read for tables: its name as first asked for (own copy) and
// its matrices in file order.
struct TableFileNode {
    std::string fileName;
    std::vector<std::unique_ptr<TableFileMatrix>> matrices;
};

// The per-process store: the tables 0..lastTableId and the table-file cache
// (nodes in the order they were read). Not locked: calls come one at a time
// from the model evaluation.
struct TableStore {
    QorTable tables[kMaxTables];
    int lastTableId = -1;
    std::vector<std::unique_ptr<TableFileNode>> tableFileCache;
};
TableStore& tableStore();

// Rounds half away from zero; NaN and values beyond the int range give
// INT_MIN or INT_MAX, which every range check refuses.
int roundTableArgument(double x);

// ---------------------------------------------------------------------------
// Store, creation and table files.

// Creates a table from the arguments (neither name given: "NoName", empty or
// blanks count as not given), from usertab (a table name only) or from the
// double matrix of that name in a matrix file (both names). Checks the kind,
// the store's limit, the dimensions and the abscissae (strictly increasing;
// a linear time table may repeat a time to mark a jump). Returns the new id;
// nothing is stored when it fails (-2).
double qorTableInit(double nipo, double nipoType, const char* tableName, const char* fileName,
                    const double* table, int nrow, int ncol, double colWise);
// Forgets every table; the file cache stays for the next run.
void qorTableReset();
// Releases the file cache and forgets every table.
void qorTableFreeFiles();
// Writes the list of tables (file name, table name and dimensions) as
// information lines.
void qorTablePrintList();
// 1 unless the name is null, "NoName", empty or blanks only.
int qorTableNameDefined(const char* name);
// 1 data from the arguments, 2 usertab, 3 a matrix file; a file name without
// a table name is an error (0).
int qorTableDataSource(const char* tableName, const char* fileName);
// Byte-wise comparison after upper-casing: -1, 0 or 1.
int qorTableCompareNoCase(const char* a, const char* b);
// The cached node of the file (names compared without case), else the file
// read whole into a new node at the end of the cache. *errorFlag is 0, or 1
// before an error is raised; a null flag pointer gives null.
TableFileNode* qorTableLoadFile(const char* fileName, int* errorFlag);
// The node's first matrix of exactly that name; another type than asked for
// and a missing name are errors. A null node gives null.
matfiles::AmatMatrix* qorTableFindMatrix(TableFileNode* node, const char* name, int type);

// ---------------------------------------------------------------------------
// One-dimensional tables: linear, or Akima splines with their end cubics.

double qorTable1DValue(double id, double column, double u);
// y'(u)·du.
double qorTable1DDer(double id, double column, double u, double du);
// y''(u)·du² + y'(u)·ddu.
double qorTable1DDerDer(double id, double column, double u, double du, double ddu);
// y'''(u)·du³ + 3·y''(u)·du·ddu + y'(u)·dddu.
double qorTable1DDerDerDer(double id, double column, double u, double du, double ddu,
                           double dddu);

// The cubic c0 + c1·d + c2·d² + c3·d³, d = u - x0.
struct AkimaCoefficients {
    double c0 = 0;
    double c1 = 0;
    double c2 = 0;
    double c3 = 0;
};
// The Akima cubic of interval K (rows K-1 and K; K <= 1 the virtual interval
// left of the first row, K > nrow the one right of the last) of a table with
// at least two rows. Returns x0.
double qorTableAkimaCoefficients(AkimaCoefficients* coefficients, const double* data, int K,
                                 int column, int colWise, int nrow, int ncol);

// ---------------------------------------------------------------------------
// Two-dimensional tables: bilinear, or Akima's bivariate interpolation.

double qorTable2DValue(double id, double u1, double u2);
// z_u1·du1 + z_u2·du2.
double qorTable2DDer(double id, double u1, double u2, double du1, double du2);
// z_u1u1·du1² + 2·z_u1u2·du1·du2 + z_u2u2·du2² + z_u1·ddu1 + z_u2·ddu2.
double qorTable2DDerDer(double id, double u1, double u2, double du1, double du2, double ddu1,
                        double ddu2);
// The bicubic patch of the cell found by the spline search (row index i,
// column index j: the upper edges, 2 below the first grid value, nrow+1 or
// ncol+1 above the last). mode 0: *result = z; mode 1: z_u1·du1 + z_u2·du2.
// Fewer than two grid values in a direction is an error (1).
int qorTable2DSurface(int i, double u1, int j, double u2, const double* data, int nrow, int ncol,
                      int colWise, double* result, int mode, double du1, double du2);

// ---------------------------------------------------------------------------
// Time tables. The interval moves only at events, and the next breakpoint is
// requested as a time event; t reaches a time x when t >= x - |x|·1e-6.

// Creates a time table (as qorTableInit) on the interval of t (exact
// comparisons: at a jump the interval after it) and requests its end.
double qorTableInitTime(double t, double nipoType, const char* tableName, const char* fileName,
                        const double* table, int nrow, int ncol, double colWise);
// The value at t; with the event flag the interval moves past every
// breakpoint t has reached.
double qorTableTimeValue(double id, double column, double t, int eventFlag);
// Element (1,1) and element (nrow,1) of any table.
double qorTableFirstAbscissa(int id);
double qorTableLastAbscissa(int id);
// A time table that starts at startTime (0 before it) and beyond its points
// holds (0), continues linearly (1) or repeats (2). The leading argument is
// not used.
int qorTableInitTimeExtrapolated(const void* unused, double startTime, int nipoType,
                                 int extrapolation, const char* tableName, const char* fileName,
                                 const double* table, int nrow, int ncol, int colWise);
// The value at t; at events (the model's event flag) the state, the period
// offset and the interval move on and the next breakpoint is requested.
double qorTableTimeValueExtrapolated(int id, int column, double t);

}  // namespace modellib
