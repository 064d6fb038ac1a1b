// The work lengths of DASSL: what the driver checks LRW and LIW against, and
// what the catalogue allocates for a run.

#include <algorithm>
#include <cstdint>

#include "integrators/common/band_storage.h"
#include "integrators/dae/dassl.h"

namespace integrators {

namespace {

constexpr int kIwFixed = 20;      // IWORK before the pivots
constexpr int kRwFixed = 40;      // RWORK before DELTA
constexpr int kRwBandDiff = 2;    // the banded differences' extra reals
constexpr int kRootReals = 3;     // root finder: reals per indicator function
constexpr int kRootFixed = 10;    // root finder: reals besides them

}  // namespace

DasslNeeds dasslNeeds(int neq, int maxord, bool band, bool jacobian, int ml, int mu, bool sparse,
                      const DasslShape& shape) {
    DasslNeeds d;
    const std::int64_t n = neq;
    const std::int64_t fixed = shape.roots ? kRwDeltaRoots - 1 : kRwFixed;
    const std::int64_t roots = shape.roots ? std::int64_t{kRootReals} * std::max(shape.ng, 0) : 0;
    const std::int64_t inlineArea = shape.inlineWork ? inlineWorkLength(neq) : 0;
    const std::int64_t base = fixed + (maxord + 4LL) * n + roots + inlineArea;
    // Only the plain form leaves the matrix out for a sparse solver.
    const bool plainForm = !shape.roots && !shape.inlineWork;
    if (!band) {
        d.mtype = jacobian ? kMTypeDenseUser : kMTypeDenseDiff;
        d.lenpd = n * n;
        d.lrw = sparse && plainForm ? base : base + d.lenpd;
    } else {
        d.mtype = jacobian ? kMTypeBandUser : kMTypeBandDiff;
        d.lenpd = bandRows(ml, mu) * n;
        d.lrw = base + d.lenpd;
        if (!jacobian) d.lrw += kRwBandDiff + 2 * (n / (std::int64_t{ml} + mu + 1));
    }
    d.liw = kIwFixed + n;
    return d;
}

kernel::WorkLengths dasslWorkLengths(const kernel::WorkLengthInputs& in) {
    const int maxord = in.ordmax > 0 ? std::min(in.ordmax, kDasslMaxOrder) : kDasslMaxOrder;
    const bool roots = in.NZ >= 1;
    const int neq = static_cast<int>(std::clamp<std::int64_t>(in.N, 0, INT32_MAX));
    const DasslNeeds d = dasslNeeds(neq, maxord, false, false, 0, 0, in.sparse && !roots);
    kernel::WorkLengths w;
    w.liw = d.liw;
    w.lrw = roots ? d.lrw + kRootReals * in.NZ + kRootFixed : d.lrw;
    return w;
}

kernel::WorkLengths idasslWorkLengths(const kernel::WorkLengthInputs& in) {
    const int maxord = in.ordmax > 0 ? std::min(in.ordmax, kDasslMaxOrder) : kDasslMaxOrder;
    const int neq = static_cast<int>(std::clamp<std::int64_t>(in.N, 0, INT32_MAX));
    DasslShape shape;
    shape.inlineWork = true;
    const DasslNeeds d = dasslNeeds(neq, maxord, false, false, 0, 0, false, shape);
    return {d.liw, d.lrw};
}

}  // namespace integrators
