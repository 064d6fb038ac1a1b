// Curve sampling of two trajectory signals for plotting: stored points when
// they can be handed out directly, otherwise equidistant samples plus both
// one-sided limits at every discontinuity.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "matfiles/atraj.h"
#include "matfiles/atraj_impl.h"

namespace matfiles {

namespace {

using detail::atrajSetMessage;

// A null pointer must not reach %s in a message.
const char* safeName(const char* name) { return name != nullptr ? name : ""; }

// Returns the failure code so that callers can report and return in one statement.
int notContained(const char* name) {
    atrajSetMessage("Signal \"%.400s\" is not contained in trajectory.\n", safeName(name));
    return kAtrajSampleFailed;
}

// One signal's dataInfo row, decoded. The abscissa is column 1 of whichever matrix is used and has
// no sign, whatever k says; for other signals a k of -4 means column 4, negated.
struct SignalInfo {
    int j = 0;  // data matrix (1-based); 0: the abscissa signal
    int k = 0;  // signed column
    int interpolation = 0;
    bool abscissa() const { return j == 0; }
    int column() const { return abscissa() ? 1 : detail::atrajColumnOf(k); }
    bool negative() const { return !abscissa() && k < 0; }
};

// The index must be checked before: outside dataInfo all entries read as 0, which looks like the
// abscissa.
SignalInfo infoOf(const Atrajectory& traj, int index) {
    return SignalInfo{detail::atrajInfo(traj, index, 1), detail::atrajInfo(traj, index, 2),
                      detail::atrajInfo(traj, index, 3)};
}

// Owned output arrays until they are handed to the caller.
template <typename T>
struct Arrays {
    std::unique_ptr<T[]> x;
    std::unique_ptr<T[]> y;
    // Asks for at least one element, so that a result without points still has real arrays. If one
    // allocation fails, the other array is released with the object.
    bool allocate(std::size_t n) {
        x.reset(new (std::nothrow) T[n > 0 ? n : 1]);
        y.reset(new (std::nothrow) T[n > 0 ? n : 1]);
        if (x == nullptr || y == nullptr) {
            atrajSetMessage("Not possible to allocate enough storage for a trajectory:\n%.400s\n",
                            std::strerror(ENOMEM));
            return false;
        }
        return true;
    }
    // The arrays come from new[], so the caller releases them with delete[]. The code returned
    // tells it that they are copies and not views.
    int handOut(T** ox, T** oy) {
        *ox = x.release();
        *oy = y.release();
        return kAtrajSampleCopies;
    }
};

// Row and column are not checked here; direct has done that. Any other matrix type gives false and
// leaves out unchanged.
template <typename T>
bool columnElement(const AmatMatrix& d, int row, int column, T& out) {
    const std::size_t at = static_cast<std::size_t>(column - 1) * d.nrow + row;
    switch (d.type) {
        case realMatrix: out = static_cast<T>(static_cast<const float*>(d.data)[at]); return true;
        case doubleMatrix: out = static_cast<T>(static_cast<const double*>(d.data)[at]); return true;
        case realRowMatrix:
            out = static_cast<T>(static_cast<const float* const*>(d.data)[row][column - 1]);
            return true;
        case doubleRowMatrix:
            out = static_cast<T>(static_cast<const double* const*>(d.data)[row][column - 1]);
            return true;
        default: return false;
    }
}

// The stored points of one data matrix: pointers into it when its element
// type is T's column type and no sign is applied (0), else copies (1).
template <typename T>
int direct(Atrajectory& traj, const SignalInfo& sx, const SignalInfo& sy, int* count, T** ox, T** oy) {
    constexpr int handType = sizeof(T) == sizeof(float) ? realMatrix : doubleMatrix;
    // The abscissa has no matrix of its own, so the other signal decides: entries 0 and 2 use
    // data_2. If both are the abscissa, the last matrix is taken.
    int j = sx.abscissa() ? sy.j : sx.j;
    if (j == 0) j = traj.nData;
    if (j < 1 || j > traj.nData) {
        atrajSetMessage("Wrong argument traj->info (data matrix index (= %d) is out of range 1..%d).\n", j,
                        traj.nData);
        return kAtrajSampleFailed;
    }
    const AmatMatrix& d = traj.data[static_cast<std::size_t>(j - 1)];
    // The float family refuses double data instead of narrowing it; the double family takes both.
    const bool accepted = sizeof(T) == sizeof(float)
                              ? (d.type == realMatrix || d.type == realRowMatrix)
                              : (d.type == realMatrix || d.type == doubleMatrix ||
                                 d.type == realRowMatrix || d.type == doubleRowMatrix);
    if (!accepted) {
        atrajSetMessage("Trajectory data has not real or double precision type\n(data_%d.type = \"%.400s\").\n",
                        j, amatTypeName(d.type));
        return kAtrajSampleFailed;
    }
    for (const SignalInfo* s : {&sx, &sy}) {
        if (s->column() < 1 || s->column() > d.ncol) {
            atrajSetMessage(
                "Wrong argument traj->info (column (= %d) is out of range 1..%d of matrix \"data_%d\").\n",
                s->column(), d.ncol, j);
            return kAtrajSampleFailed;
        }
    }
    // A matrix without data counts as empty, whatever its row count says.
    const int n = d.data != nullptr ? d.nrow : 0;
    *count = n;
    // Column-wise storage keeps a column in one piece, so column 3 of 100 rows starts at element
    // 200 and can be handed out as it is. Such pointers belong to the trajectory: the caller must
    // not free them, and they end when its data is released. Row-wise data, another element type
    // or a negative sign needs the copies below.
    if (d.type == handType && !sx.negative() && !sy.negative()) {
        const T* base = static_cast<const T*>(d.data);
        *ox = n > 0 ? const_cast<T*>(base) + static_cast<std::size_t>(sx.column() - 1) * n : nullptr;
        *oy = n > 0 ? const_cast<T*>(base) + static_cast<std::size_t>(sy.column() - 1) * n : nullptr;
        return kAtrajSampleViews;
    }
    Arrays<T> out;
    if (!out.allocate(static_cast<std::size_t>(n))) return kAtrajSampleFailed;
    for (int r = 0; r < n; ++r) {
        T vx{};
        T vy{};
        // The result can be ignored, because the accepted types are ones that columnElement knows.
        columnElement(d, r, sx.column(), vx);
        columnElement(d, r, sy.column(), vy);
        out.x[static_cast<std::size_t>(r)] = sx.negative() ? -vx : vx;
        out.y[static_cast<std::size_t>(r)] = sy.negative() ? -vy : vy;
    }
    return out.handOut(ox, oy);
}

double firstOf(const Atrajectory& traj, int j) { return atrajElement(&traj, j - 1, 0, 0); }

double lastOf(const Atrajectory& traj, int j) {
    const AmatMatrix& d = traj.data[static_cast<std::size_t>(j - 1)];
    return atrajElement(&traj, j - 1, d.nrow - 1, 0);
}

// Tells which output array takes the sample positions themselves; the other is filled by
// evaluation. With kBoth both are evaluated.
enum class Role { kBoth, kXAbscissa, kYAbscissa };

// The sampling range from u to t and the signals to evaluate. The names are borrowed from the
// caller, and just the first nNames are set.
struct Plan {
    Role role = Role::kBoth;
    double u = 0.0;
    double t = 0.0;
    std::array<const char*, 2> names{};
    int nNames = 0;
};

// The range and the signals to set up; 2 with a message on failure.
int plan(const Atrajectory& traj, const char* xName, const SignalInfo& sx, const char* yName,
         const SignalInfo& sy, double span, Plan& p) {
    // The abscissa is tied to the last matrix, so that it has a range as well.
    auto matrixOf = [&](const SignalInfo& s) { return s.abscissa() ? traj.nData : s.j; };
    const int jx = matrixOf(sx);
    const int jy = matrixOf(sy);
    for (const int j : {jx, jy}) {
        if (j < 1 || j > traj.nData) {
            atrajSetMessage("Wrong argument traj->info (data matrix index (= %d) is out of range 1..%d).\n", j,
                            traj.nData);
            return kAtrajSampleFailed;
        }
    }
    if (!sx.abscissa() && !sy.abscissa()) {
        p.role = Role::kBoth;
        // The range covers both matrices: 0..10 and 2..12 give 0..12.
        p.u = std::min(firstOf(traj, jx), firstOf(traj, jy));
        p.t = std::max(lastOf(traj, jx), lastOf(traj, jy));
        p.names = {xName, yName};
        p.nNames = 2;
    } else if (sx.abscissa()) {
        p.role = Role::kXAbscissa;
        p.u = firstOf(traj, jy);
        p.t = lastOf(traj, jy);
        p.names = {yName, nullptr};
        p.nNames = 1;
    } else {
        p.role = Role::kYAbscissa;
        p.u = firstOf(traj, jx);
        p.t = lastOf(traj, jx);
        p.names = {xName, nullptr};
        p.nNames = 1;
    }
    if (span > 0.0) {
        // A span is measured back from the end of data_2, even for signals in data_1.
        if (traj.nData == 2 && traj.data[1].nrow > 0) p.t = lastOf(traj, 2);
        // The span shortens the range but does not extend it. For 0..100 a span of 20 gives
        // 80..100, and a span of 200 leaves 0..100.
        if (span < p.t - p.u) p.u = p.t - span;
    }
    return kAtrajOk;
}

// Sets up the evaluation for the plan and sizes the arrays; 2 on failure.
template <typename T>
int setUp(Atrajectory& traj, const Plan& p, Arrays<T>& out, std::size_t& capacity) {
    const int rc = atrajEvalInit(&traj, p.names.data(), p.nNames, p.u);
    if (rc == 1) {
        for (int i = 0; i < p.nNames; ++i) {
            // A signal without a record is one the set-up did not find; this lets the message name
            // it.
            if (traj.eval->signals[static_cast<std::size_t>(i)].record == nullptr) {
                return notContained(p.names[static_cast<std::size_t>(i)]);
            }
        }
        return kAtrajSampleFailed;
    }
    if (rc != 0) return kAtrajSampleFailed;
    const AtrajEval& ev = *traj.eval;
    int jumps = 0;
    const AtrajAbscissa* first = ev.signals[0].record;
    // Jumps are counted on a copy, so the record set up for the evaluation stays at the start of
    // the range for sampleLoop.
    AtrajAbscissa copy = *first;
    jumps += atrajCountJumps(&copy);
    // Two signals that share a record also share its jumps, which must not be counted twice.
    if (p.nNames == 2 && ev.signals[1].record != first) {
        copy = *ev.signals[1].record;
        jumps += atrajCountJumps(&copy);
    }
    // Room for the grid and for two points per jump, one for each side: 500 samples and 3 jumps
    // give 506.
    capacity = static_cast<std::size_t>(std::max(traj.nSamples, 2)) + 2 * static_cast<std::size_t>(jumps);
    return out.allocate(capacity) ? kAtrajOk : kAtrajSampleFailed;
}

// The sampling loop in the arithmetic T; eval(a, values) evaluates the set-up
// signals at a and returns 0.
template <typename T, class Eval>
int sampleLoop(Atrajectory& traj, const Plan& p, Arrays<T>& out, std::size_t capacity, Eval&& eval,
               int* count) {
    const T u = static_cast<T>(p.u);
    const T t = static_cast<T>(p.t);
    // At least 2 points, or the step would divide by zero.
    const int gridPoints = std::max(traj.nSamples, 2);
    const T delta = (t - u) / static_cast<T>(gridPoints - 1);
    const T tEnd = detail::atrajDown(t);
    std::size_t n = 0;
    int g = 0;
    T a = u;

    // Adds one point. Returns -1 when the evaluation fails, 1 when this point filled the arrays
    // and 0 otherwise. The callers stop at 1, so n does not pass the capacity.
    auto store = [&](T at) -> int {
        // Room for two values; with one signal set up just the first is used.
        T values[2] = {T(0), T(0)};
        if (eval(at, values) != 0) return -1;
        switch (p.role) {
            case Role::kBoth:
                out.x[n] = values[0];
                out.y[n] = values[1];
                break;
            case Role::kXAbscissa:
                out.x[n] = at;
                out.y[n] = values[0];
                break;
            case Role::kYAbscissa:
                out.x[n] = values[0];
                out.y[n] = at;
                break;
        }
        ++n;
        return n >= capacity ? 1 : 0;
    };
    auto nextGrid = [&] {
        ++g;
        // Computed from the index, not by adding up delta, so rounding errors do not build up.
        // Behind the last grid point, infinity keeps the inner loop from running while the
        // remaining jumps are handled.
        a = g < gridPoints ? u + static_cast<T>(g) * delta : std::numeric_limits<T>::infinity();
    };

    // A range of one point (single-row data) is that point; stepping through
    // it would never advance.
    if (!(t > u)) {
        if (store(u) < 0) return kAtrajSampleFailed;
        *count = static_cast<int>(n);
        return kAtrajOk;
    }
    // One pass per stretch between jumps: the grid points before v, then v from the left, then the
    // step over the jump and v from the right. A range 0..8 with 5 grid points and a jump at 4
    // gives 0, 2, 4, 4, 6, 8.
    for (;;) {
        int found = 0;
        const double jump = atrajNextJump(&traj, &found);
        // Without a further discontinuity the curve ends at the range's end.
        const T v = found != 0 ? static_cast<T>(jump) : t;
        // Slightly below v, so that a grid point that falls on v is not stored in addition to v
        // itself. The maximum with u keeps the first grid point in when a jump lies at the start.
        const T w = std::max(u, detail::atrajDown(v));
        int rc = 0;
        while (a <= w && rc == 0) {
            rc = store(a);
            nextGrid();
        }
        if (rc < 0) return kAtrajSampleFailed;
        if (rc > 0) break;
        rc = store(v);
        if (rc < 0) return kAtrajSampleFailed;
        // Ends when the arrays are full, when v has reached the end of the range within the
        // tolerance, or when no jump was left.
        if (rc > 0 || v >= std::max(u, tEnd) || found == 0) break;
        if (n + 1 >= capacity) break;
        // Must stand between the two stores: it moves the evaluation past the jump, so the same v
        // then gives the limit from the right.
        atrajUpdateNextJump(&traj);
        rc = store(v);
        if (rc < 0) return kAtrajSampleFailed;
        if (rc > 0) break;
        const T past = detail::atrajUp(v);
        // Skips the grid point that coincides with the jump, as v has just been stored for both
        // sides.
        if (a <= past) nextGrid();
    }
    *count = static_cast<int>(n);
    return kAtrajOk;
}

// Called before any output is written, so a missing output pointer leaves the others untouched.
bool checkArgs(const Atrajectory* traj, const void* count, const void* x, const void* y) {
    if (traj == nullptr || count == nullptr || x == nullptr || y == nullptr) {
        atrajNullPointerMessage();
        return false;
    }
    return true;
}

// y over the first signal (the abscissa) with the family's sampler.
template <typename T, class Sampler>
int overAbscissa(Atrajectory* traj, const char* yName, int* count, T** x, T** y, Sampler sampler) {
    if (!checkArgs(traj, count, x, y)) return kAtrajSampleFailed;
    // Without signals there is no first name to pass on.
    if (atrajSignalCount(traj) <= 0) {
        atrajSetMessage("Trajectory has no signals and is empty.\n");
        return kAtrajSampleFailed;
    }
    return sampler(traj, atrajSignalName(traj, 0), yName, count, x, y);
}

}  // namespace

// The index selects the dataInfo entry, while the evaluation looks the signal up by its name, so
// both must mean the same signal. A result of kAtrajSampleViews points into the trajectory;
// kAtrajSampleCopies gives arrays that the caller must release.
int atrajSampleSpan(Atrajectory* traj, const char* xName, int xIndex, const char* yName, int yIndex,
                    int* count, double** x, double** y, double span) {
    if (!checkArgs(traj, count, x, y)) return kAtrajSampleFailed;
    // The row counts of names and dataInfo may differ; the smaller one keeps the index valid in
    // both.
    const int nSignals = std::min(traj->names.nrow, traj->dataInfo.nrow);
    if (xIndex < 0 || xIndex >= nSignals) return notContained(xName);
    if (yIndex < 0 || yIndex >= nSignals) return notContained(yName);
    const SignalInfo sx = infoOf(*traj, xIndex);
    const SignalInfo sy = infoOf(*traj, yIndex);
    // Stored points are enough when the curve is linear between them and both signals share their
    // rows: the same matrix, or one of them the abscissa. A positive span goes through sampling in
    // any case.
    if (span <= 0.0 && ((sx.abscissa() && sy.interpolation == 0) || (sy.abscissa() && sx.interpolation == 0) ||
                        (sx.j == sy.j && sx.interpolation == 0 && sy.interpolation == 0))) {
        return direct<double>(*traj, sx, sy, count, x, y);
    }
    Plan p;
    if (plan(*traj, xName, sx, yName, sy, span, p) != 0) return kAtrajSampleFailed;
    Arrays<double> out;
    std::size_t capacity = 0;
    if (setUp(*traj, p, out, capacity) != 0) return kAtrajSampleFailed;
    auto eval = [traj](double at, double* values) { return detail::atrajEvalByType(*traj, at, values); };
    if (sampleLoop<double>(*traj, p, out, capacity, eval, count) != 0) return kAtrajSampleFailed;
    return out.handOut(x, y);
}

// A span of 0 stands for the whole range.
int atrajSampleIndex(Atrajectory* traj, const char* xName, int xIndex, const char* yName, int yIndex,
                     int* count, double** x, double** y) {
    return atrajSampleSpan(traj, xName, xIndex, yName, yIndex, count, x, y, 0.0);
}

// A null or unknown name becomes an index that the range check of atrajSampleSpan reports as not
// contained.
int atrajSampleD(Atrajectory* traj, const char* xName, const char* yName, int* count, double** x,
                 double** y) {
    if (!checkArgs(traj, count, x, y)) return kAtrajSampleFailed;
    const int xIndex = xName != nullptr ? amatFindName(&traj->names, xName) : -1;
    const int yIndex = yName != nullptr ? amatFindName(&traj->names, yName) : -1;
    return atrajSampleSpan(traj, xName, xIndex, yName, yIndex, count, x, y, 0.0);
}

int atrajSampleAbscissaD(Atrajectory* traj, const char* yName, int* count, double** x, double** y) {
    return overAbscissa(traj, yName, count, x, y, atrajSampleD);
}

// Follows the steps of atrajSampleSpan in float arithmetic, without a span.
int atrajSampleR(Atrajectory* traj, const char* xName, const char* yName, int* count, float** x,
                 float** y) {
    if (!checkArgs(traj, count, x, y)) return kAtrajSampleFailed;
    const int xIndex = xName != nullptr ? amatFindName(&traj->names, xName) : -1;
    const int yIndex = yName != nullptr ? amatFindName(&traj->names, yName) : -1;
    const int nSignals = std::min(traj->names.nrow, traj->dataInfo.nrow);
    if (xIndex < 0 || xIndex >= nSignals) return notContained(xName);
    if (yIndex < 0 || yIndex >= nSignals) return notContained(yName);
    const SignalInfo sx = infoOf(*traj, xIndex);
    const SignalInfo sy = infoOf(*traj, yIndex);
    // With y as the abscissa and x from a data matrix the curve is sampled here, whereas the
    // double version can hand out the stored points.
    if ((sx.abscissa() && sy.interpolation == 0) ||
        (sx.j == sy.j && sx.interpolation == 0 && sy.interpolation == 0)) {
        return direct<float>(*traj, sx, sy, count, x, y);
    }
    Plan p;
    if (plan(*traj, xName, sx, yName, sy, 0.0, p) != 0) return kAtrajSampleFailed;
    Arrays<float> out;
    std::size_t capacity = 0;
    if (setUp(*traj, p, out, capacity) != 0) return kAtrajSampleFailed;
    auto eval = [traj](float at, float* values) { return atrajEvalRfloat(traj, at, values); };
    if (sampleLoop<float>(*traj, p, out, capacity, eval, count) != 0) return kAtrajSampleFailed;
    return out.handOut(x, y);
}

int atrajSampleAbscissaR(Atrajectory* traj, const char* yName, int* count, float** x, float** y) {
    return overAbscissa(traj, yName, count, x, y, atrajSampleR);
}

}  // namespace matfiles
