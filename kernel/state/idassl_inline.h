#pragma once
// KernelState group "idasslInline": what IDASSL's step hands the model's
// inline corrector before each corrector run, and what the corrector hands
// back (the matrix coefficient, the rate factor, the matrix state, the
// outcome and the singular-matrix count of the step).

namespace kernel {

// Outcomes of the inline corrector (status).
inline constexpr int kInlineRunning = -1;
inline constexpr int kInlineConverged = 0;
inline constexpr int kInlineNotConverged = 1;
inline constexpr int kInlineSingularStep = 2;  // singular, as the step counts it
inline constexpr int kInlineSingular = 3;      // singular, as the corrector reports it

struct IdasslInlineRecord {
    double CJOLD = 0;   // coefficient when the corrector's matrix was formed
    double S = 0;       // convergence-rate factor
    double H = 0;       // step size
    double ALPHAS = 0;  // -sum 1/i, i = 1..K
    double UROUND = 0;
    int NEQ = 0;
    int NINT = 0;      // leading components solved for their derivative
    int JCALC = 0;     // -1: a new matrix is needed; 0 once the corrector formed one
    int MAXIT = 0;     // iteration limit
    int NTEMP = 0;
    int status = 0;    // kInline* above
    int o1 = 0, o2 = 0, o3 = 0, o4 = 0;  // starts in the inline work area (1-based)
    int NSF = 0;       // singular matrices of the step
    int o5 = 0, o6 = 0;
};

}  // namespace kernel
