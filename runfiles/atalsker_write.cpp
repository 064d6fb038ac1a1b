// Writing a run record as a simulator input file, in the current layout
// (1.4) and in the old one (1.1), and the state scales of a record.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "kernel/messages/messages.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"
#include "runfiles/atalsker_files.h"
#include "runfiles/atalsker_texts.h"
#include "solvers/initial_values/initial_value_calculation.h"

namespace runfiles {
namespace {

using kernel::Atalsker;
using kernel::InitialValueRow;
using matfiles::AmatMatrix;
using matfiles::AmatWriteItem;

constexpr const char* kClassName = "Atalsker";

// The code of column 1 of "initialValue" for a row's kind.
double kindCode(const InitialValueRow& row) {
    // One number carries both kind and weight. The weight of a fixed or continuing row is not
    // written; other rows give their weight directly, so weight 0 reads as free and weight 1 as a
    // desired value.
    if (row.kind == kKindFixed) return -1;
    if (row.kind == kKindContinuing) return -2;
    return row.weight;
}

// A char matrix of texts the caller keeps.
struct TextColumn {
    // Pointers into the strings' own buffers. The strings must not be changed, moved or freed
    // until the file is written.
    std::vector<char*> rows;
    // Becomes the column count of the char matrix, so the widest text sets the width for all rows.
    int longest = 0;
    void add(const std::string& s) {
        rows.push_back(const_cast<char*>(s.c_str()));
        longest = std::max(longest, static_cast<int>(s.size()));
    }
};

// Everything one file is made of; the matrices point into it.
struct FileContent {
    // The matrices hold raw pointers to these vectors' elements, so each vector must have its
    // final size before add() and keep it until write() is done.
    std::vector<double> experiment;
    std::vector<double> method;
    std::vector<std::int32_t> settings;
    texts::ExperimentComments experimentComments;
    // Runs parallel to `items`: entry k of both belongs to the same matrix, and add() extends both
    // together.
    std::vector<AmatMatrix> matrices;
    std::vector<AmatWriteItem> items;

    void add(const char* name, int nrow, int ncol, int type, void* data, const char* description,
             const char* const* comments) {
        AmatMatrix m{};
        matfiles::amatSetMatrix(name, nrow, ncol, type, data, &m);
        matrices.push_back(m);
        // item.matrix stays unset here: a later push_back may move the matrices and leave an
        // address taken now dangling.
        AmatWriteItem item{};
        item.rowComments = comments;
        item.description = description;
        items.push_back(item);
    }
    void addText(const char* name, TextColumn& c, const char* description) {
        // A column without texts becomes a matrix of 0 rows and 0 columns with null data.
        add(name, static_cast<int>(c.rows.size()), c.longest, matfiles::charMatrix,
            c.rows.empty() ? nullptr : c.rows.data(), description, nullptr);
    }
    int write(const char* path, int format, const char* version, const char* description) {
        // The addresses are taken only now, when no further matrix is added and the vector no
        // longer moves.
        for (std::size_t k = 0; k < items.size(); ++k) items[k].matrix = &matrices[k];
        return matfiles::amatWriteFileList(path, format, kClassName, version, description, items.data(),
                                           static_cast<int>(items.size())) == 0
                   ? 0
                   : 1;
    }
};

void fillMethod(const kernel::MethodRecord& m, std::vector<double>& out) {
    // The order is that of texts::kMethod. Integer members are converted because the matrix is a
    // single column of doubles.
    out = {double(m.grid),  double(m.nt),     double(m.dense), double(m.evgrid), double(m.evu),
           double(m.evuord), double(m.error), double(m.jac),   double(m.xd0c),   double(m.f3),
           double(m.f4),    double(m.f5),     double(m.debug), double(m.pdebug), double(m.fmax),
           double(m.ordmax), m.hmax,          m.hmin,          m.h0,             m.teps,
           m.eveps,         double(m.eviter), m.delaym,        double(m.fexcep), m.tscale,
           double(m.shared), double(m.memkey)};
}

// Adds the three matrices both layouts share. They point into `c`, so `c` must not be copied or
// moved afterwards.
void addHead(FileContent& c, const Atalsker& r, bool current) {
    const kernel::ExperimentRecord& e = r.experiment;
    // 7 values for the current layout, 6 for the old one, which has no MaxFixedStep;
    // texts::experimentComments() is given the same switch and makes as many rows.
    if (current) {
        c.experiment = {e.StartTime, e.StopTime,     e.Increment,          double(e.nInterval),
                        e.Tolerance, e.MaxFixedStep, double(e.Algorithm)};
    } else {
        c.experiment = {e.StartTime, e.StopTime, e.Increment, double(e.nInterval), e.Tolerance,
                        double(e.Algorithm)};
    }
    fillMethod(r.method, c.method);
    const kernel::OutputFlags& f = r.flags;
    c.settings = {f.lprec, f.lx, f.lxd, f.lu, f.ly, f.lz, f.lw};
    if (current) c.settings.push_back(f.la);
    c.settings.insert(c.settings.end(), {f.lperf, f.levent, f.lres, f.lshare, f.lform});
    texts::experimentComments(current, c.experimentComments);
    c.add("experiment", static_cast<int>(c.experiment.size()), 1, matfiles::doubleMatrix,
          c.experiment.data(), "\n#    Experiment parameters", c.experimentComments.rows);
    c.add("method", static_cast<int>(c.method.size()), 1, matfiles::doubleMatrix, c.method.data(),
          "\n#    Method tuning parameters", texts::kMethod);
    c.add("settings", static_cast<int>(c.settings.size()), 1, matfiles::integerMatrix,
          c.settings.data(), "\n#    Output parameters",
          current ? texts::kSettings14 : texts::kSettings11);
}

bool noRecord(const Atalsker* record) {
    if (record != nullptr) return false;
    matfiles::amatNullPointerMessage();
    return true;
}

void outOfMemory() {
    kernel::kernelMessage(kernel::kError, "Not enough memory to write data on file\n");
}

// Leaves out rows of category 0 and rows without a name, then writes names, values and
// descriptions from the same selection, so line j of each matrix is the same variable.
int writeCurrent(const char* path, int format, const Atalsker& r, const char* description) {
    FileContent c;
    TextColumn names, descriptions;
    std::vector<double> values;  // k x 6, column-major
    std::vector<int> selected;
    for (int i = 0; i < r.ni && r.initialValues != nullptr && r.initialName != nullptr; ++i)
        if (r.initialValues[i].category != 0 && !r.initialName[i].empty()) selected.push_back(i);
    const std::size_t k = selected.size();
    // Set to its full size at once, as the elements are not filled in storage order.
    values.resize(6 * k);
    const bool withDescriptions = r.initialDescription != nullptr;
    for (std::size_t j = 0; j < k; ++j) {
        const int i = selected[j];
        const InitialValueRow& row = r.initialValues[i];
        const double columns[6] = {kindCode(row), row.value, row.minimum, row.maximum,
                                   double(row.category), double(row.flags)};
        // With k = 3 selected rows, row 1 of column 2 goes to element 2 * 3 + 1 = 7.
        for (std::size_t col = 0; col < 6; ++col) values[col * k + j] = columns[col];
        names.add(r.initialName[i]);
        if (withDescriptions) descriptions.add(r.initialDescription[i]);
    }
    addHead(c, r, true);
    c.addText("initialName", names, "\n#    Names of initial variables");
    c.add("initialValue", static_cast<int>(k), 6, matfiles::doubleMatrix,
          k > 0 ? values.data() : nullptr, nullptr, nullptr);
    if (withDescriptions) c.addText("initialDescription", descriptions, texts::kInitialDescription);
    return c.write(path, format, "1.4", description);
}

// Splits the rows into parameters and states, each with its names and values side by side; rows of
// other categories do not reach the file.
int writeOld(const char* path, int format, const Atalsker& r, const char* description) {
    FileContent c;
    TextColumn parameterNames, stateNames;
    std::vector<double> parameters, states;
    // Parameters and states by category, so rows of any order land right.
    for (int i = 0; i < r.ni && r.initialValues != nullptr && r.initialName != nullptr; ++i) {
        const InitialValueRow& row = r.initialValues[i];
        if (row.category == kernel::kCategoryParameter) {
            parameterNames.add(r.initialName[i]);
            parameters.push_back(row.value);
        } else if (row.category == kernel::kCategoryState) {
            stateNames.add(r.initialName[i]);
            states.push_back(row.value);
        }
    }
    const int np = static_cast<int>(parameters.size());
    const int nx = static_cast<int>(states.size());
    // The state count is taken from the rows collected above, so "dim", "x_names" and "x0" agree.
    // The array is local, which is enough because the file is written before the function returns.
    std::int32_t dim[4] = {r.ndp, r.nip, r.nlp, nx};
    addHead(c, r, false);
    c.add("dim", 4, 1, matfiles::integerMatrix, dim, "\n#    Dimension parameters", texts::kDim);
    c.addText("param_names", parameterNames, "\n#    Names of model parameters");
    c.add("param", np, 1, matfiles::doubleMatrix, np > 0 ? parameters.data() : nullptr,
          "\n#    dp/ip/lp  actual values of model parameters", nullptr);
    c.addText("x_names", stateNames, "\n#    Names of state variables");
    c.add("x0", nx, 1, matfiles::doubleMatrix, nx > 0 ? states.data() : nullptr,
          "\n#    x0  initial state variables", nullptr);
    return c.write(path, format, "1.1", description);
}

// Shared frame of both writers: a null record or exhausted memory gives a message and 1, otherwise
// the writer's own result is passed on. Only std::bad_alloc is caught.
template <class Writer>
int guarded(Writer writer, const char* path, int format, const Atalsker* record,
            const char* description) {
    if (noRecord(record)) return 1;
    try {
        return writer(path, format, *record, description);
    } catch (const std::bad_alloc&) {
        outOfMemory();
        return 1;
    }
}

}  // namespace

// Writes the current layout; 0 when done, 1 on failure.
int atalskerWrite(const char* path, int format, const Atalsker* record, const char* description) {
    return guarded(writeCurrent, path, format, record, description);
}

int atalskerWriteOld(const char* path, int format, const Atalsker* record,
                     const char* description) {
    return guarded(writeOld, path, format, record, description);
}

// Scales are packed in the order of the state rows: with the rows state, parameter, state,
// scales[0] and scales[1] are set. Writing stops at `capacity`, and elements without a state row
// keep their value.
void atalskerStateScales(const Atalsker* record, double* scales, int capacity) {
    if (record == nullptr || scales == nullptr || record->initialValues == nullptr) return;
    int next = 0;
    for (int i = 0; i < record->ni && next < capacity; ++i) {
        const InitialValueRow& row = record->initialValues[i];
        if (row.category != kernel::kCategoryState) continue;
        scales[next++] = solvers::dsNominalScale(row.minimum, row.maximum, row.nominal);
    }
}

}  // namespace runfiles
