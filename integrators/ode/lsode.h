#pragma once
// The LSODE driver of integration methods 2 (LSODE1, Adams) and 3 (LSODE2,
// BDF) and the LSODAR driver of method 4 (automatic Adams/BDF switching and
// the roots of the model's indicator functions), with their work lengths.

#include <cstdint>

#include "kernel/codes/integrator_codes.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// LSODE's own positions (methods 2, 3).
namespace lsode {
namespace info {
inline constexpr int kBdf = 16;            // 1: BDF (method 3), else Adams
inline constexpr int kOtherCorrector = 17;  // 1: the corrector iteration the method does not default to
}  // namespace info
namespace stats {
inline constexpr int kLargestErrorComponent = 12;  // out: IMXER after a step failure
}  // namespace stats
}  // namespace lsode

// LSODAR's own positions (method 4).
namespace lsodar {
namespace stats {
inline constexpr int kMaxBdfOrder = 4;      // in; STATS(kMaxOrder) is the maximum Adams order
inline constexpr int kMethodUsed = 15;      // out: 1 Adams, 2 BDF for the latest step
inline constexpr int kMethod = 16;          // out: the method of the next step
}  // namespace stats
namespace options {
inline constexpr int kSwitchTime = 8;  // out: time of the latest method switch
}  // namespace options
}  // namespace lsodar

// Positions in IWORK (1-based).
inline constexpr int kLsIwMl = 1;
inline constexpr int kLsIwMu = 2;
inline constexpr int kLsIwQuery = 3;  // 1: a step ended since the model was last asked for events
inline constexpr int kLsIwMaxOrd = 5;
inline constexpr int kLsIwMxStep = 6;
inline constexpr int kLsIwMxHnil = 7;
inline constexpr int kLsIwMaxOrdAdams = 8;
inline constexpr int kLsIwMaxOrdBdf = 9;
inline constexpr int kLsIwNge = 10;
inline constexpr int kLsIwNst = 11;
inline constexpr int kLsIwNfe = 12;
inline constexpr int kLsIwNje = 13;
inline constexpr int kLsIwNqu = 14;
inline constexpr int kLsIwNq = 15;
inline constexpr int kLsIwImxer = 16;
inline constexpr int kLsIwLenrw = 17;
inline constexpr int kLsIwLeniw = 18;
inline constexpr int kLsIwMused = 19;
inline constexpr int kLsIwMeth = 20;
inline constexpr int kLsIwFixed = 20;  // the pivots follow
// Positions in RWORK (1-based).
inline constexpr int kLsRwTcrit = 1;
inline constexpr int kLsRwH0 = 5;
inline constexpr int kLsRwHmax = 6;
inline constexpr int kLsRwHmin = 7;
inline constexpr int kLsRwHu = 11;
inline constexpr int kLsRwH = 12;
inline constexpr int kLsRwTn = 13;
inline constexpr int kLsRwTolsf = 14;
inline constexpr int kLsRwTsw = 15;
inline constexpr int kLsRwFixed = 20;  // the arrays follow

// Work lengths in 64 bits (the products of large sizes overflow an int).
struct LsodeNeeds {
    std::int64_t lrw = 0;
    std::int64_t liw = 0;
};
// LSODE: maxord the order limit in use (1..12 Adams, 1..5 BDF); miter 0..5.
LsodeNeeds lsodeNeeds(int neq, int maxord, int miter, int ml, int mu);
// LSODAR: the Adams and BDF order limits, the Jacobian kind jt (1, 2, 4, 5),
// NG indicator functions; sparse: the run has a sparse-solver handle.
LsodeNeeds lsodarNeeds(int neq, int mxordn, int mxords, int jt, int ml, int mu, int ng,
                       bool sparse);

// The catalogue's lengths: LSODE1 Adams with functional iteration, LSODE2
// BDF with a full matrix; LSODAR both parts with a full matrix (at least
// what its driver needs).
kernel::WorkLengths lsodeWorkLengths(const kernel::WorkLengthInputs& in);
kernel::WorkLengths lsodarWorkLengths(const kernel::WorkLengthInputs& in);

// Integrates y' = f(t, y) from T towards TOUT (the call record's members by
// reference, 1-based: rightHandSide F, odeJacobian JAC, NEQ, T, Y, TOUT, INFO,
// RTOL, ATOL, OPTIONS, STATS, IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR). INFO: 1 start (0) / continue (1), 2 vector tolerances, 3 one step
// per call, 4 do not pass TCRIT = OPTIONS(1), 5 JAC gives the Jacobian, 6 a
// band matrix (ML, MU in STATS(1), STATS(2)), 7 HMAX = OPTIONS(2), 8 H0 =
// OPTIONS(3), 9 maximum order in STATS(3), 16 BDF, 17 the other corrector,
// 18 ask the model for events after steps, 19 HMIN = OPTIONS(15).
// IDID: 3 TOUT reached or one step taken, 2 at TCRIT, 5 the model has an
// event pending; -1 500 steps, -2 tolerances raised by RWORK(14) (RTOL and
// ATOL are multiplied by it), -6 error-test and -7 corrector failures.
// STATS out: 5 NQU, 6 NQ, 7 NFE, 9 NJE, 11 NST, 12 IMXER; OPTIONS out: 4 HU,
// 5 H, 6 RWORK(14), 7 TN. Result 1 after illegal input (numbered message)
// or a fatal callback result (INFO(1) := -1), else 0.
int RPDOB1(const kernel::IntegratorCall& call);

// As RPDOB1 with automatic switching between Adams and BDF and the roots of
// the NG indicator functions G (indicators; crossing directions JCROSS: 1
// upward only, -1 downward only, 0 both; JROOT out). INFO(9): the Adams and BDF limits in
// STATS(3), STATS(4); INFO(16), INFO(17) are not read. IDID further: 1 one
// step taken (INFO(3) = 1), 3 TOUT reached, 4 a root at T (JROOT marks it),
// 14 a stop at T after failed indicator evaluations; -2 with RWORK(14) =
// 200 TOLSF. STATS further: 8 NGE, 15 the method of the last step, 16 the
// method now (1 Adams, 2 BDF); OPTIONS(8) the time of the last switch.
int RPDOC1(const kernel::IntegratorCall& call);

// The records of methods 2, 3 (RPDOB1) and 4 (RPDOC1, with the indicator
// functions).
kernel::IntegrationMethod lsodeMethod();
kernel::IntegrationMethod lsodarMethod();

}  // namespace integrators
