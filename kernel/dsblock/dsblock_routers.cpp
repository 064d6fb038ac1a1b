// The DSblock routers: the kernel's calls of the model's blocks through the
// installed entry table, with the block views and the output hooks.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>

#include "base/one_based.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_names.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

constexpr int kBlockOne = 1;
constexpr int kWrongBlock = 999;

// The views are taken again only when the storage generation moved (it
// moves with the indices, and never repeats across states): a routed call
// makes no block lookup of its own.
struct CachedBlockViews {
    const StorageGroup* storage = nullptr;
    std::uint64_t generation = 0;
    BlockViews views;
};

// Per process: one cache, checked against the state it was taken from.
CachedBlockViews& blockViewCache() {
    static CachedBlockViews c;
    return c;
}

[[gnu::noinline]] const BlockViews& takeBlockViews(const StorageGroup& st) {
    CachedBlockViews& c = blockViewCache();
    c.storage = &st;
    c.generation = st.generation;
    c.views = {storageDoubles(st.realParameters).data(), storageInts(st.integerParameters).data(),
               storageInts(st.logicalParameters).data(), storageDoubles(st.realWork).data(),
               storageInts(st.integerWork).data(),       storageStrings(st.stringParameters).data()};
    return c.views;
}

// A reference: every caller reads the views into its call's arguments
// before the call can move the storage.
inline const BlockViews& blockViews() {
    const StorageGroup& st = currentKernelState().storage;
    const CachedBlockViews& c = blockViewCache();
    if (c.storage == &st && c.generation == st.generation) return c.views;
    return takeBlockViews(st);
}

// ierr := 0; a block number other than 1 is usage error 1010 and ierr 999.
// Without an ierr the request is refused as well: the adapters answer the
// model's code there, and the caller could not see a failure.
[[gnu::noinline]] bool refuseBlock(const int* idblo, int* ierr) {
    int scratch = 0;
    int& e = ierr != nullptr ? *ierr : scratch;
    e = 0;
    const int id = idblo != nullptr ? *idblo : 0;
    if (id != kBlockOne) {
        const int ints[] = {id, kBlockCount};
        detail::usageMessage(kError, 1010, ints);
        e = kWrongBlock;
        return false;
    }
    if (ierr == nullptr) {
        kernelMessage(kError,
                      "A DSblock routine of block 1 was called without its error argument; "
                      "the model is not evaluated.\n");
        return false;
    }
    return true;
}

// Block 1 with an error argument, the case of every evaluation, inline.
inline bool isBlockOne(const int* idblo, int* ierr) {
    if (idblo != nullptr && *idblo == kBlockOne && ierr != nullptr) {
        *ierr = 0;
        return true;
    }
    return refuseBlock(idblo, ierr);
}

// The adapters that take one caller vector after the standard arguments.
using VectorAdapter = void (*)(int* request, double* t, double* x, double* xd, double* u,
                               double* dp, int* ip, int* lp, double* vector, double* rw, int* iw,
                               char** sp, int* ierr);

// Out of line: the output point's router keeps only its own case inline.
[[gnu::noinline]] void routeVector(VectorAdapter adapter, const int* idblo, int* request,
                                   double* t, double* x, double* xd, double* u, double* vector,
                                   int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    adapter(request, t, x, xd, u, v.dp, v.ip, v.lp, vector, v.rw, v.iw, v.sp, ierr);
}

}  // namespace

void installModelEntryTable(const ModelEntryTable& table) {
    EntryTableGroup& g = currentKernelState().entry;
    g.table = table;
    g.modelIdentifier = table.modelIdentifier != nullptr ? table.modelIdentifier : "";
    g.reset = table.reset;
}

void setOutputHook(OutputHook hook) { detail::outputHooks.hook = hook; }

void callOutputHook(double* t, double* x, double* xd, double* u, double* dp, double* y, double* w,
                    double* z, int* ierr) {
    if (const OutputHook hook = outputHook()) hook(t, x, xd, u, dp, y, w, z, ierr);
}

void dsblockDescribe(const int* idblo, int* iopt, int* info, int* sig, int* dim, double* t,
                     double* x, double* xd, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const ModelEntryTable& table = currentKernelState().entry.table;
    if (*iopt == kDescribeModel && (table.stopHook != nullptr || stopCallbackInstalled()))
        base::Vec1<int>(info, kInfoLength)(dsinfo::kStepEvents) = 1;
    if (table.blockB == nullptr) {
        kernelMessage(kError, "The model has no DSblock description routine.\n");
        *ierr = 1;
        return;
    }
    const BlockViews& v = blockViews();
    table.blockB(iopt, info, sig, dim, t, x, xd, v.dp, v.ip, v.lp, v.rw, v.iw, v.sp, ierr);
}

void dsblockClose(const int* idblo, int* mode, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelClose(mode, v.rw, v.iw, v.sp);
}

void dsblockDerivatives(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                        double* f, int* ierr) {
    routeVector(&modelDerivatives, idblo, request, t, x, xd, u, f, ierr);
}

void dsblockOutputs(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                    double* y, int* ierr) {
    routeVector(&modelOutputs, idblo, request, t, x, xd, u, y, ierr);
}

void dsblockIndicators(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                       double* g, int* ierr) {
    routeVector(&modelIndicators, idblo, request, t, x, xd, u, g, ierr);
}

// The output point's route: the block test and the views of the current
// generation inline, the adapter reached by a jump. A refusal or views to be
// taken again go the common way.
void dsblockAuxiliary(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                      double* w, int* ierr) {
    // The instance's state as currentKernelState() gives it; the stand-alone
    // state goes the common way too.
    const KernelState* s = detail::currentInstance.state;
    const CachedBlockViews& c = blockViewCache();
    if (s != nullptr && idblo != nullptr && *idblo == kBlockOne && ierr != nullptr &&
        c.storage == &s->storage && c.generation == s->storage.generation) {
        *ierr = 0;
        return modelAuxiliariesOf(c.views, request, t, x, xd, u, w, ierr);
    }
    routeVector(&modelAuxiliaries, idblo, request, t, x, xd, u, w, ierr);
}

void dsblockTerminal(const int* idblo, int* runStatus, double* t, double* x, double* xd, double* u,
                     double* y, int* ierr) {
    routeVector(&modelTerminal, idblo, runStatus, t, x, xd, u, y, ierr);
}

void dsblockJacobian(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                     double* cj, double* a, int* nx, double* b, int* nu, double* c, int* ny,
                     double* d, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelJacobian(request, t, x, xd, u, v.dp, v.ip, v.lp, cj, a, nx, b, nu, c, ny, d, v.rw, v.iw,
                  v.sp, ierr);
}

void dsblockJacobianA(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                      double* cj, double* a, int* lda, int* ierr) {
    int nu = 0;
    int ny = 0;
    dsblockJacobian(idblo, request, t, x, xd, u, cj, a, lda, nullptr, &nu, nullptr, &ny, nullptr,
                    ierr);
}

void dsblockSparseJacobian(const int* idblo, int* request, double* t, double* x, double* xd,
                           double* u, double* cj, double* values, int* rows, int* columns,
                           int* count, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelJacobianSparse(request, t, x, xd, u, v.dp, v.ip, v.lp, cj, values, rows, columns, count,
                        v.rw, v.iw, v.sp, ierr);
}

void dsblockIdle(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                 double* v1, double* v2, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelIdle(v.dp, v.ip, v.lp, request, t, x, xd, u, v1, v2, v.rw, v.iw, v.sp, ierr);
}

void dsblockStart(const int* idblo, double* t, double* x, double* xd, double* u, double* tevent,
                  int* jcross, int* dimnew, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelStart(t, x, xd, u, v.dp, v.ip, v.lp, tevent, jcross, dimnew, v.rw, v.iw, v.sp, ierr);
}

void dsblockEvent(const int* idblo, int* request, int* kinds, double* t, double* x, double* xd,
                  double* u, double* z, int* jroot, double* tevent, int* jcross, int* dimnew,
                  int* iprior, int* info, int* ierr) {
    if (!isBlockOne(idblo, ierr)) return;
    const BlockViews& v = blockViews();
    modelEvent(request, kinds, t, x, xd, u, v.dp, v.ip, v.lp, z, jroot, tevent, jcross, dimnew,
               iprior, info, v.rw, v.iw, v.sp, ierr);
}

int dsblockStopRequest(int* request) { return modelStopRequest(request, blockViews().iw); }

void dsblockExtra(double* t, double* x, double* xd, double* u, double* firstPart) {
    const BlockViews& v = blockViews();
    // Nothing to evaluate while the model has no first work part.
    if (v.iw == nullptr || v.iw[part::kDerivatives] <= 0) return;
    v.iw[kRunFlagsOffset + runflag::kExtraEvaluation] = 1;
    modelExtraEvaluation(t, x, xd, u, v.dp, v.ip, v.lp, firstPart, v.rw, v.iw, v.sp);
}

}  // namespace kernel
