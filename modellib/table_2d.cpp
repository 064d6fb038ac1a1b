// Two-dimensional table interpolation on a grid: bilinear and surface
// patches, with the partials along a path.

#include <algorithm>
#include <cmath>

#include "kernel/dsblock/model_errors.h"
#include "modellib/tables.h"
#include "modellib/tables_impl.h"

namespace modellib {
namespace {

// What an evaluation returns along the path (u1(t), u2(t)).
struct Path {
    int order = 0;  // 0 value, 1 first, 2 second time derivative
    double du1 = 0;
    double du2 = 0;
    double ddu1 = 0;
    double ddu2 = 0;
};

// Partial derivatives of a surface at a point.
struct Partials {
    double z = 0;
    double zx = 0;
    double zy = 0;
    double zxx = 0;
    double zxy = 0;
    double zyy = 0;
};

double alongPath(const Partials& p, const Path& path) {
    switch (path.order) {
        case 0:
            return p.z;
        case 1:
            return p.zx * path.du1 + p.zy * path.du2;
        default:
            return p.zxx * path.du1 * path.du1 + 2 * p.zxy * path.du1 * path.du2 +
                   p.zyy * path.du2 * path.du2 + p.zx * path.ddu1 + p.zy * path.ddu2;
    }
}

// Slopes of the five intervals around the core interval (index 3) on one grid
// line; those beyond the grid are continued linearly.
struct FiveSlopes {
    double s[6];  // s[1] .. s[5]
};

// The bicubic patch of one point, by Akima's bivariate method (one cell).
class SurfacePatch {
public:
    SurfacePatch(const double* data, int nrow, int ncol, int colWise)
        : e_(data, nrow, ncol, colWise), nx_(nrow - 1), ny_(ncol - 1) {}

    // i, j: upper-edge indices of the spline search (2 .. nrow+1, 2 .. ncol+1).
    Partials evaluate(int i, double u1, int j, double u2) const;

private:
    double x(int g) const { return e_(g + 1, 1); }
    double y(int h) const { return e_(1, h + 1); }
    double z(int g, int h) const { return e_(g + 1, h + 1); }

    // Slope along x of x-interval g (points g-1, g) on grid line h.
    double slopeX(int g, int h) const { return (z(g, h) - z(g - 1, h)) / (x(g) - x(g - 1)); }
    double slopeY(int g, int h) const { return (z(g, h) - z(g, h - 1)) / (y(h) - y(h - 1)); }
    // Mixed difference of the cell of x-interval g and y-interval h.
    double mixed(int g, int h) const {
        return (slopeY(g, h) - slopeY(g - 1, h)) / (x(g) - x(g - 1));
    }

    template <class Slope>
    static FiveSlopes fiveSlopes(int core, int count, Slope slope);

    // What the steps of one evaluation share: the core cell's indices,
    // coordinates and reciprocal widths, the slopes around it, the mixed
    // differences M and the derivatives at its corners.
    struct Cell {
        int nx = 0, ny = 0;
        int ix = 0, iy = 0;  // 1 below the grid's first line, n + 1 above its last
        int jx = 0, jy = 0;  // the core interval's upper line
        double x3 = 0, x4 = 0, y3 = 0, y4 = 0;
        double a2 = 0, a3 = 0, a4 = 0, b2 = 0, b3 = 0, b4 = 0;
        double z33 = 0, z43 = 0;
        FiveSlopes A[2] = {}, B[2] = {};
        double M[5][5] = {};
        double zx[2][2] = {}, zy[2][2] = {}, zxy[2][2] = {};
    };
    // The core cell of the search's indices and the slopes around it.
    Cell cell(int i, int j) const;
    // M[p][q]: the mixed differences of the cells around the core.
    void mixedDifferences(Cell& c) const;
    // The derivatives at the corners by Akima's weights.
    void cornerDerivatives(Cell& c) const;
    // Outside the grid: one virtual cell beyond the border cell, in x and in y.
    void beyondGridX(Cell& c) const;
    void beyondGridY(Cell& c) const;
    // The bicubic coefficients P[i][j] of dx^i dy^j.
    void bicubic(const Cell& c, double (&P)[4][4]) const;
    // The value and partial derivatives of the patch at (x3 + dx, y3 + dy).
    Partials atPoint(const double (&P)[4][4], double dx, double dy) const;

    detail::TableView e_;
    int nx_;
    int ny_;
};

// core: upper index of the core interval (2 .. count); slope(g) of interval g.
template <class Slope>
FiveSlopes SurfacePatch::fiveSlopes(int core, int count, Slope slope) {
    FiveSlopes f{};
    double* s = f.s;
    s[3] = slope(core);
    if (count == 2) {
        s[2] = s[4] = s[3];
    } else {
        if (core > 2) s[2] = slope(core - 1);
        if (core < count) s[4] = slope(core + 1);
        if (core <= 2) s[2] = 2 * s[3] - s[4];
        if (core >= count) s[4] = 2 * s[3] - s[2];
    }
    s[1] = core > 3 ? slope(core - 2) : 2 * s[2] - s[3];
    s[5] = core < count - 1 ? slope(core + 2) : 2 * s[4] - s[3];
    return f;
}

// Akima's weights from the four slopes around a point: the near-left one
// weighs |far right - near right|, the near-right one |near left - far left|.
void akimaWeights(double farLeft, double nearLeft, double nearRight, double farRight, double& wL,
                  double& wR) {
    const double a = std::fabs(farRight - nearRight);
    const double b = std::fabs(nearLeft - farLeft);
    const double sum = a + b;
    if (sum == 0) {
        wL = wR = 0.5;
    } else {
        wL = a / sum;
        wR = b / sum;
    }
}

Partials SurfacePatch::evaluate(int i, double u1, int j, double u2) const {
    Cell c = cell(i, j);
    mixedDifferences(c);
    cornerDerivatives(c);
    beyondGridX(c);
    beyondGridY(c);
    double P[4][4];
    bicubic(c, P);
    return atPoint(P, u1 - c.x3, u2 - c.y3);
}

SurfacePatch::Cell SurfacePatch::cell(int i, int j) const {
    Cell c;
    c.nx = nx_;
    c.ny = ny_;
    c.ix = i - 1;  // 1 below x_1, nx+1 above x_nx
    c.iy = j - 1;
    c.jx = std::clamp(c.ix, 2, c.nx);
    c.jy = std::clamp(c.iy, 2, c.ny);

    c.x3 = x(c.jx - 1);
    c.x4 = x(c.jx);
    c.a3 = 1 / (c.x4 - c.x3);
    c.y3 = y(c.jy - 1);
    c.y4 = y(c.jy);
    c.b3 = 1 / (c.y4 - c.y3);
    c.z33 = z(c.jx - 1, c.jy - 1);
    c.z43 = z(c.jx, c.jy - 1);
    c.a2 = c.jx - 2 >= 1 ? 1 / (x(c.jx - 1) - x(c.jx - 2)) : 1.0;
    c.a4 = c.jx + 1 <= c.nx ? 1 / (x(c.jx + 1) - x(c.jx)) : 1.0;
    c.b2 = c.jy - 2 >= 1 ? 1 / (y(c.jy - 1) - y(c.jy - 2)) : 1.0;
    c.b4 = c.jy + 1 <= c.ny ? 1 / (y(c.jy + 1) - y(c.jy)) : 1.0;

    // A[l]: x-slopes on grid line y3 (l 0) and y4 (l 1); B[l]: y-slopes on x3, x4.
    for (int l = 0; l < 2; ++l) {
        const int h = c.jy - 1 + l;
        c.A[l] = fiveSlopes(c.jx, c.nx, [&](int g) { return slopeX(g, h); });
        const int g = c.jx - 1 + l;
        c.B[l] = fiveSlopes(c.jy, c.ny, [&](int hh) { return slopeY(g, hh); });
    }
    return c;
}

void SurfacePatch::mixedDifferences(Cell& c) const {
    // M[p][q]: mixed differences of the cells around the core, p, q in 2..4.
    c.M[3][3] = (c.B[1].s[3] - c.B[0].s[3]) * c.a3;
    c.M[2][3] = (c.A[1].s[2] - c.A[0].s[2]) * c.b3;
    c.M[4][3] = (c.A[1].s[4] - c.A[0].s[4]) * c.b3;
    c.M[3][2] = (c.B[1].s[2] - c.B[0].s[2]) * c.a3;
    c.M[3][4] = (c.B[1].s[4] - c.B[0].s[4]) * c.a3;
    if (c.nx == 2) {
        c.M[2][2] = c.M[4][2] = c.M[3][2];
        c.M[2][4] = c.M[4][4] = c.M[3][4];
    } else if (c.ny == 2) {
        c.M[2][2] = c.M[2][4] = c.M[2][3];
        c.M[4][2] = c.M[4][4] = c.M[4][3];
    } else {
        // Cells of the data on one x side (p), the missing corner continued.
        const auto fromData = [&](int p, int g) {
            if (c.jy > 2) c.M[p][2] = mixed(g, c.jy - 1);
            if (c.jy < c.ny) c.M[p][4] = mixed(g, c.jy + 1);
            if (c.jy <= 2) c.M[p][2] = 2 * c.M[p][3] - c.M[p][4];
            if (c.jy >= c.ny) c.M[p][4] = 2 * c.M[p][3] - c.M[p][2];
        };
        if (c.jx > 2) fromData(2, c.jx - 1);
        if (c.jx < c.nx) fromData(4, c.jx + 1);
        for (int q = 2; q <= 4; q += 2) {
            if (c.jx >= c.nx) c.M[4][q] = 2 * c.M[3][q] - c.M[2][q];
            if (c.jx <= 2) c.M[2][q] = 2 * c.M[3][q] - c.M[4][q];
        }
    }
}

void SurfacePatch::cornerDerivatives(Cell& c) const {
    // Derivatives at the corners: [cx][cy], cx 0 at x3, 1 at x4; cy likewise.
    for (int cx = 0; cx < 2; ++cx) {
        for (int cy = 0; cy < 2; ++cy) {
            const double* a = c.A[cy].s + cx;  // a[1..4]: far left .. far right
            const double* b = c.B[cx].s + cy;
            double wL, wR, vL, vR;
            akimaWeights(a[1], a[2], a[3], a[4], wL, wR);
            akimaWeights(b[1], b[2], b[3], b[4], vL, vR);
            c.zx[cx][cy] = wL * a[2] + wR * a[3];
            c.zy[cx][cy] = vL * b[2] + vR * b[3];
            const int pl = 2 + cx, pr = 3 + cx;  // cells left and right of the corner
            const int ql = 2 + cy, qu = 3 + cy;  // cells below and above
            c.zxy[cx][cy] = vL * (wL * c.M[pl][ql] + wR * c.M[pr][ql]) +
                          vR * (wL * c.M[pl][qu] + wR * c.M[pr][qu]);
        }
    }
}

void SurfacePatch::beyondGridX(Cell& c) const {
    // Outside the grid in x: one virtual cell beyond the border cell.
    const bool belowX = c.ix == 1;
    const bool aboveX = c.ix == c.nx + 1;
    if (belowX) {
        const double w2 = c.a4 * (3 * c.a3 + c.a4);
        const double w1 = 2 * c.a3 * (c.a3 - c.a4) + w2;
        for (int cy = 0; cy < 2; ++cy) {
            const double nzx = (w1 * c.A[cy].s[1] + w2 * c.A[cy].s[2]) / (w1 + w2);
            const double nzy = 2 * c.zy[0][cy] - c.zy[1][cy];
            const double nzxy = 2 * c.zxy[0][cy] - c.zxy[1][cy];
            c.zx[1][cy] = c.zx[0][cy];
            c.zy[1][cy] = c.zy[0][cy];
            c.zxy[1][cy] = c.zxy[0][cy];
            c.zx[0][cy] = nzx;
            c.zy[0][cy] = nzy;
            c.zxy[0][cy] = nzxy;
        }
        c.x3 -= 1 / c.a4;
        c.z33 -= c.A[0].s[2] / c.a4;
        c.B[1] = c.B[0];
        for (int q = 2; q <= 4; ++q) c.B[0].s[q] -= c.M[2][q] / c.a4;
        c.a3 = c.a4;
        c.A[0].s[3] = c.A[0].s[2];
        for (int q = 2; q <= 4; ++q) c.M[3][q] = c.M[2][q];
    } else if (aboveX) {
        const double w4 = c.a2 * (3 * c.a3 + c.a2);
        const double w5 = 2 * c.a3 * (c.a3 - c.a2) + w4;
        for (int cy = 0; cy < 2; ++cy) {
            const double nzx = (w4 * c.A[cy].s[4] + w5 * c.A[cy].s[5]) / (w4 + w5);
            const double nzy = 2 * c.zy[1][cy] - c.zy[0][cy];
            const double nzxy = 2 * c.zxy[1][cy] - c.zxy[0][cy];
            c.zx[0][cy] = c.zx[1][cy];
            c.zy[0][cy] = c.zy[1][cy];
            c.zxy[0][cy] = c.zxy[1][cy];
            c.zx[1][cy] = nzx;
            c.zy[1][cy] = nzy;
            c.zxy[1][cy] = nzxy;
        }
        c.x3 = c.x4;
        c.z33 = c.z43;
        c.B[0] = c.B[1];
        c.a3 = c.a2;
        c.A[0].s[3] = c.A[0].s[4];
        for (int q = 2; q <= 4; ++q) c.M[3][q] = c.M[4][q];
    }
}

void SurfacePatch::beyondGridY(Cell& c) const {
    const bool belowX = c.ix == 1;
    const bool aboveX = c.ix == c.nx + 1;
    // The x grid line made above (x3 below, x4 above) has no y-slopes of its
    // own: its corners are only moved here and the doubly new one is filled
    // from its neighbours below.
    const int madeX = belowX ? 0 : aboveX ? 1 : -1;
    const bool belowY = c.iy == 1;
    const bool aboveY = c.iy == c.ny + 1;
    if (belowY) {
        const double w2 = c.b4 * (3 * c.b3 + c.b4);
        const double w1 = 2 * c.b3 * (c.b3 - c.b4) + w2;
        for (int cx = 0; cx < 2; ++cx) {
            const double nzy = (w1 * c.B[cx].s[1] + w2 * c.B[cx].s[2]) / (w1 + w2);
            const double nzx = 2 * c.zx[cx][0] - c.zx[cx][1];
            const double nzxy = 2 * c.zxy[cx][0] - c.zxy[cx][1];
            c.zx[cx][1] = c.zx[cx][0];
            c.zy[cx][1] = c.zy[cx][0];
            c.zxy[cx][1] = c.zxy[cx][0];
            if (cx != madeX) {
                c.zx[cx][0] = nzx;
                c.zy[cx][0] = nzy;
                c.zxy[cx][0] = nzxy;
            }
        }
        c.y3 -= 1 / c.b4;
        c.z33 -= c.B[0].s[2] / c.b4;
        c.A[0].s[3] -= c.M[3][2] / c.b4;
        c.B[0].s[3] = c.B[0].s[2];
        c.M[3][3] = c.M[3][2];
        c.b3 = c.b4;
    } else if (aboveY) {
        const double w4 = c.b2 * (3 * c.b3 + c.b2);
        const double w5 = 2 * c.b3 * (c.b3 - c.b2) + w4;
        for (int cx = 0; cx < 2; ++cx) {
            const double nzy = (w4 * c.B[cx].s[4] + w5 * c.B[cx].s[5]) / (w4 + w5);
            const double nzx = 2 * c.zx[cx][1] - c.zx[cx][0];
            const double nzxy = 2 * c.zxy[cx][1] - c.zxy[cx][0];
            c.zx[cx][0] = c.zx[cx][1];
            c.zy[cx][0] = c.zy[cx][1];
            c.zxy[cx][0] = c.zxy[cx][1];
            if (cx != madeX) {
                c.zx[cx][1] = nzx;
                c.zy[cx][1] = nzy;
                c.zxy[cx][1] = nzxy;
            }
        }
        c.y3 = c.y4;
        c.z33 += c.B[0].s[3] / c.b3;
        c.A[0].s[3] += c.M[3][3] / c.b3;
        c.B[0].s[3] = c.B[0].s[4];
        c.M[3][3] = c.M[3][4];
        c.b3 = c.b2;
    }
    if (madeX >= 0 && (belowY || aboveY)) {
        const int cx = madeX;
        const int cy = belowY ? 0 : 1;
        const auto fill = [&](double (&v)[2][2]) {
            v[cx][cy] = v[1 - cx][cy] + v[cx][1 - cy] - v[1 - cx][1 - cy];
        };
        fill(c.zx);
        fill(c.zy);
        fill(c.zxy);
    }
}

void SurfacePatch::bicubic(const Cell& c, double (&P)[4][4]) const {
    // Bicubic coefficients P[i][j] of dx^i dy^j.
    const double A33 = c.A[0].s[3];
    const double B33 = c.B[0].s[3];
    const double M33 = c.M[3][3];
    const double zx3b3 = (c.zx[0][1] - c.zx[0][0]) * c.b3;
    const double zx4b3 = (c.zx[1][1] - c.zx[1][0]) * c.b3;
    const double zy3a3 = (c.zy[1][0] - c.zy[0][0]) * c.a3;
    const double zy4a3 = (c.zy[1][1] - c.zy[0][1]) * c.a3;
    const double SA = M33 - zx3b3 - zy3a3 + c.zxy[0][0];
    const double SB = zx4b3 - zx3b3 - c.zxy[1][0] + c.zxy[0][0];
    const double SC = zy4a3 - zy3a3 - c.zxy[0][1] + c.zxy[0][0];
    const double SD = c.zxy[1][1] - c.zxy[1][0] - c.zxy[0][1] + c.zxy[0][0];
    const double SE = 2 * SA - SB - SC;
    P[0][0] = c.z33;
    P[0][1] = c.zy[0][0];
    P[0][2] = (2 * (B33 - c.zy[0][0]) + B33 - c.zy[0][1]) * c.b3;
    P[0][3] = (-2 * B33 + c.zy[0][1] + c.zy[0][0]) * c.b3 * c.b3;
    P[1][0] = c.zx[0][0];
    P[1][1] = c.zxy[0][0];
    P[1][2] = (2 * (zx3b3 - c.zxy[0][0]) + zx3b3 - c.zxy[0][1]) * c.b3;
    P[1][3] = (-2 * zx3b3 + c.zxy[0][1] + c.zxy[0][0]) * c.b3 * c.b3;
    P[2][0] = (2 * (A33 - c.zx[0][0]) + A33 - c.zx[1][0]) * c.a3;
    P[2][1] = (2 * (zy3a3 - c.zxy[0][0]) + zy3a3 - c.zxy[1][0]) * c.a3;
    P[2][2] = (3 * (SA + SE) + SD) * c.a3 * c.b3;
    P[2][3] = (-3 * SE - SB - SD) * c.a3 * c.b3 * c.b3;
    P[3][0] = (-2 * A33 + c.zx[1][0] + c.zx[0][0]) * c.a3 * c.a3;
    P[3][1] = (-2 * zy3a3 + c.zxy[1][0] + c.zxy[0][0]) * c.a3 * c.a3;
    P[3][2] = (-3 * SE - SC - SD) * c.a3 * c.a3 * c.b3;
    P[3][3] = (SD + 2 * SE) * c.a3 * c.a3 * c.b3 * c.b3;
}

Partials SurfacePatch::atPoint(const double (&P)[4][4], double dx, double dy) const {
    // Q[k] = sum_j P[k][j] dy^j and its first two derivatives in dy.
    double Q[4], Qy[4], Qyy[4];
    for (int k = 0; k < 4; ++k) {
        Q[k] = P[k][0] + dy * (P[k][1] + dy * (P[k][2] + dy * P[k][3]));
        Qy[k] = P[k][1] + dy * (2 * P[k][2] + 3 * dy * P[k][3]);
        Qyy[k] = 2 * P[k][2] + 6 * dy * P[k][3];
    }
    const auto inX = [dx](const double* q) { return q[0] + dx * (q[1] + dx * (q[2] + dx * q[3])); };
    Partials r;
    r.z = inX(Q);
    r.zx = Q[1] + dx * (2 * Q[2] + 3 * dx * Q[3]);
    r.zxx = 2 * Q[2] + 6 * dx * Q[3];
    r.zy = inX(Qy);
    r.zxy = Qy[1] + dx * (2 * Qy[2] + 3 * dx * Qy[3]);
    r.zyy = inX(Qyy);
    return r;
}

void checkGridValues(int nrow, int ncol) {
    if (nrow - 1 < 2) kernel::modelError("Number of x values <= 1");
    if (ncol - 1 < 2) kernel::modelError("Number of y values <= 1");
}

// Index of the lower edge of the linear cell along one direction, searched
// from the cached one; grid values g(2) .. g(count).
template <class Grid>
int linearSearch(int start, int count, double u, Grid g) {
    int k = std::clamp(start, 2, count - 1);
    while (k < count - 1 && u > g(k + 1)) ++k;
    while (k > 2 && u < g(k)) --k;
    return k;
}

// Upper edge of the spline cell (2 below the grid, count+1 above it).
template <class Grid>
int splineSearch(int start, int count, double u, Grid g) {
    int k = std::clamp(start, 2, count + 1);
    while (k < count + 1 && u > g(k)) ++k;
    while (k > 2 && u < g(k - 1)) --k;
    return k;
}

// Bilinear cell: corner indices, offsets and widths along each direction. A
// direction with a single grid value has no cell; the table then interpolates
// along the other direction only.
Partials bilinear(QorTable& t, double u1, double u2) {
    const detail::TableView e(t);
    const auto X = [&](int i) { return e(i, 1); };
    const auto Y = [&](int j) { return e(1, j); };
    int i0 = 2, i1 = 2, j0 = 2, j1 = 2;
    double a = 0, hx = 1, b = 0, hy = 1;
    if (t.nrow > 2) {
        i0 = linearSearch(t.lastIndex[0], t.nrow, u1, X);
        i1 = i0 + 1;
        t.lastIndex[0] = i0;
    }
    if (t.ncol > 2) {
        j0 = linearSearch(t.lastIndex[1], t.ncol, u2, Y);
        j1 = j0 + 1;
        t.lastIndex[1] = j0;
    }
    if (t.nrow > 2) {
        hx = X(i1) - X(i0);
        if (!(hx > 0)) detail::raiseNotStrict(t, i0, X(i0), X(i1), false);
        a = u1 - X(i0);
    }
    if (t.ncol > 2) {
        hy = Y(j1) - Y(j0);
        if (!(hy > 0))
            detail::raiseTableError(
                "The values of the first row of table \"%s(%d,%d)\" are\nNOT STRICT "
                "monotonically increasing because\n   %s(1,%d) (=%e) >=\n   %s(1,%d) (=%e).\n",
                t.tableName.c_str(), t.nrow, t.ncol, t.tableName.c_str(), j0, Y(j0),
                t.tableName.c_str(), j1, Y(j1));
        b = u2 - Y(j0);
    }
    const double v00 = e(i0, j0);
    const double v01 = e(i0, j1);
    const double D0 = e(i1, j0) - v00;
    const double D1 = e(i1, j1) - v01;
    const double Z0 = v00 + a * D0 / hx;
    const double Z1 = v01 + a * D1 / hx;
    const double w = b / hy;
    Partials p;
    p.z = Z0 + (Z1 - Z0) * w;
    p.zx = ((1 - w) * D0 + w * D1) / hx;
    p.zy = (Z1 - Z0) / hy;
    p.zxy = (D1 - D0) / (hx * hy);
    return p;
}

double evaluate2D(double id, double u1, double u2, const Path& path) {
    QorTable& t = detail::tableOfKind(roundTableArgument(id), k2DInterpolation, "2D-interpolation");
    const detail::TableView e(t);
    if (t.nrow <= 2 && t.ncol <= 2) return path.order == 0 ? e(2, 2) : 0.0;
    if (t.nipoType == kLinear) return alongPath(bilinear(t, u1, u2), path);
    const int i = splineSearch(t.lastIndex[0], t.nrow, u1, [&](int k) { return e(k, 1); });
    const int j = splineSearch(t.lastIndex[1], t.ncol, u2, [&](int k) { return e(1, k); });
    t.lastIndex[0] = i;
    t.lastIndex[1] = j;
    checkGridValues(t.nrow, t.ncol);
    return alongPath(SurfacePatch(t.data, t.nrow, t.ncol, t.colWise).evaluate(i, u1, j, u2), path);
}

}  // namespace

int qorTable2DSurface(int i, double u1, int j, double u2, const double* data, int nrow, int ncol,
                      int colWise, double* result, int mode, double du1, double du2) {
    checkGridValues(nrow, ncol);
    i = std::clamp(i, 2, nrow + 1);
    j = std::clamp(j, 2, ncol + 1);
    const Partials p = SurfacePatch(data, nrow, ncol, colWise).evaluate(i, u1, j, u2);
    if (result != nullptr) *result = mode == 0 ? p.z : p.zx * du1 + p.zy * du2;
    return 0;
}

double qorTable2DValue(double id, double u1, double u2) { return evaluate2D(id, u1, u2, {}); }

double qorTable2DDer(double id, double u1, double u2, double du1, double du2) {
    return evaluate2D(id, u1, u2, {1, du1, du2, 0, 0});
}

double qorTable2DDerDer(double id, double u1, double u2, double du1, double du2, double ddu1,
                        double ddu2) {
    return evaluate2D(id, u1, u2, {2, du1, du2, ddu1, ddu2});
}

}  // namespace modellib
