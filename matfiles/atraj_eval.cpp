// Trajectory evaluation: incremental location of the current interval per data
// matrix, segments cut at pairs of equal abscissa values, linear and convex
// Hermite spline interpolation, constant or linear extrapolation.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "matfiles/atraj.h"
#include "matfiles/atraj_impl.h"

namespace matfiles {

namespace {

using detail::atrajEps;
using detail::atrajUp;

// Views of an abscissa column; Value is the arithmetic of the comparisons.
struct ColumnR {
    using Value = float;
    // The float view keeps Value = float, so x is narrowed before it is compared with this column.
    // The double view below compares without narrowing.
    const float* p;
    Value operator[](int i) const { return p[i]; }
};
struct ColumnD {
    using Value = double;
    const double* p;
    Value operator[](int i) const { return p[i]; }
};
// realRowMatrix abscissas are widened and compared in double precision.
struct RowsR {
    using Value = double;
    const float* const* p;
    Value operator[](int i) const { return p[i][0]; }
};
struct RowsD {
    using Value = double;
    const double* const* p;
    Value operator[](int i) const { return p[i][0]; }
};

// Calls f with the view that fits the record's type; false for another type.
template <class F>
bool withAbscissa(const AtrajAbscissa& r, F&& f) {
    // The casts rely on type describing what abscissa really points at. A further type needs a
    // view above, a case here and an entry in evaluableType.
    switch (r.type) {
        case realMatrix:
            f(ColumnR{static_cast<const float*>(r.abscissa)});
            return true;
        case doubleMatrix:
            f(ColumnD{static_cast<const double*>(r.abscissa)});
            return true;
        case realRowMatrix:
            f(RowsR{static_cast<const float* const*>(r.abscissa)});
            return true;
        case doubleRowMatrix:
            f(RowsD{static_cast<const double* const*>(r.abscissa)});
            return true;
        default:
            return false;
    }
}

// Searches forward from cur, so a caller that may need an earlier row has to lower cur first. The
// scan stops at the first row above atrajUp(x) and takes the row before it. With t = 0, 1, 1, 2,
// cur = 0 and x = 1 it stops at row 3 and gives row 2, the later row of the equal pair. The result
// is also stored in cur.
template <class A>
int findInterval(AtrajAbscissa& r, const A& t, typename A::Value x) {
    const auto limit = atrajUp(x);
    const int from = std::max(r.cur, 0);
    int i = from;
    while (i < r.nrow && !(t[i] > limit)) ++i;
    // Running off the end gives the last row. If the scan made no step, x lies before the starting
    // row and that row is kept instead of the one before it.
    const int f = i >= r.nrow ? r.nrow - 1 : (i > from ? i - 1 : from);
    r.cur = f;
    return f;
}

// Sets segEnd to the first row of the next pair that does not rise, looking from cur and not from
// segStart. A falling abscissa counts as a pair too. With t = 0, 1, 1, 2 and cur = 0 the pair is
// rows 1 and 2, so segEnd = 1 and jumpValue = 1.
template <class A>
void findNextJump(AtrajAbscissa& r, const A& t) {
    for (int i = std::max(r.cur + 1, 1); i < r.nrow; ++i) {
        if (atrajUp(t[i - 1]) >= t[i]) {
            r.segEnd = i - 1;
            r.jumpValue = t[i - 1];
            r.jumpFound = 1;
            return;
        }
    }
    // Without a further pair the segment runs to the last row, and jumpValue holds the end
    // abscissa. jumpFound = 0 tells the two meanings of jumpValue apart, which combine depends on.
    r.segEnd = r.nrow - 1;
    r.jumpValue = r.nrow > 0 ? static_cast<double>(t[r.nrow - 1]) : 0.0;
    r.jumpFound = 0;
}

// Moves segStart to the last row before the abscissa rises again, so a run of equal values is
// passed as a whole. With t = 0, 1, 1, 2 and segStart = 1 the rise is from row 2 to row 3, so
// segStart and cur become 2. If the row at segStart already rises, nothing moves.
template <class A>
void skipJump(AtrajAbscissa& r, const A& t) {
    const int start = std::max(r.segStart, 0);
    for (int i = start + 1; i < r.nrow; ++i) {
        if (t[i] > atrajUp(t[i - 1])) {
            r.segStart = i - 1;
            r.cur = r.segStart;
            return;
        }
    }
    // No further rise: the segment is empty.
    r.segStart = std::max(start + 1, r.nrow);
    // segStart is now at least nrow, while findNextJump sets segEnd to nrow - 1 from here. The
    // order segEnd < segStart is the mark of an empty segment that locate, evalSignal and
    // atrajEvalRepoint test for.
    r.cur = r.segStart;
}

// Moves cur within segStart..segEnd in either direction, starting at the previous position, so
// nearby successive x values cost few steps. It does not cross a pair of equal abscissas; changing
// the segment is left to atrajUpdateNextJump.
template <class A>
void locate(AtrajAbscissa& r, const A& t, typename A::Value x) {
    if (r.segEnd < r.segStart) return;
    // The segment may have changed since cur was set, so cur is brought back inside before it is
    // used as an index.
    r.cur = std::clamp(r.cur, r.segStart, r.segEnd);
    if (x < t[r.cur]) {
        int j = r.cur - 1;
        while (j >= r.segStart && !(t[j] <= x)) --j;
        // For x before the segment, cur stays on its first row, and evalSignal decides between
        // holding and extrapolating.
        r.cur = j >= r.segStart ? j : r.segStart;
    } else {
        // An x equal to a later row stops the scan there and gives the interval ending at that
        // row. The negated comparison lets a NaN run through to segEnd, so the loop still ends.
        int j = r.cur + 1;
        while (j <= r.segEnd && !(t[j] >= x)) ++j;
        r.cur = j <= r.segEnd ? j - 1 : r.segEnd;
    }
}

// Merges the records into one event for the whole state. The nearest jump of the records that have
// one ahead wins: records with jumps at 5 and 3 give nextJump = 3. Only when none has a jump ahead
// are the end abscissas used, with jumpFound = 0.
void combine(AtrajEval& ev) {
    bool found = false;
    double nearest = 0.0;
    double largest = 0.0;
    for (int k = 0; k < ev.usedCount; ++k) {
        const AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        if (r.jumpFound != 0) {
            if (!found || r.jumpValue < nearest) nearest = r.jumpValue;
            found = true;
        } else if (r.jumpValue > largest) {
            largest = r.jumpValue;
        }
    }
    ev.jumpFound = found ? 1 : 0;
    ev.nextJump = found ? nearest : largest;
}

// Locates every record in use with the view V of its abscissa.
template <class V>
void locateAll(AtrajEval* ev, typename V::Value x) {
    // Every record is read through the same view V, which is possible because atrajEvalInit
    // accepts only data matrices of one common type.
    if (ev == nullptr) return;
    for (int k = 0; k < ev->usedCount; ++k) {
        AtrajAbscissa& r = ev->records[static_cast<std::size_t>(k)];
        if (r.abscissa == nullptr) continue;
        using P = decltype(V::p);
        locate(r, V{static_cast<P>(r.abscissa)}, x);
    }
}

// --- Kernels -----------------------------------------------------------------

template <typename T>
T linearKernel(T t0, T t1, T y0, T y1, T x) {
    // The straight line through both points, also used outside t0..t1 for extrapolation. Points
    // (1, 10) and (3, 20) give 1 * 10 / 2 + 10 = 15 at x = 2. For abscissas closer than eps the
    // division is avoided and y1 is returned.
    constexpr T eps = atrajEps<T>();
    const T dt = t1 - t0;
    if (-eps <= dt && dt <= eps) return y1;
    return (x - t0) * (y1 - y0) / dt + y0;
}

// Coefficients of P_a (powers 0..a of s*s) and Q_a = dP_a/ds / s, a = 1..4.
constexpr double kSplineP[4][5] = {{0.5, -0.5, 0, 0, 0},
                                   {0.625, -0.75, 0.125, 0, 0},
                                   {0.6875, -0.9375, 0.3125, -0.0625, 0},
                                   {0.7265625, -1.09375, 0.546875, -0.21875, 0.0390625}};
// Each row of kSplineP sums to 0 and each row of kSplineQ to -1. With s = -1 or 1 the arc
// therefore ends exactly on its end points, and its direction there is that of the polygon leg, so
// neighbouring arcs join smoothly. A changed coefficient must keep both sums and the relation
// between the two tables.
constexpr double kSplineQ[4][4] = {{-1, 0, 0, 0},
                                   {-1.5, 0.5, 0, 0},
                                   {-1.875, 1.25, -0.375, 0},
                                   {-2.1875, 2.1875, -1.3125, 0.3125}};
// Indexed by order - 1. It scales the vertex offset e in the test that picks the first Newton
// start in splineKernel.
constexpr double kSplineStart[4] = {0.625, 0.6875, 0.7265625, -1.0};
// Bounds the iteration, so a start that does not converge ends in failure and not in an endless
// loop.
constexpr int kNewtonSteps = 49;

// Evaluates n coefficients, lowest power first, from the highest down; n must be at least 1.
template <typename T>
T horner(const double* c, int n, T u) {
    T r = static_cast<T>(c[n - 1]);
    for (int k = n - 2; k >= 0; --k) r = r * u + static_cast<T>(c[k]);
    return r;
}

template <typename T>
struct SplineArc {
    // One arc in the parameter s, with X(s) = l + s * h + P(s * s) * e. l is the middle between
    // the arc's ends, h half its width and e the offset of the polygon vertex from l. p and q
    // point at the table rows for order a, and x is the abscissa to solve for.
    const double* p;
    const double* q;
    int a;
    T l, h, e, x;
};

// Newton on X(s) = x from s; true with the converged s.
template <typename T>
bool splineNewton(const SplineArc<T>& arc, T& s) {
    constexpr T eps = atrajEps<T>();
    for (int it = 0; it < kNewtonSteps; ++it) {
        const T u = s * s;
        // The numerator is x - X(s) and the denominator dX/ds. Since Q is dP/ds divided by s, the
        // factor s comes back in here.
        const T ds = (arc.x - arc.l - s * arc.h - horner(arc.p, arc.a + 1, u) * arc.e) /
                     (arc.h + s * horner(arc.q, arc.a, u) * arc.e);
        s = s + ds;
        // A NaN step fails this comparison, so such a run uses up its steps and reports failure.
        if (std::abs(ds) <= eps) return true;
    }
    return false;
}

template <typename T>
T splineKernel(const T* t, const T* y, int n, T x, int a, int c) {
    // Rounds the polygon through the n points: each arc belongs to one inner vertex and runs
    // between the midpoints of the two legs beside it, or to the end point on an outer leg. c is
    // the interval holding x, counted from t[0]. The curve passes through the first and last
    // point, but in general not through the inner ones.
    if (n <= 0) return T(0);
    if (n == 1) return y[0];
    // Two points have no inner vertex, so there is nothing to round.
    if (n <= 2) return linearKernel(t[0], t[1], y[0], y[1], x);
    c = std::clamp(c, 0, n - 2);
    if (a < 1 || a > 4) return linearKernel(t[c], t[c + 1], y[c], y[c + 1], x);

    // b is the leg left of the vertex, so the vertex is point b + 1. With c = 0 the arc starts at
    // the first point itself and covers the whole first leg.
    int b = 0;
    T lt = t[0];
    T ly = y[0];
    if (c > 0) {
        const T m = (t[c] + t[c + 1]) / 2;
        // The midpoint of leg c separates two arcs: from there on vertex c + 1 applies, before it
        // vertex c. The last leg has no vertex after it and so stays with the arc before.
        if (x >= m && c + 2 < n) {
            b = c;
            lt = m;
            ly = (y[c] + y[c + 1]) / 2;
        } else {
            b = c - 1;
            if (b > 0) {
                lt = (t[b] + t[b + 1]) / 2;
                ly = (y[b] + y[b + 1]) / 2;
            }
        }
    }
    const T vt = t[b + 1];
    const T vy = y[b + 1];
    T rt = t[n - 1];
    T ry = y[n - 1];
    // For t = 0, 1, 2, 3 with x = 1.2 and c = 1, x lies below 1.5, so b = 0, the vertex is t = 1
    // and the arc runs from 0 to (1 + 2) / 2 = 1.5. This gives l = 0.75, h = 0.75 and e = 0.25.
    if (b + 2 < n - 1) {
        rt = (t[b + 1] + t[b + 2]) / 2;
        ry = (y[b + 1] + y[b + 2]) / 2;
    }

    const T l = (lt + rt) / 2;
    const T h = rt - l;
    const T e = vt - l;
    const T ym = (ly + ry) / 2;
    const SplineArc<T> arc{kSplineP[a - 1], kSplineQ[a - 1], a, l, h, e, x};

    const T signE = e > 0 ? T(1) : (e < 0 ? T(-1) : T(0));
    // Of the two ends, edge is the one where dX/ds equals h + |e|, so the first Newton step from
    // there does not divide by a small slope.
    const T edge = e < 0 ? T(1) : T(-1);
    // Newton starts either in the middle, s = 0, or at edge. With l = 0.75, e = 0.25, order 1 and
    // x = 1.2, the test is 0.45 >= 0.25 * 0.625, so it starts at 0. For e = 0 both sides are 0 and
    // the middle is chosen.
    const T first = signE * (x - l) >= e * static_cast<T>(kSplineStart[a - 1]) ? T(0) : edge;
    // The arc is the part s in [-1, 1]; a root outside it lies on the
    // polynomial's continuation and would overshoot the polygon.
    constexpr T limit = T(1) + atrajEps<T>();
    // The second pass uses whichever start the first did not, so a diverging run or a root outside
    // the arc gets one more try.
    for (const T start : {first, first == T(0) ? edge : T(0)}) {
        T s = start;
        if (splineNewton(arc, s) && std::abs(s) <= limit) {
            // The ordinate uses the same s and the same P as X(s), with the ordinates of the arc's
            // ends and vertex in place of the abscissas.
            return ym + s * (ry - ym) + horner(arc.p, a + 1, s * s) * (vy - ym);
        }
    }
    // If neither start gave a root on the arc, the value comes from the straight leg c, so the
    // result stays on the polygon.
    return linearKernel(t[c], t[c + 1], y[c], y[c + 1], x);
}

// --- One signal ----------------------------------------------------------------

// Values of one signal and its abscissas in the kernel arithmetic K.
template <typename K, class TA, class YA>
K evalSignal(const AtrajAbscissa& r, const TA& t, const YA& y, K x, const AtrajEvalSignal& s,
             bool spline, const K* tp, const K* yp, bool& unknown) {
    // Evaluates within the segment segStart..segEnd and expects cur to have been located for this
    // x. Outside the segment the value is held, or extended as a straight line through the two
    // outermost rows when extrapolation is positive, whatever the interpolation order.
    const int index = r.segStart;
    const int last = r.segEnd;
    // An empty segment has passed the last rise, so the value of the last row is held.
    if (last < index) return y(last);
    if (x < t(index)) {
        if (s.extrapolation <= 0 || index == last) return y(index);
        return linearKernel(t(index), t(index + 1), y(index), y(index + 1), x);
    }
    // The end row itself belongs here. At a jump the value is therefore the one before the jump,
    // until atrajUpdateNextJump moves the segment; then the same x gives the value after it.
    if (x >= t(last)) {
        if (s.extrapolation <= 0 || index == last) return y(last);
        return linearKernel(t(last - 1), t(last), y(last - 1), y(last), x);
    }
    if (index == last) return y(last);  // only an unordered x (NaN) gets here
    // cur may be the last row, which starts no interval, so it is limited to last - 1 to keep c +
    // 1 inside the segment.
    const int c = std::clamp(r.cur, index, last - 1);
    // Row data passes spline = false and is interpolated linearly for orders 1 to 4 as well, since
    // splineKernel needs contiguous columns.
    if (s.interpolation == 0 || (!spline && s.interpolation >= 1 && s.interpolation <= 4)) {
        return linearKernel(t(c), t(c + 1), y(c), y(c + 1), x);
    }
    if (s.interpolation >= 1 && s.interpolation <= 4) {
        // The kernel sees only the segment's rows, and c is counted from its first row. No arc can
        // thus reach across a pair of equal abscissas.
        return splineKernel(tp + index, yp + index, last - index + 1, x, s.interpolation, c - index);
    }
    // Reached only for x strictly inside a segment, so an unknown interpolation type goes
    // unreported while values are held or extrapolated.
    unknown = true;
    return K(0);
}

// Reports a missing trajectory, state or result array through the null-pointer message; the
// evaluation calls then fail without writing to y.
bool checkState(const Atrajectory* traj, const void* y) {
    if (traj == nullptr || traj->eval == nullptr || y == nullptr) {
        atrajNullPointerMessage();
        return false;
    }
    return true;
}

// The message names the first signal, because the type is common to all. y must have room for
// signalCount values, which are all set to 0.
template <typename V>
int typeFailure(const AtrajEval& ev, V* y, const char* typeName) {
    const char* name = ev.signals.empty() || ev.signals[0].name == nullptr ? "" : ev.signals[0].name;
    detail::atrajSetMessage("Signal \"%.400s\" has not type \"%s\".\n", name, typeName);
    std::fill(y, y + ev.signalCount, V(0));
    return kAtrajFailed;
}

template <typename V>
int interpolationFailure(const AtrajEval& ev, const AtrajEvalSignal& s, V* y) {
    detail::atrajSetMessage("Interpolation type = %d of signal \"%.400s\" is unknown.\n",
                            s.interpolation, s.name != nullptr ? s.name : "");
    // Signals before this one may already have been written; clearing the whole array keeps a
    // failed call from leaving a mix of results.
    std::fill(y, y + ev.signalCount, V(0));
    return kAtrajFailed;
}

// Column data in the arithmetic K (float for realMatrix, double for doubleMatrix).
template <typename K>
int evalColumns(AtrajEval& ev, K x, K* y) {
    for (int i = 0; i < ev.signalCount; ++i) {
        const AtrajEvalSignal& s = ev.signals[static_cast<std::size_t>(i)];
        // A name that atrajEvalInit did not find has no record, and its element of y is left as
        // the caller had it.
        if (s.record == nullptr) continue;
        const K* tp = static_cast<const K*>(s.record->abscissa);
        const K* yp = static_cast<const K*>(s.data);
        bool unknown = false;
        const K v = evalSignal<K>(
            *s.record, [tp](int k) { return tp[k]; }, [yp](int k) { return yp[k]; }, x, s, true, tp,
            yp, unknown);
        if (unknown) return interpolationFailure(ev, s, y);
        y[i] = s.sign == -1 ? -v : v;
    }
    return kAtrajOk;
}

// Row data: Row is float or double, evaluated in its own precision.
template <typename Row>
int evalRows(AtrajEval& ev, double x, double* y) {
    // The interval was located with x in double precision, while the values are computed in Row.
    // The clamp of cur in evalSignal keeps the index valid if the two disagree near a row.
    const Row xk = static_cast<Row>(x);
    for (int i = 0; i < ev.signalCount; ++i) {
        const AtrajEvalSignal& s = ev.signals[static_cast<std::size_t>(i)];
        if (s.record == nullptr) continue;
        const Row* const* rows = static_cast<const Row* const*>(s.data);
        const int col = s.column;
        bool unknown = false;
        const Row v = evalSignal<Row>(
            *s.record, [rows](int k) { return rows[k][0]; }, [rows, col](int k) { return rows[k][col]; },
            xk, s, false, nullptr, nullptr, unknown);
        if (unknown) return interpolationFailure(ev, s, y);
        y[i] = static_cast<double>(s.sign == -1 ? -v : v);
    }
    return kAtrajOk;
}

// --- Set-up --------------------------------------------------------------------

bool evaluableType(int type) {
    // These are the types withAbscissa has a view for; the two lists must stay the same.
    return type == realMatrix || type == doubleMatrix || type == realRowMatrix ||
           type == doubleRowMatrix;
}

// Sizes the state's vectors; false (with the message) when memory is short.
bool allocateState(AtrajEval& ev, std::size_t slots, std::size_t signals, bool scratch) {
    try {
        // Signals will hold pointers into records, so records must not be resized once setupSignal
        // has run. It gets one slot per data matrix, the most that can be in use.
        ev.records.assign(slots, AtrajAbscissa{});
        ev.signals.assign(signals, AtrajEvalSignal{});
        ev.scratch.assign(scratch ? signals : 0, 0.0f);
    } catch (const std::bad_alloc&) {
        const std::size_t bytes = slots * sizeof(AtrajAbscissa) + signals * sizeof(AtrajEvalSignal);
        detail::atrajSetMessage(
            "Not possible to allocate enough storage (= %d bytes) to build\n"
            "internal datastructure for fast evaluation of a trajectory.\n",
            static_cast<int>(std::min<std::size_t>(bytes, 0x7fffffff)));
        return false;
    }
    return true;
}

// Drops the signals but keeps the records' storage. With signalCount = 0 the evaluation calls
// return kAtrajOk and leave y alone, which is also the condition after a failed set-up.
void resetState(AtrajEval& ev) {
    ev.signals.clear();
    ev.scratch.clear();
    for (AtrajAbscissa& r : ev.records) r.recordOf = -1;
    ev.usedCount = 0;
    ev.signalCount = 0;
    ev.jumpFound = 0;
    ev.nextJump = 0.0;
}

// Fills entry i for signal sig; false (message set) on a failure.
bool setupSignal(Atrajectory& traj, AtrajEval& ev, int i, int sig) {
    // A signal needs both a name and an info row, so the shorter table sets the limit.
    const int nSignals = std::min(traj.names.nrow, traj.dataInfo.nrow);
    if (sig < 0 || sig >= nSignals) {
        detail::atrajSetMessage(
            "Wrong argument sigIndex of function atrajEvalInit\n"
            "(sigIndex[%d]=%d is out of range 0..%d).\n",
            i, sig, nSignals - 1);
        return false;
    }
    // The info entry counts data matrices from 1. Signal 0 may have no matrix of its own, and then
    // the last one is used.
    int j = detail::atrajInfo(traj, sig, 1) - 1;
    if (sig == 0 && j < 0) j = traj.nData - 1;
    if (j < 0 || j >= traj.nData) {
        detail::atrajSetMessage(
            "Wrong argument traj->info of function atrajEvalInit\n"
            "(data matrix index (= %d) is out of range 1..%d).\n",
            j + 1, traj.nData);
        return false;
    }
    const AmatMatrix& m = traj.data[static_cast<std::size_t>(j)];
    // This entry carries two things: atrajColumnOf gives the column counted from 1, and a negative
    // entry makes the signal's values change sign.
    const int k = detail::atrajInfo(traj, sig, 2);
    const int column = detail::atrajColumnOf(k) - 1;
    if (column < 0 || column >= m.ncol) {
        detail::atrajSetMessage(
            "Wrong argument traj->info of function atrajEvalInit\n"
            "(column (= %d) is out of range 1..%d).\n",
            detail::atrajColumnOf(k), m.ncol);
        return false;
    }
    const char* name = atrajSignalName(&traj, sig);
    // An empty data matrix has no value to give; it would be read at row -1.
    if (m.nrow <= 0 || m.data == nullptr) {
        detail::atrajSetMessage("Data matrix \"data_%d\" of signal \"%.400s\" has no rows.\n", j + 1,
                                name != nullptr ? name : "");
        return false;
    }
    // The records vector has two uses. Entry j answers through recordOf which record serves matrix
    // j, while the entries below usedCount are the records themselves. If signals ask for matrix 2
    // and then 0, records[2].recordOf = 0 with records[0].dataIndex = 2, and records[0].recordOf =
    // 1 with records[1].dataIndex = 0. Signals of one matrix share its record and are located
    // once.
    AtrajAbscissa& slot = ev.records[static_cast<std::size_t>(j)];
    if (slot.recordOf < 0) {
        AtrajAbscissa& rec = ev.records[static_cast<std::size_t>(ev.usedCount)];
        rec.dataIndex = j;
        slot.recordOf = ev.usedCount;
        ++ev.usedCount;
    }
    AtrajEvalSignal& s = ev.signals[static_cast<std::size_t>(i)];
    s.record = &ev.records[static_cast<std::size_t>(slot.recordOf)];
    s.sign = k < 0 ? -1 : 1;
    s.interpolation = detail::atrajInfo(traj, sig, 3);
    s.extrapolation = detail::atrajInfo(traj, sig, 4);
    s.name = name;
    s.column = column;
    // Column data is stored column after column, so the signal starts at column * nrow: column 2
    // of 100 rows is at offset 200. Row data keeps the row pointers and uses column at each
    // access.
    if (m.type == realMatrix) {
        s.data = static_cast<const float*>(m.data) + static_cast<std::size_t>(column) * m.nrow;
    } else if (m.type == doubleMatrix) {
        s.data = static_cast<const double*>(m.data) + static_cast<std::size_t>(column) * m.nrow;
    } else {
        s.data = m.data;
    }
    return true;
}

// Abscissa, row count and type of every record in use from its data matrix.
void pointRecords(const Atrajectory& traj, AtrajEval& ev) {
    for (int k = 0; k < ev.usedCount; ++k) {
        AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        const AmatMatrix& m = traj.data[static_cast<std::size_t>(r.dataIndex)];
        // The abscissa is column 0, so for column data the start of the matrix is also the start
        // of the abscissa.
        r.abscissa = m.data;
        r.nrow = m.nrow;
        r.type = m.type;
    }
}

// Starts new segments at each record's cur. The order matters: skipJump first leaves a pair that
// begins at cur and updates cur, and findNextJump then searches from that new cur.
void restartRecords(AtrajEval& ev) {
    for (int k = 0; k < ev.usedCount; ++k) {
        AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        r.segStart = r.cur;
        atrajSkipJump(&r);
        atrajFindNextJump(&r);
    }
    combine(ev);
}

}  // namespace

float atrajLinearR(float t0, float t1, float y0, float y1, float x) {
    return linearKernel(t0, t1, y0, y1, x);
}

double atrajLinearD(double t0, double t1, double y0, double y1, double x) {
    return linearKernel(t0, t1, y0, y1, x);
}

// n counts the points of t and y, and c is the interval holding x, which the caller has to find.
// An order outside 1 to 4 gives the straight line.
float atrajSplineR(const float* t, const float* y, int n, float x, int order, int c) {
    if (t == nullptr || y == nullptr) return 0.0f;
    return splineKernel(t, y, n, x, order, c);
}

double atrajSplineD(const double* t, const double* y, int n, double x, int order, int c) {
    if (t == nullptr || y == nullptr) return 0.0;
    return splineKernel(t, y, n, x, order, c);
}

// Gives the row and stores it in cur, or returns -1 for a null record, no rows, no data or a type
// without a view.
int atrajFindInterval(AtrajAbscissa* record, double x) {
    if (record == nullptr) {
        atrajNullPointerMessage();
        return -1;
    }
    int f = -1;
    if (record->nrow <= 0 || record->abscissa == nullptr) return f;
    withAbscissa(*record, [&](const auto& t) {
        using V = typename std::decay_t<decltype(t)>::Value;
        f = findInterval(*record, t, static_cast<V>(x));
    });
    return f;
}

namespace {

// Runs step on a record that has data; a missing record leaves the
// null-pointer text and changes nothing.
template <class Step>
void onRecord(AtrajAbscissa* record, Step&& step) {
    if (record == nullptr) {
        atrajNullPointerMessage();
        return;
    }
    if (record->abscissa == nullptr) return;
    withAbscissa(*record, [&](const auto& t) { step(*record, t); });
}

}  // namespace

void atrajFindNextJump(AtrajAbscissa* record) {
    onRecord(record, [](AtrajAbscissa& r, const auto& t) { findNextJump(r, t); });
}

void atrajSkipJump(AtrajAbscissa* record) {
    onRecord(record, [](AtrajAbscissa& r, const auto& t) { skipJump(r, t); });
}

void atrajLocateR(AtrajEval* eval, float x) { locateAll<ColumnR>(eval, x); }
void atrajLocateD(AtrajEval* eval, double x) { locateAll<ColumnD>(eval, x); }
void atrajLocateRowR(AtrajEval* eval, double x) { locateAll<RowsR>(eval, x); }
void atrajLocateRowD(AtrajEval* eval, double x) { locateAll<RowsD>(eval, x); }

// Counts the runs of abscissas that do not rise. It uses the record's own segment fields as its
// cursor, so the previous position and segment are lost.
int atrajCountJumps(AtrajAbscissa* record) {
    if (record == nullptr) {
        atrajNullPointerMessage();
        return 0;
    }
    if (record->nrow <= 0 || record->abscissa == nullptr || !evaluableType(record->type)) return 0;
    int count = 0;
    record->segStart = 0;
    record->cur = 0;
    // Every pass starts past the previous pair, so the loop ends after at most
    // nrow passes.
    do {
        atrajSkipJump(record);
        const int start = record->segStart;
        atrajFindNextJump(record);
        record->segStart = record->segEnd;
        // A segment starting past row 0 lies behind a run. For t = 0, 1, 1, 2 the passes start at
        // 0 and 2, which counts one jump. A run at the very beginning counts as well, as in 0, 0,
        // 1, where the first pass starts at row 1.
        if (start != 0) ++count;
    } while (record->jumpFound != 0);
    return count;
}

void atrajEvalReset(Atrajectory* traj) {
    if (traj == nullptr || traj->eval == nullptr) return;
    resetState(*traj->eval);
}

void atrajResetNextJump(AtrajEval* eval) {
    if (eval == nullptr) return;
    restartRecords(*eval);
}

// Returns 0 when all signals are set up, 1 when some names were not found and kAtrajNotSetUp on a
// failure. names = nullptr selects all signals in their own order. The i-th name fills the i-th
// element of y in later calls. x0 fixes the segment in which evaluation begins.
int atrajEvalInit(Atrajectory* traj, const char* const* names, int nNames, double x0) {
    if (traj == nullptr) {
        detail::atrajSetMessage("Argument traj=Null of function atrajEvalInit.\n");
        return kAtrajNotSetUp;
    }
    if (names != nullptr && nNames < 1) {
        detail::atrajSetMessage("Argument nname=%d is wrong.\n", nNames);
        return kAtrajNotSetUp;
    }
    if (traj->nData <= 0 || traj->data.size() < static_cast<std::size_t>(traj->nData)) {
        detail::atrajSetMessage("Trajectory has no data.\n");
        return kAtrajNotSetUp;
    }
    if (traj->eval == nullptr) {
        traj->eval.reset(new (std::nothrow) AtrajEval{});
        if (traj->eval == nullptr) {
            detail::atrajSetMessage(
                "Not possible to allocate enough storage (= %d bytes) to build\n"
                "internal datastructure for fast evaluation of a trajectory.\n",
                static_cast<int>(sizeof(AtrajEval)));
            return kAtrajNotSetUp;
        }
    }
    AtrajEval& ev = *traj->eval;
    // Clearing first means that any return below leaves no signals pointing at earlier data.
    resetState(ev);
    // The types are checked on every set-up: the data may have been replaced
    // since the state was made.
    const int type = traj->data[0].type;
    if (!evaluableType(type)) {
        detail::atrajSetMessage(
            "Trajectory data has not real or double precision type\n(data_%d.type = \"%.400s\").\n", 1,
            amatTypeName(type));
        return kAtrajNotSetUp;
    }
    for (int m = 1; m < traj->nData; ++m) {
        if (traj->data[static_cast<std::size_t>(m)].type != type) {
            detail::atrajSetMessage("Trajectory has different precisions for its data matrices.\n");
            return kAtrajNotSetUp;
        }
    }
    ev.type = type;
    ev.slotCount = traj->nData;
    const int count = names != nullptr ? nNames : atrajSignalCount(traj);
    if (!allocateState(ev, static_cast<std::size_t>(ev.slotCount), static_cast<std::size_t>(count),
                       type == realMatrix)) {
        resetState(ev);
        return kAtrajNotSetUp;
    }
    // Set only after the vectors have this size, because the evaluation loops index signals up to
    // signalCount.
    ev.signalCount = count;

    int result = 0;
    for (int i = 0; i < count; ++i) {
        int sig = i;
        if (names != nullptr) {
            sig = names[i] != nullptr ? amatFindName(&traj->names, names[i]) : -1;
            if (sig < 0) {
                const char* missing = names[i] != nullptr ? names[i] : "";
                // The first missing name empties the message, and later ones are added as further
                // lines.
                if (result == 0) detail::atrajSetMessage("%s", "");
                result = 1;
                // Names that would make the text too long are left out, but the result is still 1.
                if (detail::atrajMessageLength() + std::strlen(missing) + 5 < 1500) {
                    detail::atrajAppendMessage("   ");
                    detail::atrajAppendMessage(missing);
                    detail::atrajAppendMessage("\n");
                }
                continue;
            }
        }
        if (!setupSignal(*traj, ev, i, sig)) {
            resetState(ev);
            return kAtrajNotSetUp;
        }
    }

    pointRecords(*traj, ev);
    for (int k = 0; k < ev.usedCount; ++k) {
        AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        // The search only goes forward, so it has to begin at row 0. If x0 falls on a pair of
        // equal abscissas, the later row is found and evaluation begins after the jump.
        r.cur = 0;
        atrajFindInterval(&r, x0);
        r.segStart = r.cur;
        r.segEnd = r.nrow - 1;
        r.jumpFound = 0;
        r.jumpValue = 0.0;
    }
    restartRecords(ev);
    return result;
}

// Called once x has reached nextJump, to move on to the following segments. Until then evaluation
// stays in the old segment and holds or extrapolates past its end. Without a jump ahead nothing
// changes.
void atrajUpdateNextJump(Atrajectory* traj) {
    if (traj == nullptr || traj->eval == nullptr || traj->eval->jumpFound == 0) return;
    AtrajEval& ev = *traj->eval;
    const double x = ev.nextJump;
    for (int k = 0; k < ev.usedCount; ++k) {
        AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        // For t = 0, 1, 1, 2 with segEnd = 1 and a jump at 1, the search gives row 2. That is
        // already the first row after the pair, so no skipJump is needed.
        const int f = atrajFindInterval(&r, x);
        if (f < r.segEnd) continue;  // this record's own jump lies further ahead
        r.segStart = f;
        atrajFindNextJump(&r);
    }
    combine(ev);
}

// When found is set to 0, the returned value is no jump but the fallback from combine. Without a
// state the result is 0.0 and found is not written.
double atrajNextJump(const Atrajectory* traj, int* found) {
    if (traj == nullptr || traj->eval == nullptr) return 0.0;
    if (found != nullptr) *found = traj->eval->jumpFound;
    return traj->eval->nextJump;
}

// m, row and column count from 0. A position outside the data gives 0.0, which cannot be told from
// a stored zero.
double atrajElement(const Atrajectory* traj, int m, int row, int column) {
    if (traj == nullptr || m < 0 || m >= traj->nData ||
        static_cast<std::size_t>(m) >= traj->data.size()) {
        return 0.0;
    }
    const AmatMatrix& d = traj->data[static_cast<std::size_t>(m)];
    if (d.data == nullptr || row < 0 || row >= d.nrow || column < 0 || column >= d.ncol) return 0.0;
    const std::size_t at = static_cast<std::size_t>(column) * d.nrow + row;
    switch (d.type) {
        case realMatrix: return static_cast<const float*>(d.data)[at];
        case doubleMatrix: return static_cast<const double*>(d.data)[at];
        case realRowMatrix: return static_cast<const float* const*>(d.data)[row][column];
        case doubleRowMatrix: return static_cast<const double* const*>(d.data)[row][column];
        default: return 0.0;
    }
}

namespace {

// The common entry of the evaluation calls: checks the state and the data
// type, then runs body on the state. With no signals set up nothing changes.
template <typename V, class Body>
int evalEntry(Atrajectory* traj, V* y, int type, const char* typeName, Body&& body) {
    if (!checkState(traj, y)) return kAtrajFailed;
    AtrajEval& ev = *traj->eval;
    // Comes before the type check, so a state without signals succeeds whatever its type.
    if (ev.signalCount == 0) return kAtrajOk;
    if (ev.type != type) return typeFailure(ev, y, typeName);
    return body(ev);
}

}  // namespace

int atrajEvalRfloat(Atrajectory* traj, float x, float* y) {
    return evalEntry(traj, y, realMatrix, "realMatrix", [&](AtrajEval& ev) {
        // Locating has to come first, since evalColumns reads the cur it leaves in each record.
        atrajLocateR(&ev, x);
        return evalColumns<float>(ev, x, y);
    });
}

int atrajEvalR(Atrajectory* traj, double x, double* y, int) {
    return evalEntry(traj, y, realMatrix, "realMatrix", [&](AtrajEval& ev) {
        // The scratch area is sized only for realMatrix data, so its length is checked before the
        // float call writes into it.
        if (ev.scratch.size() < static_cast<std::size_t>(ev.signalCount)) return typeFailure(ev, y, "realMatrix");
        // Results go through the state's own float area: the caller's doubles
        // are written back only for the evaluated signals, never narrowed in
        // place.
        const int rc = atrajEvalRfloat(traj, static_cast<float>(x), ev.scratch.data());
        if (rc != 0) {
            std::fill(y, y + ev.signalCount, 0.0);
            return rc;
        }
        for (int i = 0; i < ev.signalCount; ++i) {
            if (ev.signals[static_cast<std::size_t>(i)].record != nullptr) {
                y[i] = static_cast<double>(ev.scratch[static_cast<std::size_t>(i)]);
            }
        }
        return kAtrajOk;
    });
}

int atrajEvalD(Atrajectory* traj, double x, double* y, int unused) {
    // Float data is passed on, so a caller holding doubles need not know which of the two column
    // types is loaded.
    if (traj != nullptr && traj->eval != nullptr && traj->eval->type == realMatrix) {
        return atrajEvalR(traj, x, y, unused);
    }
    return evalEntry(traj, y, doubleMatrix, "doubleMatrix", [&](AtrajEval& ev) {
        atrajLocateD(&ev, x);
        return evalColumns<double>(ev, x, y);
    });
}

int atrajEvalRowR(Atrajectory* traj, double x, double* y, int) {
    return evalEntry(traj, y, realRowMatrix, "realMatrix", [&](AtrajEval& ev) {
        atrajLocateRowR(&ev, x);
        return evalRows<float>(ev, x, y);
    });
}

int atrajEvalRowD(Atrajectory* traj, double x, double* y, int) {
    return evalEntry(traj, y, doubleRowMatrix, "doubleMatrix", [&](AtrajEval& ev) {
        atrajLocateRowD(&ev, x);
        return evalRows<double>(ev, x, y);
    });
}

namespace detail {

int atrajEvalByType(Atrajectory& traj, double x, double* y) {
    // With no state, atrajEvalD reports the null pointer and returns the failure code.
    if (traj.eval == nullptr) return atrajEvalD(&traj, x, y, 0);
    switch (traj.eval->type) {
        case realRowMatrix: return atrajEvalRowR(&traj, x, y, 0);
        case doubleRowMatrix: return atrajEvalRowD(&traj, x, y, 0);
        default: return atrajEvalD(&traj, x, y, 0);
    }
}

// After the data matrices grew (rows appended, row vectors reallocated), the
// records and signals point at the new storage again.
void atrajEvalRepoint(Atrajectory& traj) {
    if (traj.eval == nullptr) return;
    AtrajEval& ev = *traj.eval;
    // Records come first, and their dataIndex then leads each signal to its matrix. Column offsets
    // depend on nrow: when 100 rows grow to 150, column 2 moves from offset 200 to 300.
    pointRecords(traj, ev);
    for (AtrajEvalSignal& s : ev.signals) {
        if (s.record == nullptr) continue;
        const AmatMatrix& m = traj.data[static_cast<std::size_t>(s.record->dataIndex)];
        if (m.type == realMatrix) {
            s.data = static_cast<const float*>(m.data) + static_cast<std::size_t>(s.column) * m.nrow;
        } else if (m.type == doubleMatrix) {
            s.data = static_cast<const double*>(m.data) + static_cast<std::size_t>(s.column) * m.nrow;
        } else {
            s.data = m.data;
        }
    }
    // A record whose segment ran to the old last row may reach further now;
    // one left empty past the old last row starts again from that row.
    for (int k = 0; k < ev.usedCount; ++k) {
        AtrajAbscissa& r = ev.records[static_cast<std::size_t>(k)];
        // A segment that ends at a pair of equal abscissas is not affected by rows added at the
        // end.
        if (r.jumpFound != 0) continue;
        if (r.segEnd < r.segStart) {
            // An empty segment starts one past the old last row. Stepping back lets skipJump
            // compare that row with the first new one; if there is still no rise, the segment
            // becomes empty again.
            r.segStart = std::max(r.segStart - 1, 0);
            atrajSkipJump(&r);
        }
        atrajFindNextJump(&r);
    }
    combine(ev);
}

}  // namespace detail

}  // namespace matfiles
