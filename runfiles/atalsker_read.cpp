// Reading a simulator input file into a run record: a new record from the
// file alone, or the file merged into the model's record by variable name.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/state/experiment.h"
#include "kernel/storage/atalsker.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"
#include "runfiles/atalsker_files.h"

namespace runfiles {
namespace {

using kernel::Atalsker;
using kernel::InitialValueRow;
using matfiles::AmatMatrix;
using matfiles::AmatReadItem;

// The matrices a file may hold, in the order of the descriptors.
enum Item : int {
    // The numeric vectors with storage of their own come first: the destructor of FileMatrices
    // treats each index up to kDim as such a vector. A new one has to go before kDim, a matrix
    // allocated by the reader after it.
    kExperiment,
    kMethod,
    kSettings,
    kDim,
    kParamNames,
    kParam,
    kXNames,
    kX0,
    kXd0,
    kXScale,
    kTgrid,
    kInitialName,
    kInitialValue,
    kInitialDescription,
    kItemCount
};

constexpr int kExperimentRows = 7;
constexpr int kOldExperimentRows = 6;  // versions before 1.3
constexpr int kMethodRows = 27;
constexpr int kSettingsRows = 13;
constexpr int kDimRows = 4;
constexpr int kInitialColumns = 6;

// Versions in file order; the index is the version's minor number.
constexpr const char* kVersions[] = {"1.0", "1.1", "1.2", "1.3", "1.4"};

// The file's matrices. Numeric vectors of fixed length read into storage of
// their own; everything else is allocated by the reader and freed here.
struct FileMatrices {
    AmatMatrix m[kItemCount]{};
    AmatReadItem items[kItemCount]{};
    double experiment[kExperimentRows]{};
    double method[kMethodRows]{};
    std::int32_t settings[kSettingsRows]{};
    std::int32_t dim[kDimRows]{};

    // Describes each matrix to the reader before the file is read. The items point to m, and m
    // points to the arrays of this very object, so it has to stay where it was built, and a copy
    // would still refer to the source.
    FileMatrices() {
        auto fixed = [&](int k, const char* name, int type, int rows, void* data) {
            matfiles::amatSetMatrix(name, -rows, 1, type, data, &m[k]);
        };
        auto free = [&](int k, const char* name, int type, int cols) {
            matfiles::amatSetMatrix(name, 0, cols, type, nullptr, &m[k]);
        };
        fixed(kExperiment, "experiment", matfiles::doubleMatrix, kExperimentRows, experiment);
        fixed(kMethod, "method", matfiles::doubleMatrix, kMethodRows, method);
        fixed(kSettings, "settings", matfiles::integerMatrix, kSettingsRows, settings);
        matfiles::amatSetMatrix("dim", kDimRows, 1, matfiles::integerMatrix, dim, &m[kDim]);
        free(kParamNames, "param_names", matfiles::charMatrix, 0);
        free(kParam, "param", matfiles::doubleMatrix, 1);
        free(kXNames, "x_names", matfiles::charMatrix, 0);
        free(kX0, "x0", matfiles::doubleMatrix, 1);
        free(kXd0, "xd0", matfiles::doubleMatrix, 1);
        free(kXScale, "xscale", matfiles::doubleMatrix, 1);
        free(kTgrid, "tgrid", matfiles::doubleMatrix, 1);
        free(kInitialName, "initialName", matfiles::charMatrix, 0);
        free(kInitialValue, "initialValue", matfiles::doubleMatrix, kInitialColumns);
        free(kInitialDescription, "initialDescription", matfiles::charMatrix, 0);
        for (int k = 0; k < kItemCount; ++k) items[k].matrix = &m[k];
        auto tie = [&](int k, int to) {
            items[k].rowDim = 1;
            items[k].rowIndex = to;
        };
        tie(kParam, kParamNames);
        tie(kX0, kXNames);
        tie(kXd0, kXNames);
        tie(kXScale, kXNames);
        tie(kInitialValue, kInitialName);
        tie(kInitialDescription, kInitialName);
    }
    // Name literals and member arrays did not come from the heap, so their pointers are cleared
    // before amatFreeMatrix gets the descriptor. As a destructor this also runs when
    // std::bad_alloc leaves readInto.
    ~FileMatrices() {
        for (int k = 0; k < kItemCount; ++k) {
            m[k].name = nullptr;  // the names are constants
            if (k <= kDim) m[k].data = nullptr;  // storage of this record
            matfiles::amatFreeMatrix(&m[k]);
        }
    }
    FileMatrices(const FileMatrices&) = delete;
    FileMatrices& operator=(const FileMatrices&) = delete;

    // A matrix found without rows or columns counts as absent, so rows() is above 0 only where
    // there are elements to read.
    bool present(int k) const { return items[k].found != 0 && m[k].nrow > 0 && m[k].ncol > 0; }
    int rows(int k) const { return present(k) ? m[k].nrow : 0; }
    // Element (i, j) of a numeric matrix, whatever its stored element type.
    double at(int k, int i, int j = 0) const {
        const AmatMatrix& a = m[k];
        // Column-major: with 10 rows, element (2, 1) has index 1 * 10 + 2 = 12. The factors are
        // widened before the multiplication, so a large matrix does not overflow int. Both i and j
        // must lie inside the matrix.
        const std::size_t e = static_cast<std::size_t>(j) * static_cast<std::size_t>(a.nrow) +
                              static_cast<std::size_t>(i);
        switch (a.type) {
            case matfiles::doubleMatrix: return static_cast<const double*>(a.data)[e];
            case matfiles::realMatrix: return static_cast<const float*>(a.data)[e];
            case matfiles::integerMatrix: return static_cast<const std::int32_t*>(a.data)[e];
            default: return 0;
        }
    }
    // An absent matrix or a null row reads as an empty text, so callers can copy the result
    // without a test. In an existing matrix i must be below the row count.
    const char* text(int k, int i) const {
        const char* const* r = static_cast<const char* const*>(m[k].data);
        return (r != nullptr && r[i] != nullptr) ? r[i] : "";
    }
};

// A double as an int field: NaN 0, beyond the int range its end.
std::int32_t saturate(double v) {
    // NaN would fail both range tests below, and its conversion to an integer is undefined, so it
    // is caught first.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
// Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The integer fields of the vectors use this, the
// category and type columns of the table use rounded().
std::int32_t truncated(double v) { return saturate(std::trunc(v)); }
std::int32_t rounded(double v) { return saturate(std::round(v)); }  // halves away from zero

// A field of the vector at 1-based position p when the matrix has that row.
template <class T>
void take(const FileMatrices& f, int k, int p, T& field) {
    // A short or absent matrix leaves the field as the record has it; for an absent one rows() is
    // 0, so no position passes.
    if (p > f.rows(k)) return;
    const double v = f.at(k, p - 1);
    if constexpr (std::is_same_v<T, double>) {
        field = v;
    } else {
        field = truncated(v);
    }
}

// From version 1.3 row 6 holds MaxFixedStep and Algorithm moves to row 7. Read by the newer
// layout, a file of 6 rows would have its method number stored as a step size. algorithmIsInteger
// has to use the same split.
void readExperiment(const FileMatrices& f, int minor, kernel::ExperimentRecord& e) {
    take(f, kExperiment, 1, e.StartTime);
    take(f, kExperiment, 2, e.StopTime);
    take(f, kExperiment, 3, e.Increment);
    take(f, kExperiment, 4, e.nInterval);
    take(f, kExperiment, 5, e.Tolerance);
    if (minor >= 3) {
        take(f, kExperiment, 6, e.MaxFixedStep);
        take(f, kExperiment, 7, e.Algorithm);
    } else {
        take(f, kExperiment, 6, e.Algorithm);
    }
}

// The method number is an integer: a fraction would run another method silently.
bool algorithmIsInteger(const FileMatrices& f, int minor, const char* path) {
    // Has to run before readExperiment, because take() would cut 8.5 to 8 without a word. A
    // missing row passes, as the record then keeps its own method; NaN is unequal to itself and is
    // refused.
    const int p = minor >= 3 ? kExperimentRows : kOldExperimentRows;
    if (p > f.rows(kExperiment)) return true;
    const double v = f.at(kExperiment, p - 1);
    if (std::trunc(v) == v) return true;
    matfiles::amatSetMessage(
        "Matrix \"experiment\" on file \"%.400s\"\nhas Algorithm = %.17g in row %d\n(the integration "
        "method must be an integer, 1 ... 15).\n",
        path, v, p);
    return false;
}

// The order of the pointers is the file's row order: the integers fill rows 1 to 16, the doubles
// rows 17 to 21. Inserting or moving a field in either list shifts the rows of those after it. For
// version 1.0 reading ends at row 23, and the record keeps its last four fields.
void readMethod(const FileMatrices& f, int minor, kernel::MethodRecord& m) {
    std::int32_t* ints[] = {&m.grid, &m.nt,  &m.dense, &m.evgrid, &m.evu,   &m.evuord,
                            &m.error, &m.jac, &m.xd0c, &m.f3,     &m.f4,    &m.f5,
                            &m.debug, &m.pdebug, &m.fmax, &m.ordmax};
    int p = 1;
    for (std::int32_t* field : ints) take(f, kMethod, p++, *field);
    for (double* field : {&m.hmax, &m.hmin, &m.h0, &m.teps, &m.eveps}) take(f, kMethod, p++, *field);
    take(f, kMethod, 22, m.eviter);
    take(f, kMethod, 23, m.delaym);
    if (minor < 1) return;
    take(f, kMethod, 24, m.fexcep);
    take(f, kMethod, 25, m.tscale);
    take(f, kMethod, 26, m.shared);
    take(f, kMethod, 27, m.memkey);
}

// Rows 1 to 7 are common to the versions; after them the position depends on the version. Row 8 is
// la in 1.4 but lperf before, and lform stands in row 10 in 1.0, row 12 in 1.1 to 1.3 and row 13
// in 1.4. Flags that a version lacks keep the record's value.
void readSettings(const FileMatrices& f, int minor, kernel::OutputFlags& s) {
    int p = 1;
    for (std::int32_t* field : {&s.lprec, &s.lx, &s.lxd, &s.lu, &s.ly, &s.lz, &s.lw})
        take(f, kSettings, p++, *field);
    if (minor >= 4) {
        for (std::int32_t* field : {&s.la, &s.lperf, &s.levent, &s.lres, &s.lshare, &s.lform})
            take(f, kSettings, p++, *field);
    } else if (minor >= 1) {
        for (std::int32_t* field : {&s.lperf, &s.levent, &s.lres, &s.lshare, &s.lform})
            take(f, kSettings, p++, *field);
    } else {
        for (std::int32_t* field : {&s.lperf, &s.levent, &s.lform}) take(f, kSettings, p++, *field);
    }
}

// Kind and weight from column 1 of "initialValue". A NaN code counts as free.
void setKind(InitialValueRow& row, double code) {
    // A merged row may carry an earlier weight, and only the desired kind sets a new one. Code 1
    // gives desired with weight 1, 0 gives free, -1 fixed and -2 continuing; -1.5 itself counts as
    // continuing.
    row.weight = 0;
    if (code > kFreeBound) {
        row.kind = kKindDesired;
        row.weight = code;
    } else if (code >= -kFreeBound || std::isnan(code)) {
        row.kind = kKindFree;
    } else if (code > -1.5) {
        row.kind = kKindFixed;
    } else {
        row.kind = kKindContinuing;
    }
}

// The model's names as a char matrix for the name lookup.
struct NameList {
    // The pointers lead into the strings of the record's initialName, so the list is usable only
    // while those strings stay unchanged.
    std::vector<char*> rows;
    AmatMatrix matrix{};
    explicit NameList(const Atalsker& r) {
        int longest = 0;
        if (r.initialName != nullptr) {
            rows.reserve(static_cast<std::size_t>(r.ni));
            for (int i = 0; i < r.ni; ++i) {
                rows.push_back(const_cast<char*>(r.initialName[i].c_str()));
                longest = std::max(longest, static_cast<int>(r.initialName[i].size()));
            }
        }
        // Set up after the loop, when the vector has stopped growing and rows.data() is final.
        matfiles::amatSetMatrix(nullptr, static_cast<int>(rows.size()), longest,
                                matfiles::charMatrix, rows.data(), &matrix);
    }
};

// For each row of the file's name matrix k its row in the model, -1 when
// unknown. False when storage fails (the buffer holds the text).
bool lookUp(const NameList& model, const FileMatrices& f, int k, std::vector<int>& out) {
    out.assign(static_cast<std::size_t>(f.rows(k)), -1);
    // With nothing to look up or nothing to match, the -1 entries already are the answer.
    // Returning here keeps a null from the search below free to mean failure.
    if (out.empty() || model.rows.empty()) return true;
    std::unique_ptr<int, decltype(&std::free)> found(
        matfiles::amatNameIndices(&model.matrix, &f.m[k], 0), &std::free);
    if (found == nullptr) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = found.get()[i];
    return true;
}

void ignoredNote(const char* what, const char* name, const char* path) {
    kernel::kernelMessage(kernel::kInfo,
                          base::formatC("... %s \"%.400s\" in file \"%.400s\" ignored (not in model).\n",
                                          what, name, path)
                              .c_str());
}

// Versions 1.0 and 1.1 into a new record: parameters, states, then unnamed
// state derivatives.
void oldLayoutNew(const FileMatrices& f, Atalsker& r) {
    // With 2 parameters and 3 states ni is 2 + 2 * 3 = 8: rows 0 and 1 are the parameters, 2 to 4
    // the states, 5 to 7 the derivatives. The sizes come from the value vectors, not from the name
    // matrices.
    const int np = f.rows(kParam);
    const int nx = f.rows(kX0);
    r.np = r.ndp = np;
    r.nx = nx;
    r.ni = np + 2 * nx;
    r.initialName = std::make_unique<std::string[]>(static_cast<std::size_t>(r.ni));
    r.initialValues = std::make_unique<InitialValueRow[]>(static_cast<std::size_t>(r.ni));
    for (int i = np + nx; i < r.ni; ++i) {
        r.initialValues[i] = InitialValueRow{};
        r.initialValues[i].kind = kKindFree;
        r.initialValues[i].category = kernel::kCategoryDerivative;
    }
    auto fill = [&](int first, int names, int values, int n, int category) {
        for (int j = 0; j < n; ++j) {
            InitialValueRow& row = r.initialValues[first + j];
            row = InitialValueRow{};
            row.value = f.at(values, j);
            row.kind = kKindFixed;
            row.category = static_cast<std::int8_t>(category);
            r.initialName[first + j] = f.text(names, j);
        }
    };
    fill(0, kParamNames, kParam, np, kernel::kCategoryParameter);
    fill(np, kXNames, kX0, nx, kernel::kCategoryState);
}

// Versions 1.0 and 1.1 into the model's record. A known row keeps its
// category, type and nominal, so the record's counts stay as the model has
// them.
bool oldLayoutMerge(const FileMatrices& f, const NameList& model, Atalsker& r, const char* path) {
    std::vector<int> at;
    // Merges one pair of name and value matrices. Unknown names are reported even past the last
    // value, while known names without a value leave their row as it is. If two file rows lead to
    // the same model row, the later value stays.
    auto merge = [&](int names, int values, const char* what) {
        if (!lookUp(model, f, names, at)) return false;
        const int n = std::min(f.rows(names), f.rows(values));
        for (int j = 0; j < f.rows(names); ++j) {
            if (at[static_cast<std::size_t>(j)] < 0) {
                ignoredNote(what, f.text(names, j), path);
                continue;
            }
            if (j >= n) continue;
            InitialValueRow& row = r.initialValues[at[static_cast<std::size_t>(j)]];
            row.value = f.at(values, j);
            row.kind = kKindFixed;
            // The old layout has no columns for weight and range, so the row gets zeros rather
            // than keeping the record's earlier ones.
            row.weight = row.minimum = row.maximum = 0;
        }
        return true;
    };
    return merge(kParamNames, kParam, "parameter") && merge(kXNames, kX0, "state");
}

// Takes one text and two integers; a caller whose format needs a single integer passes a filler,
// since printf-style formatting ignores surplus arguments. The returned 1 is the failure code that
// callers pass on.
int failWith(const char* path, const char* format, int a, int b) {
    matfiles::amatSetMessage(format, path, a, b);
    return 1;
}

// Version 1.2 or later into a new record.
int tableNew(const FileMatrices& f, Atalsker& r, const char* path) {
    // Everything is built in local arrays and moved into r only after the checks, so a refused
    // table leaves the record's rows and counts as they were. Without "initialValue" ni is 0 and
    // the record ends up with no rows.
    const int ni = f.rows(kInitialValue);
    auto names = std::make_unique<std::string[]>(static_cast<std::size_t>(ni));
    auto rows = std::make_unique<InitialValueRow[]>(static_cast<std::size_t>(ni));
    std::unique_ptr<std::string[]> descriptions;
    if (f.present(kInitialDescription))
        descriptions = std::make_unique<std::string[]>(static_cast<std::size_t>(ni));
    // Indexed directly by category, so the range test below has to come before the increment.
    int count[kernel::kCategoryStringParameter + 1] = {};
    for (int j = 0; j < ni; ++j) {
        InitialValueRow& row = rows[j];
        row.value = f.at(kInitialValue, j, 1);
        setKind(row, f.at(kInitialValue, j, 0));
        row.minimum = f.at(kInitialValue, j, 2);
        row.maximum = f.at(kInitialValue, j, 3);
        // Rounded, so that a category stored as 1.9999 counts as 2 and not as 1.
        const int category = rounded(f.at(kInitialValue, j, 4));
        if (category < kernel::kCategoryParameter || category == kernel::kCategoryAlias ||
            category > kernel::kCategoryStringParameter)
            return failWith(path, "Matrix \"initial\" on file \"%.400s\"\nhas wrong variable type (= %d) in row %d.\n",
                            category, j + 1);
        const int type = rounded(f.at(kInitialValue, j, 5));
        if (type < 0)
            return failWith(path,
                            "Matrix \"initial\" on file \"%.400s\"\nhas wrong variable base type (= %d) in row %d "
                            "(must be >=0).\n",
                            type, j + 1);
        row.category = static_cast<std::int8_t>(category);
        // The flags are 16 bits wide; a larger type keeps the widest value.
        row.flags = static_cast<std::int16_t>(std::min(type, 0x7fff));
        ++count[category];
        names[j] = f.text(kInitialName, j);
        if (descriptions != nullptr) descriptions[j] = f.text(kInitialDescription, j);
    }
    using namespace kernel;
    // The record has the single count nx for both groups, so they must be equally large.
    if (count[kCategoryState] != count[kCategoryDerivative])
        return failWith(path,
                        "Matrix \"initial\" on file \"%.400s\" is wrong.\nnumber of states (=%d) is not equal to "
                        "number of state derivatives (=%d).\n",
                        count[kCategoryState], count[kCategoryDerivative]);
    // The factor 2 covers the derivatives. With 1 parameter, 2 states, 2 derivatives and 1 input
    // the sum is 1 + 2 * 2 + 1 = 6 and equals ni. A row whose category has no term here makes the
    // sum smaller and fails the read.
    const int sum = count[kCategoryParameter] + 2 * count[kCategoryState] + count[kCategoryInput] +
                    count[kCategoryOutput] + count[kCategoryAuxiliary] + count[kCategoryStringParameter];
    if (sum != ni)
        return failWith(path, "Matrix \"initial\" on file \"%.400s\" is wrong.\n(unexpected error; ni=%d, ni_varType=%d).\n",
                        ni, sum);
    // Nothing can fail from here on: moving a unique_ptr and assigning integers do not throw, so
    // rows and counts change together. Without a description matrix initialDescription becomes
    // null.
    r.initialName = std::move(names);
    r.initialValues = std::move(rows);
    r.initialDescription = std::move(descriptions);
    r.ni = ni;
    r.ndp = r.np = count[kCategoryParameter];
    r.nip = r.nlp = 0;
    r.nx = count[kCategoryState];
    r.ny = count[kCategoryOutput];
    r.nu = count[kCategoryInput];
    r.nw = count[kCategoryAuxiliary];
    return 0;
}

// Version 1.2 or later into the model's record: values, kinds and ranges of
// the rows the model knows; category, type and nominal stay the model's.
bool tableMerge(const FileMatrices& f, const NameList& model, Atalsker& r, const char* path) {
    std::vector<int> at;
    if (!lookUp(model, f, kInitialName, at)) return false;
    // Without "initialValue" the loop only reports unknown names; the known rows stay as they are.
    const bool values = f.present(kInitialValue);
    const bool descriptions = f.present(kInitialDescription);
    for (int j = 0; j < f.rows(kInitialName); ++j) {
        const int k = at[static_cast<std::size_t>(j)];
        if (k < 0) {
            ignoredNote("initial variable", f.text(kInitialName, j), path);
            continue;
        }
        if (!values) continue;
        InitialValueRow& row = r.initialValues[k];
        row.value = f.at(kInitialValue, j, 1);
        // The category tested is the model's, not the one in the file. Only string parameters take
        // their description from the file; the array is made on first need, with empty texts for
        // the other rows.
        if (row.category == kernel::kCategoryStringParameter && descriptions) {
            if (r.initialDescription == nullptr)
                r.initialDescription = std::make_unique<std::string[]>(static_cast<std::size_t>(r.ni));
            r.initialDescription[k] = f.text(kInitialDescription, j);
        }
        setKind(row, f.at(kInitialValue, j, 0));
        row.minimum = f.at(kInitialValue, j, 2);
        row.maximum = f.at(kInitialValue, j, 3);
    }
    return true;
}

// The version's minor number, or -1 for any text but the five versions.
int versionOf(const char* text) {
    // Only an exact match counts: "1.40" gives -1. The layout readers compare the index with minor
    // numbers such as 3 and 4, so kVersions must stay in order and without gaps.
    if (text == nullptr) return -1;
    for (int k = 0; k < static_cast<int>(std::size(kVersions)); ++k)
        if (std::strcmp(text, kVersions[k]) == 0) return k;
    return -1;
}

// The steps after the record is known; 0 success, 1 failure (text in the
// buffer).
int readInto(const char* path, Atalsker& r, bool merge) {
    matfiles::AmatGetFile file{};
    if (matfiles::amatGetOpen(path, "Atalsker", nullptr, &file) != 0) return 1;
    // Detached from the file, the text can still be quoted in the message after amatGetClose.
    std::unique_ptr<char, decltype(&std::free)> version(matfiles::amatDetachVersion(&file), &std::free);
    const int minor = versionOf(version.get());
    if (minor < 0) {
        matfiles::amatGetClose(&file);
        matfiles::amatSetMessage(
            "Version \"%.400s\" of talsker input file \"%.400s\" is not supported\n(only versions 1.0, 1.1, "
            "1.2, 1.3 and 1.4 are read).\n",
            version != nullptr ? version.get() : "", path);
        return 1;
    }
    FileMatrices f;
    if (matfiles::amatReadAll(&file, f.items, kItemCount) != 0) return 1;
    if (f.present(kExperiment)) {
        // Before 1.3 the vector must have exactly 6 rows, since its last row is read as the
        // algorithm. From 1.3 a shorter vector is accepted, and take() skips the missing rows.
        if (minor < 3 && f.rows(kExperiment) != kOldExperimentRows)
            return failWith(path,
                            "Matrix \"experiment\" on file \"%.400s\"\nhas %d instead of 6 rows (file version "
                            "number < 1.3).\n",
                            f.rows(kExperiment), 0);
        if (!algorithmIsInteger(f, minor, path)) return 1;
        readExperiment(f, minor, r.experiment);
    }
    if (f.present(kMethod)) readMethod(f, minor, r.method);
    if (f.present(kSettings)) {
        readSettings(f, minor, r.flags);
        // Needs the method fields, so the settings are handled after the method. The flag set here
        // overrides the file's lshare; without a method matrix the record's own grid and shared
        // decide.
        if (r.method.grid == kernel::gridkind::kRealtime && r.method.shared == 2)
            r.flags.lshare = 1;
    }
    // Refers to the names r has now. Merging leaves them in place; the functions that fill a new
    // record replace them and do not use the list.
    const NameList model(r);
    if (minor <= 1) {
        if (merge) {
            if (!oldLayoutMerge(f, model, r, path)) return 1;
        } else {
            oldLayoutNew(f, r);
        }
    }
    if (f.present(kTgrid)) {
        const int n = f.rows(kTgrid);
        // Filled before it is moved in, so a failed allocation leaves the earlier grid together
        // with its count.
        auto grid = std::make_unique<double[]>(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) grid[i] = f.at(kTgrid, i);
        r.tgrid = std::move(grid);
        r.ntgrid = n;
    }
    // The old versions are complete at this point. A newer file without names is no failure
    // either: the record's rows stay as they are.
    if (minor <= 1 || !f.present(kInitialName)) return 0;
    if (merge) return tableMerge(f, model, r, path) ? 0 : 1;
    return tableNew(f, r, path);
}

// The programming-error check of a model record: the first negative count.
bool countsValid(const Atalsker& r, const char* path) {
    // Only a record given by the caller is checked, before the file is opened: NameList and the
    // merges index its arrays by ni without further tests.
    const std::pair<const char*, int> counts[] = {{"np", r.np}, {"nx", r.nx}, {"ny", r.ny},
                                                  {"nu", r.nu}, {"nw", r.nw}, {"ni", r.ni},
                                                  {"ntgrid", r.ntgrid}};
    for (const auto& [name, value] : counts) {
        if (value >= 0) continue;
        matfiles::amatSetMessage(
            "Programming error detected when reading talsker input file \"%.400s\":\nFunction atalskerRead is "
            "called with wrong value of variable\n\"%.400s\" (must be >= 0).\n",
            path, name);
        return false;
    }
    // Rows the counts promise must be there to be matched.
    if (r.ni > 0 && (r.initialName == nullptr || r.initialValues == nullptr)) {
        matfiles::amatSetMessage(
            "Programming error detected when reading talsker input file \"%.400s\":\nFunction atalskerRead is "
            "called with ni = %d, but without names or rows.\n",
            path, r.ni);
        return false;
    }
    return true;
}

void setStorageMessage() {
    // Uses ENOMEM rather than the current errno, because std::bad_alloc need not leave a matching
    // value there.
    matfiles::amatSetMessage("Not possible to allocate enough storage for talsker input:\n%.400s\n",
                             std::strerror(ENOMEM));
}

}  // namespace

Atalsker* atalskerRead(const char* path, Atalsker* record) {
    if (path == nullptr) {
        matfiles::amatNullPointerMessage();
        return nullptr;
    }
    if (record != nullptr && !countsValid(*record, path)) return nullptr;
    // Owns a new record until the end, so each failure return below frees it; a record given by
    // the caller is not freed here.
    std::unique_ptr<Atalsker> fresh;
    if (record == nullptr) {
        fresh = kernel::atalskerNew();
        if (fresh == nullptr) return nullptr;
    }
    Atalsker& r = record != nullptr ? *record : *fresh;
    try {
        if (readInto(path, r, record != nullptr) != 0) return nullptr;
    } catch (const std::bad_alloc&) {
        // A text that cannot be stored fails the read; the process goes on.
        setStorageMessage();
        return nullptr;
    }
    return record != nullptr ? record : fresh.release();
}

}  // namespace runfiles
