// Time tables: the value at a time, extrapolation beyond the ends, and the
// abscissa range.

#include <cmath>

#include "kernel/dsblock/model_services.h"
#include "modellib/tables.h"
#include "modellib/tables_impl.h"

namespace modellib {
namespace {

using detail::reaches;
using detail::requestTimeEvent;
using detail::timeTolerance;

// Value columns start at 2 because column 1 holds the times; a table of one column therefore
// refuses every number.
QorTable& timeTable(int id, int column) {
    QorTable& t = detail::tableOfKind(id, kTimeInterpolation, "time-interpolation");
    if (column < 2 || column > t.ncol)
        detail::raiseTableError(
            "Table \"%s(%d,%d)\" is used for time-interpolation\nin column %d, which is out of "
            "range.\n",
            t.tableName.c_str(), t.nrow, t.ncol, column);
    return t;
}

// K names an interval by its lower row, qorTableAkimaCoefficients by its upper one, hence K + 1.
// The table needs at least two rows, so callers return earlier for a single row.
double splineAt(const QorTable& t, int K, int column, double tt) {
    AkimaCoefficients c;
    const double x0 = qorTableAkimaCoefficients(&c, t.data, K + 1, column, t.colWise, t.nrow, t.ncol);
    const double d = tt - x0;
    return ((c.c3 * d + c.c2) * d + c.c1) * d + c.c0;
}

double period(const QorTable& t, const detail::TableView& e) { return e(t.nrow, 1) - e(1, 1); }

// Moves the interval of a table with start time forward from k to the one
// that tt (time in the table's own axis) has reached, requests its end and
// sets the state of the hold extrapolation.
void advanceExtrapolated(QorTable& t, double tt, int k) {
    const detail::TableView e(t);
    const int n = t.nrow;
    // The relative tolerance vanishes for a breakpoint near 0, while tt, a difference of larger
    // times, still carries their rounding. The margin is a millionth of the period: 1e-5 for a
    // period of 10.
    const double margin = t.extrapolation == kPeriodic ? period(t, e) * 1e-6 : 0.0;
    // The search only goes forward from k and stops at n - 1, the last interval.
    int K = k < 1 ? 1 : k;
    while (K < n - 1 && tt >= e(K + 1, 1) - timeTolerance(e(K + 1, 1)) - margin) ++K;
    t.lastIndex[0] = K;
    // Back on the model's time axis; with K at n - 1 this is the last point, the end of the period
    // in a periodic table.
    const double next = e(K + 1, 1) + t.timeOffset;  // n >= 2 here
    switch (t.extrapolation) {
        case kHold:
            if (tt < e(1, 1) - timeTolerance(e(1, 1))) {
                requestTimeEvent(t.timeOffset + e(1, 1));
                t.timeState = kBeforeFirstPoint;
            } else if (tt > e(n, 1) - timeTolerance(e(n, 1))) {
                // No event is requested, since the value stays constant from here on.
                t.timeState = kAfterLastPoint;
            } else {
                requestTimeEvent(next);
                t.timeState = kInsideTable;
            }
            break;
        case kExtrapolateLinear:
            // Beyond the last point the last interval simply continues, so no breakpoint is left
            // to request.
            if (tt <= e(n, 1) - timeTolerance(e(n, 1))) requestTimeEvent(next);
            break;
        default:
            requestTimeEvent(next);
            break;
    }
}

}  // namespace

double qorTableInitTime(double t, double nipoType, const char* tableName, const char* fileName,
                        const double* table, int nrow, int ncol, double colWise) {
    const double id =
        qorTableInit(kTimeInterpolation, nipoType, tableName, fileName, table, nrow, ncol, colWise);
    if (roundTableArgument(id) < -1) return id;
    QorTable& tab = tableStore().tables[roundTableArgument(id)];
    const detail::TableView e(tab);
    // With times 0, 1, 1, 2 and t = 1 the search passes both equal times and ends at K = 3, the
    // interval from 1 to 2.
    int K = 1;
    while (K < tab.nrow - 1 && t >= e(K + 1, 1)) ++K;  // exact: at a jump the later interval
    tab.lastIndex[0] = K;
    if (K < tab.nrow - 1) requestTimeEvent(e(K + 1, 1));
    return id;
}

// Without the event flag K stays put even when t has passed a breakpoint, so the integrator sees
// one smooth piece between events; a t outside the interval is extrapolated from it. K moves
// forward only, apart from the reset of an index out of range.
double qorTableTimeValue(double id, double column, double t, int eventFlag) {
    const int col = roundTableArgument(column);
    QorTable& tab = timeTable(roundTableArgument(id), col);
    const detail::TableView e(tab);
    const int n = tab.nrow;
    if (n == 1) return e(1, col);
    int K = tab.lastIndex[0];
    if (K < 1 || K > n - 1) K = tab.lastIndex[0] = 1;
    if (eventFlag != 0 && K < n - 1) {
        // A breakpoint at 1 counts as reached from about 0.999999, so an event that lands slightly
        // early still switches. The loop also passes repeated times.
        if (reaches(t, e(K + 1, 1))) {
            ++K;
            while (K < n - 1 && reaches(t, e(K + 1, 1))) ++K;
            tab.lastIndex[0] = K;
            if (K < n - 1) requestTimeEvent(e(K + 1, 1));
        } else {
            requestTimeEvent(e(K + 1, 1));
        }
    }
    if (tab.nipoType == kSpline) return splineAt(tab, K, col, t);
    const double t0 = e(K, 1);
    const double t1 = e(K + 1, 1);
    // An interval of zero length would divide by zero below; the negated test also catches NaN.
    if (!(t0 < t1)) detail::raiseNotStrict(tab, K, t0, t1, true);
    const double y0 = e(K, col);
    return y0 + (e(K + 1, col) - y0) * (t - t0) / (t1 - t0);
}

double qorTableFirstAbscissa(int id) {
    const QorTable& t = detail::tableOfId(id);
    return detail::TableView(t)(1, 1);
}

double qorTableLastAbscissa(int id) {
    const QorTable& t = detail::tableOfId(id);
    return detail::TableView(t)(t.nrow, 1);
}

int qorTableInitTimeExtrapolated(const void*, double startTime, int nipoType, int extrapolation,
                                 const char* tableName, const char* fileName, const double* table,
                                 int nrow, int ncol, int colWise) {
    const double t0 = kernel::modelPreviousTime();
    const int id = roundTableArgument(qorTableInit(kTimeInterpolation, nipoType, tableName,
                                                   fileName, table, nrow, ncol, colWise));
    if (id < -1) return id;
    QorTable& t = tableStore().tables[id];
    if (extrapolation != kHold && extrapolation != kExtrapolateLinear &&
        extrapolation != kPeriodic)
        detail::raiseTableError(
            "Extrapolation argument for table \"%s(%d,%d)\"\nis %d, which is wrong (should be 0, "
            "1 or 2).\n",
            t.tableName.c_str(), nrow, ncol, extrapolation);
    const detail::TableView e(t);
    t.startTime = startTime;
    t.extrapolation = extrapolation;
    t.lastIndex[0] = 1;
    t.timeState = kInsideTable;
    t.timeOffset = startTime;
    const double P = period(t, e);
    // Shifts by whole periods: start 0, points from 0 to 10 and t0 = 25 give floor(2.5) = 2, an
    // offset of 20 and a table time of 5. A single row has period 0 and must not reach the
    // division.
    if (extrapolation == kPeriodic && P > 0)
        t.timeOffset = startTime + std::floor((t0 - startTime - e(1, 1)) / P) * P;
    if (t0 < startTime - timeTolerance(startTime)) {
        t.timeState = kBeforeStart;
        requestTimeEvent(startTime);
        return id;
    }
    if (t.nrow == 1) return id;
    advanceExtrapolated(t, t0 - t.timeOffset, 1);
    return id;
}

double qorTableTimeValueExtrapolated(int id, int column, double time) {
    QorTable& t = timeTable(id, column);
    const detail::TableView e(t);
    const int n = t.nrow;
    double tt = time - t.timeOffset;
    if (kernel::modelEventFlag() != 0) {
        if (time < t.startTime - timeTolerance(t.startTime)) {
            requestTimeEvent(t.startTime);
            return 0;
        }
        if (n == 1) return e(1, column);
        // advanceExtrapolated sets the state only for hold, so the other modes rely on this line
        // to leave kBeforeStart.
        t.timeState = kInsideTable;
        const double P = period(t, e);
        if (t.extrapolation == kPeriodic && P > 0 && reaches(tt, e(n, 1))) {
            // Starts one period early and lets the tolerance test step forward, because rounding
            // can put floor on the wrong side of a period end. With start 0, points from 0 to 10
            // and time 20, the offset begins at 10, table time 10 reaches the end, and the offset
            // becomes 20.
            double offset =
                t.startTime + (std::floor((time - t.startTime - e(1, 1)) / P) - 1) * P;
            tt = time - offset;
            while (reaches(tt, e(n, 1))) {
                const double next = offset + P;
                if (next == offset) break;  // a period below the resolution of the offset
                offset = next;
                tt = time - offset;
            }
            t.timeOffset = offset;
            // The new period begins at its first interval, and the search cannot go back by
            // itself.
            t.lastIndex[0] = 1;
        }
        advanceExtrapolated(t, tt, t.lastIndex[0]);
    }
    switch (t.timeState) {
        case kBeforeStart:
            return 0;
        case kBeforeFirstPoint:
            return e(1, column);
        case kAfterLastPoint:
            return e(n, column);
        default:
            break;
    }
    if (n == 1) return e(1, column);
    int K = t.lastIndex[0];
    if (K < 1 || K > n - 1) K = t.lastIndex[0] = 1;
    if (t.nipoType == kSpline) return splineAt(t, K, column, tt);
    const double t0 = e(K, 1);
    const double t1 = e(K + 1, 1);
    // Also covers intervals too short to divide by: with t1 = 100, a t0 above 99.9999 gives the
    // upper value.
    if (t0 >= t1 - timeTolerance(t1)) return e(K + 1, column);  // a jump
    const double y0 = e(K, column);
    return y0 + (e(K + 1, column) - y0) * (tt - t0) / (t1 - t0);
}

}  // namespace modellib
