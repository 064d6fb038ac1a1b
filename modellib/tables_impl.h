#pragma once
// Internals of the interpolation tables shared by their source files: the
// element view, the common checks and the raise through the message buffer.

#include <cmath>
#include <cstddef>

#include "kernel/dsblock/model_errors.h"
#include "matfiles/amat.h"
#include "modellib/tables.h"

namespace modellib::detail {

// 1-based element (i, j) of a table matrix in either storage order.
class TableView {
public:
    TableView(const double* data, int nrow, int ncol, int colWise)
        : data_(data),
          rowStride_(colWise != 0 ? 1 : ncol),
          colStride_(colWise != 0 ? nrow : 1) {}
    explicit TableView(const QorTable& t) : TableView(t.data, t.nrow, t.ncol, t.colWise) {}
    double operator()(int i, int j) const {
        return data_[static_cast<std::ptrdiff_t>(i - 1) * rowStride_ +
                     static_cast<std::ptrdiff_t>(j - 1) * colStride_];
    }

private:
    const double* data_;
    std::ptrdiff_t rowStride_;
    std::ptrdiff_t colStride_;
};

// Formats into the message buffer ("C" locale, bounded) and raises it as a
// model error. The formats are this library's own texts.
template <class... Args>
[[noreturn]] void raiseTableError(const char* format, Args... args) {
    matfiles::amatSetMessage(format, args...);
    kernel::modelError(matfiles::amatMessage());
}

// The table of a rounded id; an id outside 0..lastTableId raises the ID text.
QorTable& tableOfId(int id);
// tableOfId, then a kind other than nipo raises "Table ... is not defined for
// <what>\n(table defined for %dD-interpolation).\n".
QorTable& tableOfKind(int id, int nipo, const char* what);

// Raises the first-column text for rows k and k+1 ("%e" or "%23.15e").
[[noreturn]] void raiseNotStrict(const QorTable& t, int k, double xk, double xk1, bool longForm);

// A time t reaches x when t >= x - |x|·1e-6.
inline double timeTolerance(double x) { return std::fabs(x) * 1e-6; }
inline bool reaches(double t, double x) { return t >= x - timeTolerance(x); }

// Asks the running integration for a time event at t (nothing without a model).
void requestTimeEvent(double t);

}  // namespace modellib::detail
