// Linearization at the initial point and the file of its result.

#include "runfiles/linearize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/messages.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/run.h"
#include "kernel/state/signals.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"
#include "solvers/initial_values/initial_value_calculation.h"

namespace runfiles {
namespace {

using kernel::KernelState;

constexpr double kRelativeStep = 1e-6;
constexpr double kOneSidedStep = 1e-7;
constexpr const char* kDummyState = "_dummy";

void error(const std::string& text) { kernel::kernelMessage(kernel::kError, text.c_str()); }

// Sets the run's evaluation state for the lifetime of the object and puts
// it back to normal on every way out.
class EvaluationState {
public:
    // Keeps the block's address so that the destructor resets the same block; before this call, or
    // without a block, the destructor touches nothing.
    void set(int value) {
        flags_ = kernel::getRunFlagsBlock();
        if (flags_ != nullptr) flags_[kernel::runflag::kEvaluationState] = value;
    }
    ~EvaluationState() {
        if (flags_ != nullptr) flags_[kernel::runflag::kEvaluationState] = kernel::kEvaluationNormal;
    }

private:
    int* flags_ = nullptr;
};

// The model's vectors at one point: z = (x; u) perturbed, the derivatives
// and outputs it gives. Sized for the kernel's vectors as well, which the
// model reads and writes whatever the record says.
struct Point {
    std::vector<double> x, u, xd, y;
    // At least one element each, so data() gives a usable address even without inputs or outputs.
    // A vector can be longer than the record's count, hence z and f take nx as a parameter: the
    // vector's length does not tell where x or xd ends.
    Point(int nx, int nu, int ny, const kernel::RunDimensions& d)
        : x(static_cast<std::size_t>(std::max({nx, d.nx, 1}))),
          u(static_cast<std::size_t>(std::max({nu, d.nu, 1}))),
          xd(static_cast<std::size_t>(std::max({nx, d.nx, 1}))),
          y(static_cast<std::size_t>(std::max({ny, d.ny, 1}))) {}
    double& z(int j, int nx) { return j < nx ? x[static_cast<std::size_t>(j)] : u[static_cast<std::size_t>(j - nx)]; }
    bool evaluate() { return solvers::evalDerivativesOutputs(x.data(), u.data(), xd.data(), y.data()) == 0; }
    // (xd; y) as one vector element i of nx + ny.
    double f(int i, int nx) const {
        return i < nx ? xd[static_cast<std::size_t>(i)] : y[static_cast<std::size_t>(i - nx)];
    }
};

// Column j of the full matrix by differences; false when the model could not
// be evaluated around the point.
bool differenceColumn(Point& p, const Point& base, int j, LinearizeStep step, int nx, int ny,
                      double* column) {
    const int m = nx + ny;
    double& zj = p.z(j, nx);
    const double s = zj;
    bool ok = true;
    if (step.central == 0) {
        // The step carries its sign: at an upper bound h is negative, the point moves down, and
        // the same quotient still gives the slope.
        zj = s + step.h;
        ok = p.evaluate();
        if (ok)
            for (int i = 0; i < m; ++i) column[i] = (p.f(i, nx) - base.f(i, nx)) / step.h;
    } else {
        ok = false;
        double h = step.h;
        std::vector<double> plus(static_cast<std::size_t>(m));
        // Two tries, the second with a tenth of the step: h = 1e-6 evaluates at s +- 5e-7, then h
        // = 1e-7 at s +- 5e-8. One side that evaluates is enough to end the loop.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt, h /= 10) {
            zj = s + h / 2;
            const bool plusOk = p.evaluate();
            // Saved now, because the minus side overwrites xd and y in p.
            if (plusOk)
                for (int i = 0; i < m; ++i) plus[static_cast<std::size_t>(i)] = p.f(i, nx);
            zj = s - h / 2;
            const bool minusOk = p.evaluate();
            ok = plusOk || minusOk;
            for (int i = 0; i < m && ok; ++i) {
                const double pl = plus[static_cast<std::size_t>(i)];
                if (plusOk && minusOk) {
                    column[i] = (pl - p.f(i, nx)) / h;
                } else if (plusOk) {
                    // Only half the step lies between the good side and base, so the divisor is h
                    // / 2: for f = 3x and h = 1e-6 the difference is 1.5e-6 and the slope 3.
                    column[i] = (pl - base.f(i, nx)) / (h / 2);
                } else {
                    column[i] = (base.f(i, nx) - p.f(i, nx)) / (h / 2);
                }
            }
        }
    }
    // Puts back the saved value instead of undoing the step, which could leave a rounding error;
    // the next column needs this variable at its base value, so it is restored after a failure
    // too.
    zj = s;
    return ok;
}

int linearizeRun(const kernel::Atalsker& record, AlinearSystem& result) {
    KernelState& s = kernel::currentKernelState();
    const kernel::RunDimensions& sizes = kernel::groupOf<kernel::RunDimensions>(s);
    kernel::kernelMessage(
        kernel::kInfo,
        base::formatC("... linearize\n    (relative precision = %8.2e, relative stepsize=%8.2e)\n",
                        kernel::groupOf<kernel::ExperimentGroup>(s).Tolerance, kRelativeStep)
            .c_str());
    const int nx = record.nx, nu = record.nu, ny = record.ny;
    const char* first = kernel::stateName(0);
    const bool dummy = nx == 1 && first != nullptr && std::strcmp(first, kDummyState) == 0;
    alinearSystemFree(&result);
    if (nx != sizes.NEQ || nu != sizes.nu) {
        error(base::formatC("internal error due to incompatible dimensions\n(number of states = %d and %d\n "
                              "number of inputs = %d and %d\n",
                              nx, sizes.NEQ, nu, sizes.nu));
        return 1;
    }
    if (nx + ny < 1 || nx + nu < 1 || ny < 0) {
        error(base::formatC("Not possible to linearize due to dimension error\n(number of inputs  = %d,\n "
                              "number of outputs = %d,\n number of states  = %d)\n",
                              nu, ny, nx));
        return 1;
    }
    const int m = nx + ny, n = nx + nu;
    std::vector<double> matrix;
    std::vector<LinearizeStep> steps;
    Point base(nx, nu, ny, sizes), point(nx, nu, ny, sizes);
    try {
        // Multiplied as size_t because int would overflow for a large model: 50000 x 50000 is
        // 2.5e9, beyond INT_MAX. Entry (i, j) stands at j * m + i.
        matrix.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
        steps.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        error(base::formatC("Not enough memory for linearization\n(number of inputs  = %d,\n number of "
                              "outputs = %d,\n number of states  = %d)\n",
                              nu, ny, nx));
        return 1;
    }

    // z and the steps from the rows, in table order.
    int ix = 0, iu = 0;
    // A row's position among those of its category gives its index: with nx = 2, the rows state,
    // parameter, input, state become j = 0, none, 2, 1. Rows beyond nx or nu are passed over.
    for (int r = 0; r < record.ni && record.initialValues != nullptr; ++r) {
        const kernel::InitialValueRow& row = record.initialValues[r];
        int j = -1;
        if (row.category == kernel::kCategoryState && ix < nx) j = ix++;
        if (row.category == kernel::kCategoryInput && iu < nu) j = nx + iu++;
        if (j < 0) continue;
        base.z(j, nx) = row.value;
        steps[static_cast<std::size_t>(j)] =
            linearizeStep(row.minimum, row.maximum, row.nominal, row.value, kRelativeStep);
    }
    // Evaluated before the evaluation state changes; these xd and y are the reference of the
    // one-sided quotients, so a failure here ends the linearization.
    if (!base.evaluate()) return 1;
    // Copied after the evaluation, so both points start from the same x and u even if the model
    // wrote to them.
    point.x = base.x;
    point.u = base.u;

    EvaluationState state;
    state.set(kernel::kEvaluationLinearizing);
    bool analytic = false;
    if (record.method.jac != 0 && ((nu == 0 && ny == 0) || !dummy)) {
        // Copies, since the call gets writable pointers and base must stay unchanged for a
        // fallback to differences.
        std::vector<double> x = base.x, u = base.u;
        analytic = solvers::evalLinearSystemAnalytic(x.data(), u.data(), matrix.data(), nx, nu, ny) == 0;
        if (analytic) kernel::kernelMessage(kernel::kInfo, "... used analytic Jacobian\n");
    }
    // Whatever a failed analytic attempt left behind does no harm: each column computed here is
    // overwritten over its full m entries, and the placeholder's column 0, which is not computed,
    // is dropped below.
    if (!analytic) {
        for (int j = dummy ? 1 : 0; j < n; ++j) {
            if (!differenceColumn(point, base, j, steps[static_cast<std::size_t>(j)], nx, ny,
                                  matrix.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m)))
                return 1;
        }
    }

    // The placeholder state leaves its row and column out.
    const int skip = dummy ? 1 : 0;
    result.nx = nx - skip;
    result.nu = nu;
    result.ny = ny;
    const int rows = m - skip, cols = n - skip;
    // With the placeholder and nx = nu = ny = 1 the full matrix holds A, C, B, D in storage order;
    // rows and cols are then 1, and the entry kept is matrix[1 * 2 + 1], which is D.
    result.ABCD.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            result.ABCD[static_cast<std::size_t>(j) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(i)] =
                matrix[static_cast<std::size_t>(j + skip) * static_cast<std::size_t>(m) +
                       static_cast<std::size_t>(i + skip)];
    // A null name becomes an empty text, because linearizeWrite takes strlen of each name.
    auto named = [](const char* name) { return name != nullptr ? name : ""; };
    for (int i = skip; i < nx; ++i) result.names.push_back(named(kernel::stateName(i)));
    for (int i = 0; i < nu; ++i) result.names.push_back(named(kernel::inputName(i)));
    for (int i = 0; i < ny; ++i) result.names.push_back(named(kernel::outputName(i)));
    return 0;
}

}  // namespace

LinearizeStep linearizeStep(double minimum, double maximum, double nominal, double x, double r) {
    LinearizeStep step;
    // The |x| part lets the step grow with the value; at x = 0 it rests on the nominal scale
    // alone.
    const double c = solvers::dsNominalScale(minimum, maximum, nominal) * 0.001 + std::fabs(x);
    if (minimum < maximum && minimum <= x && x <= maximum) {
        double e = c * r;
        // A central difference reaches half a step to each side, so that half is tested against
        // the bounds. For the range [0, 1], x = 1 and a scale of 1, c is 1.001 and x + 5.005e-7
        // passes the maximum, which gives h = -1.001e-7. A range narrower than the whole step
        // skips the test and keeps the central difference.
        if (!(e > maximum - minimum)) {
            e /= 2;
            if (x - e < minimum) {
                step.central = 0;
                r = kOneSidedStep;
            } else if (x + e > maximum) {
                step.central = 0;
                r = -kOneSidedStep;
            }
        }
    }
    step.h = c * r;
    return step;
}

void alinearSystemInit(AlinearSystem* system) {
    if (system != nullptr) *system = AlinearSystem{};
}

// Assigning a fresh object is what releases both vectors; a null pointer is accepted.
void alinearSystemFree(AlinearSystem* system) { alinearSystemInit(system); }

int linearize(const kernel::Atalsker& record, AlinearSystem& result) {
    try {
        const int rc = linearizeRun(record, result);
        if (rc != 0) alinearSystemFree(&result);
        return rc;
    } catch (const std::bad_alloc&) {
        // Memory can run out while ABCD or names grow, after the dimensions are already set, so
        // the half-filled result is cleared. linearizeRun itself catches only the failure for its
        // matrix and steps.
        alinearSystemFree(&result);
        error(base::formatC("Not enough memory for linearization\n(number of inputs  = %d,\n number of "
                              "outputs = %d,\n number of states  = %d)\n",
                              record.nu, record.ny, record.nx));
        return 1;
    }
}

int linearizeWrite(const char* path, int format, const AlinearSystem& system, const char* description) {
    const int names = system.nx + system.nu + system.ny;
    const int rows = system.nx + system.ny, cols = system.nx + system.nu;
    // The sign tests are needed beside the size tests: nx = -1 with nu = ny = 1 would match one
    // name and an empty matrix.
    if (system.nx < 0 || system.nu < 0 || system.ny < 0 || static_cast<std::size_t>(names) != system.names.size() ||
        static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) != system.ABCD.size()) {
        matfiles::amatSetMessage("AlinearSystem object with inconsistent dimensions (nx = %d, nu = %d, "
                                 "ny = %d)\n",
                                 system.nx, system.nu, system.ny);
        return 1;
    }
    // A local copy, since the matrix record takes a writable address and system is const. It must
    // live until the write below, as must nameRows.
    std::int32_t nx = system.nx;
    int longest = 0;
    for (const char* name : system.names) longest = std::max(longest, static_cast<int>(std::strlen(name)));
    std::vector<char*> nameRows;
    for (const char* name : system.names) nameRows.push_back(const_cast<char*>(name));
    matfiles::AmatMatrix m[3]{};
    matfiles::amatSetMatrix("nx", 1, 1, matfiles::integerMatrix, &nx, &m[0]);
    matfiles::amatSetMatrix("xuyName", names, longest, matfiles::charMatrix,
                            names > 0 ? nameRows.data() : nullptr, &m[1]);
    matfiles::amatSetMatrix("ABCD", rows, cols, matfiles::doubleMatrix,
                            rows > 0 && cols > 0 ? const_cast<double*>(system.ABCD.data()) : nullptr, &m[2]);
    const matfiles::AmatWriteItem items[3] = {
        {&m[0], 0, nullptr, "\n#  Number of states"},
        {&m[1], 0, nullptr, "\n#  Names of states, inputs and outputs"},
        {&m[2], 0, nullptr, "\n#  Linear system matrix [A B;C D]"},
    };
    return matfiles::amatWriteFileList(path, format, "AlinearSystem", "1.0", description, items, 3) == 0 ? 0 : 1;
}

}  // namespace runfiles
