#pragma once
// A call record a test hands an integrator directly: the current run's
// method store, run flags, time events, sparse-solver group and the run's
// services filled in, as the integration driver's own call carries them.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "kernel/driver/integrator_interface.h"
#include "kernel/state/instance.h"
#include "kernel/state/integrator_call.h"
#include "kernel/state/kernel_state.h"

namespace testsupport {

inline kernel::IntegratorCall inRun(kernel::IntegratorCall call) {
    kernel::KernelState& s = kernel::currentKernelState();
    call.methodStates = &s.methodStates;
    call.runFlags = &s.views.runFlagsBlock;
    call.timeEvents = &s.views.timeEventBlock;
    call.sparseSolver = &kernel::ownedSlot(s, kernel::SlotOwner::kSparse);
    call.services = kernel::runServices();
    return call;
}

namespace detail {
// Where a call reads a member: a scalar by its address, an array or a vector
// by its first element, a pointer as it is.
template <class T>
auto* argumentAt(T& member) {
    if constexpr (std::is_pointer_v<T>)
        return member;
    else if constexpr (std::is_array_v<T>)
        return &member[0];
    else if constexpr (std::is_arithmetic_v<T>)
        return &member;
    else
        return member.data();
}
template <class Field, class Member>
void fillArgument(Field*& field, Member& member) {
    if (field == nullptr) field = argumentAt(member);
}
}  // namespace detail

// The call c, its callbacks given, with the vectors a test keeps in `args`
// filled in: of its members neq, t, y, yp, tout, info, rtol, atol, options,
// stats, idid, rwork, lrw, iwork, liw, rpar and ipar, those it has go to
// NEQ ... IPAR. A vector c already gives stays; one args lacks stays null.
template <class Args>
kernel::IntegratorCall inRun(kernel::IntegratorCall c, Args& args) {
    using detail::fillArgument;
    if constexpr (requires { args.neq; }) fillArgument(c.NEQ, args.neq);
    if constexpr (requires { args.t; }) fillArgument(c.T, args.t);
    if constexpr (requires { args.y; }) fillArgument(c.Y, args.y);
    if constexpr (requires { args.yp; }) fillArgument(c.YPRIME, args.yp);
    if constexpr (requires { args.tout; }) fillArgument(c.TOUT, args.tout);
    if constexpr (requires { args.info; }) fillArgument(c.INFO, args.info);
    if constexpr (requires { args.rtol; }) fillArgument(c.RTOL, args.rtol);
    if constexpr (requires { args.atol; }) fillArgument(c.ATOL, args.atol);
    if constexpr (requires { args.options; }) fillArgument(c.OPTIONS, args.options);
    if constexpr (requires { args.stats; }) fillArgument(c.STATS, args.stats);
    if constexpr (requires { args.idid; }) fillArgument(c.IDID, args.idid);
    if constexpr (requires { args.rwork; }) fillArgument(c.RWORK, args.rwork);
    if constexpr (requires { args.lrw; }) fillArgument(c.LRW, args.lrw);
    if constexpr (requires { args.iwork; }) fillArgument(c.IWORK, args.iwork);
    if constexpr (requires { args.liw; }) fillArgument(c.LIW, args.liw);
    if constexpr (requires { args.rpar; }) fillArgument(c.RPAR, args.rpar);
    if constexpr (requires { args.ipar; }) fillArgument(c.IPAR, args.ipar);
    return inRun(c);
}

// The arguments of a direct call on one scalar state from t = 0 to tout = 1,
// with work arrays of lrw and liw words; the ODE methods leave yp unread.
struct OneState {
    int neq = 1;
    double t = 0, tout = 1;
    double y = 1, yp = 0;
    double rtol = 1e-6, atol = 1e-6;
    int info[25] = {};
    double options[15] = {};
    int stats[16] = {};
    int idid = 0;
    int lrw, liw;
    std::vector<double> rwork;
    std::vector<int> iwork;
    double rpar = 0;
    int ipar = 0;

    OneState(int lrwIn, int liwIn)
        : lrw(lrwIn),
          liw(liwIn),
          rwork(static_cast<std::size_t>(lrwIn)),
          iwork(static_cast<std::size_t>(liwIn)) {}
};

}  // namespace testsupport
