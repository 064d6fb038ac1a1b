#pragma once
// The initial-value calculation and its nominal-scale rule, which the state
// scales of the co-simulation road and the input-file writers share.

namespace solvers {

// The scale of a variable: its nominal value when positive, -nominal when
// negative, 1.0 when 0. Minimum and maximum play no part.
constexpr double dsNominalScale(double /*minimum*/, double /*maximum*/, double nominal) {
    if (nominal > 0) return nominal;
    if (nominal < 0) return -nominal;
    return 1.0;
}

}  // namespace solvers
