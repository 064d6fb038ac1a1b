#pragma once
// The run's LSODE group: what the LSODE and LSODAR integrators keep from
// one call to the next (the variable-order Nordsieck methods), in the order of
// the method's classic common blocks. The RWORK/IWORK positions (LYH ...) are
// 1-based. The LSODE and LSODAR records name its type (kLsodeState) for the
// run record's method store; lsodeGroup(store) reaches it in the store a call carries.

#include "kernel/state/integrator_call.h"

namespace integrators {

struct LsodeGroup {
    double CONIT = 0;
    double CRATE = 0;
    double EL[13] = {};
    double ELCO[13 * 12] = {};  // ELCO(i, q) at [(q - 1) * 13 + i - 1]
    double HOLD = 0;
    double RMAX = 0;
    double TESCO[3 * 12] = {};  // TESCO(i, q) at [(q - 1) * 3 + i - 1]
    double CCMAX = 0;
    double EL0 = 0;
    double H = 0;
    double HMIN = 0;
    double HMXI = 0;
    double HU = 0;
    double RC = 0;
    double TN = 0;
    double UROUND = 0;
    int ILLIN = 0;
    int INIT = 0;
    int LYH = 0, LEWT = 0, LACOR = 0, LSAVF = 0, LWM = 0, LIWM = 0;
    int MXSTEP = 0;
    int MXHNIL = 0;
    int NHNIL = 0;
    int NTREP = 0;
    int NSLAST = 0;
    int NYH = 0;
    int IALTH = 0;
    int IPUP = 0;
    int LMAX = 0;
    int MEO = 0;
    int NQNYH = 0;
    int NSLP = 0;
    int ICF = 0;
    int IERPJ = 0;
    int IERSL = 0;
    int JCUR = 0;
    int JSTART = 0;
    int KFLAG = 0;
    int L = 0;
    int METH = 0;
    int MITER = 0;
    int MAXORD = 0;
    int MAXCOR = 0;
    int MSBP = 0;
    int MXNCF = 0;
    int N = 0;
    int NQ = 0;
    int NST = 0;
    int NFE = 0;
    int NJE = 0;
    int NQU = 0;
    // LSODAR only: the root search.
    double ALPHA = 0;
    double X2 = 0;
    double T0 = 0;
    double TLAST = 0;
    double TOUTC = 0;
    int LG0 = 0, LG1 = 0, LGX = 0;
    int IMAX = 0;
    int LAST = 0;
    int IRFND = 0;
    int ITASKC = 0;
    int NGC = 0;
    int NGE = 0;
    // LSODAR only: the method switching.
    double TSW = 0;
    double PDEST = 0, PDLAST = 0;
    double RATIO = 0;
    double CM1[12] = {};
    double CM2[5] = {};
    double PDNORM = 0;
    int INSUFR = 0, INSUFI = 0;
    int IXPR = 0;
    int ICOUNT = 0;
    int IRFLAG = 0;
    int JTYP = 0;
    int MUSED = 0;
    int MXORDN = 0, MXORDS = 0;
    // LSODAR only: the time of the root last reported (T0, or TOUTC for a
    // root just beyond it, the search then going on from T0 past the root).
    double TROOT = 0;
    // Outside those blocks: the RWORK position of the initial
    // derivative (the second Nordsieck column) of LSODAR.
    int LF0 = 0;
};

inline constexpr kernel::MethodState<LsodeGroup> kLsodeState = kernel::methodState<LsodeGroup>();

inline LsodeGroup& lsodeGroup(kernel::MethodStates& s) { return s.get(kLsodeState); }

}  // namespace integrators
