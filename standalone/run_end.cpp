/*
 * Ends a run on whichever kernel instance is current. endSimulation branches on the integration
 * state: nonzero leads through the full release, zero through a shorter one, and both then share
 * the reports, the log's closing and the status files. The status may be rewritten by the terminal
 * routine on the way, and the rewritten value is what the status files receive.
 */
#include "standalone/run_end.h"

#include "base/text_c.h"
#include "kernel/console.h"
#include "kernel/diagnostics.h"
#include "kernel/dsblock.h"
#include "kernel/dsblock_layout.h"
#include "kernel/input_signals.h"
#include "kernel/integration_driver.h"
#include "kernel/messages.h"
#include "kernel/method_catalogue.h"
#include "kernel/result_rows.h"
#include "kernel/run_checks.h"
#include "kernel/run_control.h"
#include "kernel/run_setup.h"
#include "kernel/run_views.h"
#include "kernel/signal_table.h"
#include "kernel/typed_storage.h"
#include "modellib/tables.h"
#include "solvers/sparse_solver.h"

namespace standalone {
namespace {

using kernel::KernelState;

void info(const char* text) { kernel::kernelMessage(kernel::kInfo, text); }

double* outputsVector(KernelState& s) {
    return kernel::storageDoubles(s.layout.current.y).data();
}

}  // namespace

// With action 5 and *status 1, the output evaluation is skipped, the terminal routine replaces
// *status, and the output point follows. With action 5 and a null status, the outputs are
// evaluated and the point is still made, but the terminal routine is not called. With another
// action, only the outputs are evaluated, and only if ny is above 0.
int callTerminalSection(int* status, int action) {
    KernelState& s = kernel::currentKernelState();
    int result = 0;
    if (s.sizes.ny > 0 && (action != kTerminalAction || status == nullptr)) {
        int request[kernel::kDsblockRequestLength] = {};
        int ierr = 0;
        const kernel::RunViews& v = kernel::runViews(s);
        kernel::dsblockOutputs(&s.dims.idBlock, request, &s.experiment.time, v.x, v.xd, v.u,
                               outputsVector(s), &ierr);
        // Reaches the caller only for a non-terminal action; otherwise the output point's status
        // replaces it.
        result = ierr;
    }
    if (action != kTerminalAction) return result;
    info("Calling terminal section\n");
    if (status != nullptr && *status != 0) *status = kernel::aadsTerminal(outputsVector(s));
    const int mode = kernel::kOutputPointAfterEvent;
    int pointStatus = 0;
    kernel::aadsOutputPoint(&mode, &pointStatus, &s.gridState.outputStatus);
    result = pointStatus;
    // With evgrid 1 the caller gets the row write's answer in place of the output point's.
    if (s.experiment.evgrid == 1) result = kernel::dsResultRowsWrite();
    return result;
}

// The status is a copy, so the caller does not see what the terminal routine makes of it.
int endSimulation(int status, const kernel::Atalsker* /*record*/, int action, int runCommand,
                  const char* /*command*/) {
    KernelState& s = kernel::currentKernelState();
    int ierr = 0;
    int closeMode = 0;
    if (s.cosim.integrationState != 0) {
        if (s.files.initialized != 0 && !s.files.finalStatesName.empty()) {
            (void)callTerminalSection(&status, action);
            // Tests the status as the call above left it: a run entering with 1 whose terminal
            // routine answers 0 frees the method here.
            if (status == 0 && s.cosim.integrationState != 0) kernel::aadsMethodFree();
            // The input-file writers belong to the stand-alone simulator.
            kernel::kernelMessage(
                kernel::kWarning,
                kernel::formatC("final states are not written to \"%.400s\" by this unit\n",
                                s.files.finalStatesName.c_str())
                    .c_str());
        } else {
            kernel::aadsMethodFree();
        }
        if (action == kTerminalAction) {
            kernel::dsResultRowsClose();
            kernel::aadsFreeAll();
            if (s.cosim.sparseSolver != nullptr) {
                solvers::sparseSolverDelete(s.cosim.sparseSolver);
                // The handle lives on in the state, so it must be nulled or a later end would
                // delete it again.
                s.cosim.sparseSolver = nullptr;
            }
        }
        kernel::dsblockClose(&s.dims.idBlock, &closeMode, &ierr);
        kernel::freeInitialTable();
        modellib::qorTableFreeFiles();
        if (s.entry.reset != nullptr)
            s.entry.reset(&s, nullptr, nullptr, nullptr);
    } else {
        s.cosim.integrationState = 0;
        // Unlike callTerminalSection, this path neither evaluates the outputs first nor makes an
        // output point.
        if (status != 0 && s.files.initialized != 0)
            status = kernel::aadsTerminal(outputsVector(s));
        if (action == kTerminalAction) kernel::aadsFreeAll();
        kernel::dsblockClose(&s.dims.idBlock, &closeMode, &ierr);
        kernel::freeInitialTable();
    }
    kernel::dsPrintBlockProfile();
    // The null test must stay first, since the flags word is read through this pointer.
    if (s.views.runFlagsBlock != nullptr &&
        (s.views.runFlagsBlock[kernel::runflag::kFlagsWord] & kernel::kFlagNonlinearSummary) != 0)
        kernel::dsPrintNonlinearSummary();
    kernel::freeInputSignals();
    // Closed only after the reports above, which may still write to the log.
    kernel::closeLog(0);
    kernel::writeFinalStatus(&status);
    (void)runCommand;  // this unit runs no command
    return 0;
}

}  // namespace standalone
