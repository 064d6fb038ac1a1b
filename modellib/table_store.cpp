// The store of the model's interpolation tables: initialization from data or
// files, table ids, checks, and the time events tables ask for.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/text_c.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/instance.h"
#include "matfiles/amat.h"
#include "modellib/tables.h"
#include "modellib/tables_impl.h"
#include "modellib/usertab.h"

namespace modellib {
namespace {

// Where a table's matrix comes from. qorTableDataSource returns one of these as a plain int and
// qorTableInit switches on it.
constexpr int kFromArguments = 1;
constexpr int kFromUsertab = 2;
constexpr int kFromFile = 3;

// Lets a null C string be handled as an empty one. The result is either the argument itself or a
// literal, so there is nothing to free.
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Closes a table file however its reading ends.
class OpenTableFile {
public:
    ~OpenTableFile() { matfiles::amatGetClose(&file); }
    matfiles::AmatGetFile file;
};

// Appends printf-style text to a line (our own formats only).
void appendFormat(std::string& line, const char* format, ...) BASE_PRINTF_LIKE(2, 3);
// Formats in two passes: the first only measures, the second writes into the grown string. The
// measuring pass works on a copy of the argument list, because a va_list that has been consumed
// cannot be read again.
void appendFormat(std::string& line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative count means a formatting error and zero means no text; the line stays as it was
    // in both cases.
    if (n > 0) {
        const std::size_t old = line.size();
        // One character more than the text is needed for the terminator that vsnprintf writes, and
        // the last resize cuts it off again. With 3 characters in the line and n = 5 the size goes
        // 3, 9, 8.
        line.resize(old + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(line.data() + old, static_cast<std::size_t>(n) + 1, format, args);
        line.resize(old + static_cast<std::size_t>(n));
    }
    va_end(args);
}

// nipo indexes kWhat, so it must already be known to be 0, 1 or 2; qorTableInit checks that before
// calling.
void checkDimensions(int nipo, const char* name, int nrow, int ncol) {
    static constexpr const char* kWhat[] = {"time interpolation", "1D interpolation",
                                            "2D interpolation"};
    // A 2D table spends its first row and first column on grid values, so 2 x 2 is the smallest
    // with a table value, e(2,2), which evaluate2D then returns as a constant. The other kinds
    // need an abscissa column and at least one value column, and a single row is enough.
    const int minRows = nipo == k2DInterpolation ? 2 : 1;
    if (nrow < minRows || ncol < 2)
        detail::raiseTableError(
            "Table matrix \"%s(%d,%d)\" does not have appropriate\ndimensions for %s.\n", name,
            nrow, ncol, kWhat[nipo]);
}

// Abscissae: strictly increasing, except that a linear time table may repeat
// a time (a jump). A spline time table with a repeated time would divide by
// the zero width of that interval, so it is held to the strict rule.
void checkAbscissae(int nipo, int nipoType, const char* name, const detail::TableView& e,
                    int nrow, int ncol) {
    // Times 0, 1, 1, 2 pass in this branch, while a spline table with the same times falls through
    // to the strict check below and is refused at row 2.
    if (nipo == kTimeInterpolation && nipoType == kLinear) {
        // Written so that a NaN time is refused, as the strict rule refuses it.
        for (int i = 1; i < nrow; ++i) {
            if (!(e(i, 1) <= e(i + 1, 1)))
                detail::raiseTableError(
                    "The values of the first column of table \"%s(%d,%d)\" are\nNOT "
                    "monotonically increasing because\n   %s(%d,1) (=%23.15e) >\n   %s(%d,1) "
                    "(=%23.15e).\n",
                    name, nrow, ncol, name, i, e(i, 1), name, i + 1, e(i + 1, 1));
        }
        return;
    }
    const char* firstColumn =
        "The values of the first column of table \"%s(%d,%d)\" are\nNOT STRICT monotonically "
        "increasing because\n   %s(%d,1) (=%23.15e) >=\n   %s(%d,1) (=%23.15e).\n";
    // In a 2D table element (1,1) is the corner between the two grids and not an abscissa, so the
    // comparison starts at row 2. The negated < also refuses NaN.
    for (int i = nipo == k2DInterpolation ? 2 : 1; i < nrow; ++i) {
        if (!(e(i, 1) < e(i + 1, 1)))
            detail::raiseTableError(firstColumn, name, nrow, ncol, name, i, e(i, 1), name, i + 1,
                                    e(i + 1, 1));
    }
    // Outside 2D the first row is ordinary data and need not be ordered.
    if (nipo != k2DInterpolation) return;
    for (int j = 2; j < ncol; ++j) {
        if (!(e(1, j) < e(1, j + 1)))
            detail::raiseTableError(
                "The values of the first row of table \"%s(%d,%d)\" are\nNOT STRICT "
                "monotonically increasing because\n   %s(1,%d) (=%23.15e) >=\n   %s(1,%d) "
                "(=%23.15e).\n",
                name, nrow, ncol, name, j, e(1, j), name, j + 1, e(1, j + 1));
    }
}

}  // namespace

// The store is built on the first call, and every later call returns the same object.
TableStore& tableStore() {
    static TableStore store;
    return store;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and saturates at the int limits.
// NaN gives INT_MIN, which tableOfId then refuses as a negative id.
int roundTableArgument(double x) {
    if (std::isnan(x)) return INT_MIN;
    const double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined behaviour.
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

namespace detail {

// Returns the stored slot itself, not a copy, so that evaluations can keep their last search
// position in it.
QorTable& tableOfId(int id) {
    TableStore& s = tableStore();
    // After a reset lastTableId is -1 and every id is refused. The message then shows the range as
    // 0 .. 0 instead of 0 .. -1.
    if (id < 0 || id > s.lastTableId)
        raiseTableError("ID (= %d) of a table is not in the range 0 .. %d\n", id,
                        s.lastTableId < 1 ? 0 : s.lastTableId);
    return s.tables[id];
}

// Guards each evaluation against an id of another kind: a time table read as a 2D grid would have
// its first data row taken for abscissae.
QorTable& tableOfKind(int id, int nipo, const char* what) {
    QorTable& t = tableOfId(id);
    if (t.nipo != nipo)
        raiseTableError("Table \"%s(%d,%d)\" is not defined for %s\n(table defined for "
                        "%dD-interpolation).\n",
                        t.tableName.c_str(), t.nrow, t.ncol, what, t.nipo);
    return t;
}

// k is the 1-based row of the lower of the two offending values. The long form prints 15 decimals,
// which can tell apart neighbours that look equal in the short one.
void raiseNotStrict(const QorTable& t, int k, double xk, double xk1, bool longForm) {
    const char* name = t.tableName.c_str();
    if (longForm)
        raiseTableError("The values of the first column of table \"%s(%d,%d)\" are\nNOT STRICT "
                        "monotonically increasing because\n   %s(%d,1) (=%23.15e) >=\n   "
                        "%s(%d,1) (=%23.15e).\n",
                        name, t.nrow, t.ncol, name, k, xk, name, k + 1, xk1);
    raiseTableError("The values of the first column of table \"%s(%d,%d)\" are\nNOT STRICT "
                    "monotonically increasing because\n   %s(%d,1) (=%e) >=\n   %s(%d,1) "
                    "(=%e).\n",
                    name, t.nrow, t.ncol, name, k, xk, name, k + 1, xk1);
}

// The callback is looked up in the current group on every call; where none is registered the
// request is dropped.
void requestTimeEvent(double t) {
    const auto registerTimeEvent =
        kernel::currentGroup<kernel::EntryTableGroup>().table.registerTimeEvent;
    if (registerTimeEvent != nullptr) registerTimeEvent(t);
}

}  // namespace detail

// Null, an empty string, blanks only and exactly "NoName" count as undefined. The comparison
// respects case, so "noname" is a defined name.
int qorTableNameDefined(const char* name) {
    if (name == nullptr || std::string_view(name) == "NoName") return 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p != ' ') return 1;
    }
    return 0;
}

int qorTableDataSource(const char* tableName, const char* fileName) {
    const bool table = qorTableNameDefined(tableName) != 0;
    const bool file = qorTableNameDefined(fileName) != 0;
    // Both names select the file, a table name alone selects usertab, and neither selects the
    // matrix passed as an argument. A file name alone is an error.
    if (table) return file ? kFromFile : kFromUsertab;
    if (!file) return kFromArguments;
    detail::raiseTableError(
        "The file name for a table (= \"%s\") is defined,\nbut not the corresponding table name "
        "(tableName).\n",
        fileName);
}

// Folds only the ASCII letters, independent of the locale, and orders by unsigned character value.
// "Ab" and "aB" give 0; "a" against "ab" gives -1, since the terminator is less than 'B'.
int qorTableCompareNoCase(const char* a, const char* b) {
    const auto upper = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : static_cast<int>(u);
    };
    a = orEmpty(a);
    b = orEmpty(b);
    for (std::size_t i = 0;; ++i) {
        const int ca = upper(a[i]);
        const int cb = upper(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        // Strings of different length already differ at the shorter one's terminator, so the loop
        // never reads past either end.
        if (ca == 0) return 0;
    }
}

// The returned node belongs to the cache and lives until qorTableFreeFiles; callers must not
// delete it. A file found in the cache is not read again.
TableFileNode* qorTableLoadFile(const char* fileName, int* errorFlag) {
    if (errorFlag == nullptr) return nullptr;
    *errorFlag = 0;
    const char* name = orEmpty(fileName);
    TableStore& s = tableStore();
    for (const auto& node : s.tableFileCache) {
        if (qorTableCompareNoCase(node->fileName.c_str(), name) == 0) return node.get();
    }
    {
        char line[1100];
        std::snprintf(line, sizeof line, "... \"%s\" loading (tables for interpolation)", name);
        kernel::messageLine(line);
    }
    *errorFlag = 1;  // until the whole file has been read
    OpenTableFile open;
    if (matfiles::amatGetOpen(name, "NoClass", nullptr, &open.file) != matfiles::kAmatOk)
        kernel::modelError(matfiles::amatMessage());
    auto created = std::unique_ptr<TableFileNode>(new (std::nothrow) TableFileNode);
    if (!created)
        detail::raiseTableError(
            "Not enough storage available to read matrices\nfrom file \"%s\".\n", name);
    created->fileName = name;
    // The raw pointer has to be taken before the move, which leaves created empty.
    TableFileNode* node = created.get();
    s.tableFileCache.push_back(std::move(created));
    for (;;) {
        auto item = std::unique_ptr<TableFileMatrix>(new (std::nothrow) TableFileMatrix);
        if (!item)
            detail::raiseTableError(
                "Not enough storage available to read matrix\nfrom file \"%s\".\n", name);
        matfiles::amatInitMatrix(&item->matrix);
        const int rc = matfiles::amatGetNext(&open.file, &item->matrix);
        // The matrix prepared for this read is discarded at the end of the file, so it never joins
        // the node's list.
        if (rc == matfiles::kAmatEndOfFile) break;
        if (rc != matfiles::kAmatOk) kernel::modelError(matfiles::amatMessage());
        node->matrices.push_back(std::move(item));
    }
    *errorFlag = 0;
    return node;
}

// Matrix names must match exactly, including case, unlike file names. The first match decides: if
// its type is wrong an error is raised and no later matrix of that name is tried.
matfiles::AmatMatrix* qorTableFindMatrix(TableFileNode* node, const char* name, int type) {
    if (node == nullptr) return nullptr;
    const std::string_view wanted = orEmpty(name);
    for (const auto& item : node->matrices) {
        matfiles::AmatMatrix& m = item->matrix;
        if (m.name == nullptr || wanted != m.name) continue;
        if (m.type == type) return &m;
        detail::raiseTableError("Table matrix \"%s\" has not the required datatype\n", m.name);
    }
    detail::raiseTableError("Matrix \"%s\" not found on file \"%s\".\n", orEmpty(name),
                            node->fileName.c_str());
}

// Resolves the source, checks the matrix and only then fills a slot, so a refused table uses up no
// id. Returns the new id, or -2 when the source reports failure. The elements are not copied: the
// table keeps the pointer, so the memory behind it must outlive the table's use.
double qorTableInit(double nipoArgument, double nipoTypeArgument, const char* tableName,
                    const char* fileName, const double* table, int nrow, int ncol,
                    double colWiseArgument) {
    const int nipo = roundTableArgument(nipoArgument);
    const int nipoType = roundTableArgument(nipoTypeArgument);
    if (nipo != kTimeInterpolation && nipo != k1DInterpolation && nipo != k2DInterpolation)
        detail::raiseTableError(
            "Argument 1 (nipo=%d) of function \"qorTableInit\"\nhas to be 0 "
            "(time-interpolation), 1 (1D-interpolation)\nor 2 (2D-interpolation).\n",
            nipo);
    if (nipoType != kLinear && nipoType != kSpline)
        detail::raiseTableError(
            "Argument 1 (nipoType=%d) of function \"qorTableInit\"\nhas to be 0 (linear), or 1 "
            "(spline)\n",
            nipoType);
    TableStore& s = tableStore();
    // Ids run from 0 to kMaxTables - 1, so the store is full once the last of them is given out.
    if (s.lastTableId >= kMaxTables - 1)
        detail::raiseTableError(
            "The maximum number of tables (= %d) is reached.\nNo more table memory is "
            "available\n",
            kMaxTables);
    const int id = s.lastTableId + 1;

    const char* name = orEmpty(tableName);
    const double* data = table;
    // Rounded first, then reduced to 0 or 1: 0.4 gives 0, while 0.5 and -1 give 1.
    int colWise = roundTableArgument(colWiseArgument) != 0 ? 1 : 0;
    switch (qorTableDataSource(tableName, fileName)) {
        case kFromArguments:
            break;
        case kFromUsertab: {
            int dims[2] = {0, 0};
            // usertab supplies the dimensions, the storage order and the data pointer, replacing
            // what the caller passed.
            if (usertab(tableName, nipo, dims, &colWise, &data) != 0) return -2;
            nrow = dims[0];
            ncol = dims[1];
            break;
        }
        case kFromFile: {
            int error = 0;
            TableFileNode* node = qorTableLoadFile(fileName, &error);
            if (error != 0) return -2;
            const matfiles::AmatMatrix* m = qorTableFindMatrix(node, tableName, matfiles::doubleMatrix);
            if (m == nullptr) return -2;
            data = static_cast<const double*>(m->data);
            nrow = m->nrow;
            ncol = m->ncol;
            // Overrides the caller's argument, which does not apply to a matrix read from a file.
            colWise = 1;
            break;
        }
        default:
            return -2;
    }
    checkDimensions(nipo, name, nrow, ncol);
    // A table without elements would be read on every evaluation.
    if (data == nullptr)
        detail::raiseTableError("Table matrix \"%s(%d,%d)\" has no elements.\n", name, nrow, ncol);
    // Has to follow the dimension and null checks, because it reads elements through the view.
    checkAbscissae(nipo, nipoType, name, detail::TableView(data, nrow, ncol, colWise), nrow, ncol);

    // After a reset the slot may still hold an earlier table's values, so they are overwritten
    // here, search positions included.
    QorTable& t = s.tables[id];
    t.tableName = name;
    t.fileName = orEmpty(fileName);
    t.data = data;
    t.startTime = 0;
    t.timeOffset = 0;
    t.colWise = colWise;
    t.nipo = nipo;
    t.extrapolation = 1;
    t.nipoType = nipoType;
    t.nrow = nrow;
    t.ncol = ncol;
    // Row 1 and column 1 of a 2D table hold no grid interval, so its searches begin at 2, the
    // lower bound that linearSearch and splineSearch clamp to.
    const int start = nipo == k2DInterpolation ? 2 : 1;
    t.lastIndex[0] = t.lastIndex[1] = start;
    // Raised last, since tableOfId accepts the id from this moment on.
    s.lastTableId = id;
    return id;
}

// Makes all ids invalid and restarts numbering at 0. Loaded files stay cached, so tables set up
// again from them need no new read.
void qorTableReset() { tableStore().lastTableId = -1; }

void qorTableFreeFiles() {
    TableStore& s = tableStore();
    // Tables read from files point into these matrices, so their ids must become invalid together
    // with the cache.
    s.tableFileCache.clear();
    s.lastTableId = -1;
}

void qorTablePrintList() {
    const TableStore& s = tableStore();
    // 9 is the length of "file name", so the column is never narrower than its heading.
    std::size_t wf = 9;
    std::size_t wt = 1;
    for (int id = 0; id <= s.lastTableId; ++id) {
        wf = std::max(wf, s.tables[id].fileName.size());
        wt = std::max(wt, s.tables[id].tableName.size());
    }
    // The * width in a printf format takes an int, not a size_t.
    const int fileWidth = static_cast<int>(wf);
    const int tableWidth = static_cast<int>(wt);
    std::string header;
    appendFormat(header, " %-*s  table", fileWidth, "file name");
    kernel::messageLine(header.c_str());
    std::string underline = " ";
    // One character less than the header, because the line already starts with a blank. With the
    // minimum width the header has 17 characters, giving a blank and 16 underscores.
    underline.append(header.size() - 1, '_');
    underline += '\n';
    kernel::messageLine(underline.c_str());
    for (int id = 0; id <= s.lastTableId; ++id) {
        const QorTable& t = s.tables[id];
        std::string line;
        appendFormat(line, " %-*s  %-*s(%d", fileWidth, t.fileName.c_str(), tableWidth,
                     t.tableName.c_str(), t.nrow);
        appendFormat(line, ",%d", t.ncol);
        line += ')';
        kernel::messageLine(line.c_str());
    }
    kernel::messageLine(" ");
}

}  // namespace modellib
