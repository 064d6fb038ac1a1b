// One-dimensional table interpolation and its first and second derivatives.

#include <algorithm>
#include <cmath>

#include "modellib/tables.h"
#include "modellib/tables_impl.h"

namespace modellib {
namespace {

// Akima's slope at a point from the secant slopes a, b left of it and e, f
// right of it (a and f the farther ones).
double akimaSlope(double a, double b, double e, double f) {
    const double wL = std::fabs(f - e);
    const double wR = std::fabs(b - a);
    const double sum = wL + wR;
    if (sum == 0) return (b + e) / 2;
    return (wL * b + wR * e) / sum;
}

// What an evaluation returns: the value (order 0) or the time derivative of
// that order along u(t).
struct Path {
    int order = 0;
    double du = 0;
    double ddu = 0;
    double dddu = 0;
};

constexpr const char* kColumnPrefix[] = {"", "", "DerDer: ", "DerDerDer: "};

double evaluate1D(double id, double column, double u, const Path& path) {
    QorTable& t = detail::tableOfKind(roundTableArgument(id), k1DInterpolation, "1D-interpolation");
    const int col = roundTableArgument(column);
    if (col < 2 || col > t.ncol)
        detail::raiseTableError(
            "%sTable \"%s(%d,%d)\" is used for 1D-interpolation\nin column %d, which is out of "
            "range.\n",
            kColumnPrefix[path.order], t.tableName.c_str(), t.nrow, t.ncol, col);
    const detail::TableView e(t);
    const int n = t.nrow;
    if (n == 1) return path.order == 0 ? e(1, col) : 0.0;

    if (t.nipoType == kLinear) {
        int k = std::clamp(t.lastIndex[0], 1, n - 1);
        while (k < n - 1 && u > e(k + 1, 1)) ++k;
        while (k > 1 && u < e(k, 1)) --k;
        t.lastIndex[0] = k;
        const double x0 = e(k, 1);
        const double x1 = e(k + 1, 1);
        if (!(x0 < x1)) detail::raiseNotStrict(t, k, x0, x1, false);
        const double y0 = e(k, col);
        const double dy = e(k + 1, col) - y0;
        switch (path.order) {
            case 0:
                return y0 + dy * (u - x0) / (x1 - x0);
            case 1:
                return dy / (x1 - x0) * path.du;
            case 2:
                return dy / (x1 - x0) * path.ddu;  // y'' is 0 on a segment
            default:
                return dy / (x1 - x0) * path.dddu;
        }
    }

    int k = std::clamp(t.lastIndex[0], 1, n + 1);
    while (k < n + 1 && u > e(k, 1)) ++k;
    while (k > 1 && u < e(k - 1, 1)) --k;
    t.lastIndex[0] = k;
    AkimaCoefficients c;
    const double x0 = qorTableAkimaCoefficients(&c, t.data, k, col, t.colWise, n, t.ncol);
    const double d = u - x0;
    const double y1 = (3 * c.c3 * d + 2 * c.c2) * d + c.c1;
    switch (path.order) {
        case 0:
            return ((c.c3 * d + c.c2) * d + c.c1) * d + c.c0;
        case 1:
            return y1 * path.du;
        case 2:
            return (6 * c.c3 * d + 2 * c.c2) * path.du * path.du + y1 * path.ddu;
        default: {
            const double y2 = 6 * c.c3 * d + 2 * c.c2;
            return 6 * c.c3 * path.du * path.du * path.du + 3 * y2 * path.du * path.ddu +
                   y1 * path.dddu;
        }
    }
}

}  // namespace

double qorTableAkimaCoefficients(AkimaCoefficients* coefficients, const double* data, int K,
                                 int column, int colWise, int nrow, int ncol) {
    const detail::TableView e(data, nrow, ncol, colWise);
    const int n = nrow;
    const auto X = [&](int i) { return e(i, 1); };
    const auto Y = [&](int i) { return e(i, column); };
    // Width and secant slope of interval j (rows j-1 and j), 2 <= j <= n.
    const auto h = [&](int j) { return X(j) - X(j - 1); };
    const auto m = [&](int j) { return (Y(j) - Y(j - 1)) / h(j); };

    const int c = K <= 1 ? 2 : std::min(K, n);
    const double hc = h(c);
    const double mc = m(c);
    // Neighbours of interval c; beyond an end, Akima's rule continues the
    // slopes (twice the next inner slope minus the one after it).
    double hPrev = 1, hNext = 1;
    double mPrev2, mPrev, mNext, mNext2;
    if (n == 2) {
        mPrev2 = mPrev = mNext = mNext2 = mc;
    } else if (c == 2) {
        hNext = h(c + 1);
        mNext = m(c + 1);
        mPrev = 2 * mc - mNext;
        mPrev2 = 2 * mPrev - mc;
        mNext2 = c < n - 1 ? m(c + 2) : 2 * mNext - mc;
    } else {
        hPrev = h(c - 1);
        mPrev = m(c - 1);
        if (c == n) {
            mNext = 2 * mc - mPrev;
        } else {
            hNext = h(c + 1);
            mNext = m(c + 1);
        }
        mPrev2 = c > 3 ? m(c - 2) : 2 * mPrev - mc;
        mNext2 = c < n - 1 ? m(c + 2) : 2 * mNext - mc;
    }
    const double tL = akimaSlope(mPrev2, mPrev, mc, mNext);
    const double tR = akimaSlope(mPrev, mc, mNext, mNext2);

    double x0, y0, width, secant, t1, t2;
    if (K <= 1) {
        // Virtual interval left of the first row, as wide as the next one.
        width = hNext;
        x0 = X(1) - width;
        secant = mPrev;
        y0 = Y(1) - width * secant;
        t2 = tL;
        const double s = hc + hNext;
        t1 = ((mPrev2 + mPrev) - (hc - hNext) * hNext * (mc - mNext) / (s * s)) / 2;
    } else if (K >= n + 1) {
        // Virtual interval right of the last row, as wide as the one before.
        width = hPrev;
        x0 = X(n);
        y0 = Y(n);
        secant = mNext;
        t1 = tR;
        const double s = hPrev + hc;
        t2 = ((mNext + mNext2) - (hPrev - hc) * hPrev * (mPrev - mc) / (s * s)) / 2;
    } else {
        width = hc;
        x0 = X(c - 1);
        y0 = Y(c - 1);
        secant = mc;
        t1 = tL;
        t2 = tR;
    }
    coefficients->c0 = y0;
    coefficients->c1 = t1;
    coefficients->c2 = (3 * secant - 2 * t1 - t2) / width;
    coefficients->c3 = (t1 + t2 - 2 * secant) / (width * width);
    return x0;
}

double qorTable1DValue(double id, double column, double u) { return evaluate1D(id, column, u, {}); }

double qorTable1DDer(double id, double column, double u, double du) {
    return evaluate1D(id, column, u, {1, du, 0, 0});
}

double qorTable1DDerDer(double id, double column, double u, double du, double ddu) {
    return evaluate1D(id, column, u, {2, du, ddu, 0});
}

double qorTable1DDerDerDer(double id, double column, double u, double du, double ddu,
                           double dddu) {
    return evaluate1D(id, column, u, {3, du, ddu, dddu});
}

}  // namespace modellib
