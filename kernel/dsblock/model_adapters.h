#pragma once
// The DSblock subroutines of block 1: each request of a router becomes one
// DSblock call of the generated model (through the entry table of the current
// state) with its evaluation mode: 0 start, 1 outputs, 2 derivatives or
// residuals and Jacobians, 3 auxiliaries, 4 indicators, 5 event, 7 terminal.
//
// The model's real work RW holds, in order, part 1 (derivatives or residuals),
// part 2 (outputs y), part 3 (auxiliaries w), part 4 (indicator functions z)
// and the TimeEventBlock; IW holds DsblockParts (the four part sizes) and the
// RunFlagsBlock. request is the DsblockRequest: request[0] the level already
// computed at this point (1 outputs, 2 derivatives, 3 auxiliaries), request[1]
// handed to the model, request[2] the accepted-step question and answer.
//
// IERR is the model's code, handed back unchanged except by the start adapter
// (-998 and -995..-990 become 0, -999 as well while the initial-value
// calculation trims) and the event adapter (the code becomes INFO).

namespace kernel {

// The storage of block 1 a model call reaches: DP, IP, LP (parameter vectors),
// RW, IW (real and integer work), SP (string parameters); a missing block is
// null. The routers keep one for the current storage generation.
struct BlockViews {
    double* dp = nullptr;
    int* ip = nullptr;
    int* lp = nullptr;
    double* rw = nullptr;
    int* iw = nullptr;
    char** sp = nullptr;
};

// Per-process hooks. The event hook is called before every event evaluation;
// a nonzero answer means the host changed values. The stop callback answers
// nonzero to stop the integration at an accepted step. Null removes a hook.
using EventHook = int (*)(double* t, double* x, double* xd, double* u, double* dp);
using StopCallback = int (*)();
void setEventHook(EventHook hook);
void setStopCallback(StopCallback callback);
// Whether a stop callback is installed (the description then reports step events).
bool stopCallbackInstalled();

// Mode 0. TEVENT(1) := the first time event (1e37 for none); crossing
// directions 1, -1 for each pair of indicator functions the caller allocated
// (DIM(4)); dimnew is left as given. After a successful start of a model
// with impulses, their handling runs in start mode with this IERR.
void modelStart(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                double* tevent, int* hcross, int* dimnew, double* rw, int* iw, char** sp,
                int* ierr);
// Mode 1 unless request[0] > 0; y := part 2. Nothing without outputs.
void modelOutputs(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                  int* lp, double* y, double* rw, int* iw, char** sp, int* ierr);
// Accepted-step question (request[2] != 0): only the stop answer. Else mode 2
// unless request[0] >= 2, and f := part 1 (minus xd over the explicit part for
// a model that is no ODE); with part 1 empty, f(1) := 0.
void modelDerivatives(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* f, double* rw, int* iw, char** sp, int* ierr);
// request[2] := 1 when the model has an event pending or the stop callback
// asks to stop, else 0; the pending mark is consumed. Returns 0.
int modelStopRequest(int* request, int* iw);
// Mode 3 always; w := part 3; the progress check outside the co-simulation
// unit may replace a successful IERR by 1; then the output hook.
void modelAuxiliaries(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* w, double* rw, int* iw, char** sp, int* ierr);
// modelAuxiliaries with the block views as the router keeps them.
void modelAuxiliariesOf(const BlockViews& blocks, int* request, double* t, double* x, double* xd,
                        double* u, double* w, int* ierr);
// Mode 4 when indicator functions exist or the model integrates inline or
// sampled; gout := part 4.
void modelIndicators(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                     int* lp, double* gout, double* rw, int* iw, char** sp, int* ierr);
// Mode 5 (once more in mode 0 after -998). kinds, z, jroot, jcross, dimnew and
// iprior are not read. INFO: 0 continue (-995), 1 restart, 2 error, 3
// terminate (-999). IERR is not changed. After code 0 (also in the second
// pass) the impulse handling of a model with impulses runs in event mode.
void modelEvent(int* request, int* kinds, double* t, double* x, double* xd, double* u, double* dp,
                int* ip, int* lp, double* z, int* jroot, double* tevent, int* jcross, int* dimnew,
                int* iprior, int* info, double* rw, int* iw, char** sp, int* ierr);
// Mode 7 with a fresh request when the run ended normally (run status 1);
// y := part 2.
void modelTerminal(int* runStatus, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* y, double* rw, int* iw, char** sp, int* ierr);
// Mode 2 with the Jacobian arguments set in the model instance for the call
// and cleared after it. cj is not read.
void modelJacobian(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* cj, double* a, int* nx, double* b, int* nu, double* c, int* ny,
                   double* d, double* rw, int* iw, char** sp, int* ierr);
void modelJacobianA(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                    int* lp, double* cj, double* a, int* n, double* rw, int* iw, char** sp,
                    int* ierr);
void modelJacobianSparse(int* request, double* t, double* x, double* xd, double* u, double* dp,
                         int* ip, int* lp, double* cj, double* values, int* rows, int* columns,
                         int* count, double* rw, int* iw, char** sp, int* ierr);
// The model's set-pointers entry with the work parts; for a DAE model (FTYPE
// 1) the given vector stands in for part 1.
void modelExtraEvaluation(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                          double* vector, double* rw, int* iw, char** sp);
// Only the console poll.
void modelIdle(double* dp, int* ip, int* lp, int* request, double* t, double* x, double* xd,
               double* u, double* v1, double* v2, double* rw, int* iw, char** sp, int* ierr);
// Resets the model instance: directly for a table below version 2, else
// through the reset slot of the entry table group.
void modelClose(int* mode, double* rw, int* iw, char** sp);
// f := part 1, y := part 2, w := part 3 (parts gives the sizes).
void modelCopyResults(double* y, double* f, double* w, const double* rw, const int* parts);

}  // namespace kernel
