/*
 * Feeds the model's inputs from a trajectory file or from host derivatives. A run begins in
 * stepInputSignals, which fills u from the start-value rows, calls loadInputSignals, checks the
 * first discontinuity, evaluates u and copies it back to the rows. Afterwards getInputSignals
 * serves each requested time, while nextInputDiscontinuity and updateInputDiscontinuity follow the
 * jumps in the file. They share the trajectory held in the state's requests group and its
 * inputsLoading flag, a gate that a completed load opens and freeInputSignals closes. Host
 * derivatives of order one or more pass that gate, since they need no file.
 */
#include "kernel/driver/input_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"
#include "matfiles/atraj.h"

namespace kernel {

void TrajectoryRelease::operator()(matfiles::Atrajectory* trajectory) const noexcept {
    matfiles::atrajDelete(trajectory);
}

namespace {

constexpr int kRealtimeGrid = 5;
constexpr const char* kDefaultInputFile = "dsu.txt";
constexpr std::string_view kOpenFailure = "Not possible to open file";

// Turns a negative size into 0, so the result can serve as a loop bound or be cast to an unsigned
// size: -1 gives 0, 3 stays 3.
int count(int n) { return std::max(0, n); }

bool realtime(const KernelState& s) { return s.experiment.grid == kRealtimeGrid; }

// The system's reason an open failed, as the matrix library recorded it after
// the file name ("...\"name\": reason\n"); the last error number otherwise.
std::string openFailureReason(const char* message, int savedErrno) {
    const std::string_view text(message);
    // The last match is taken, so the same three characters inside the file name do not cut it
    // short. With "a.txt": No such file, the text kept starts three characters on, at "No".
    const std::size_t at = text.rfind("\": ");
    if (at == std::string_view::npos) return std::strerror(savedErrno);
    std::string_view reason = text.substr(at + 3);
    while (!reason.empty() && reason.back() == '\n') reason.remove_suffix(1);
    return std::string(reason);
}

// The inputs could not be read: the buffer lists them for the warning.
void describeUnreadFile(const char* name, const std::vector<const char*>& inputs, int warning,
                        int savedErrno) {
    const char* message = matfiles::amatMessage();
    // The message's opening words separate a file that could not be opened from one that opened
    // but could not be read. In the second case the library's own message goes out first, because
    // amatSetMessage then replaces it.
    if (std::string_view(message).substr(0, kOpenFailure.size()) != kOpenFailure) {
        if (warning != 0) kernelMessage(kWarning, message);
        matfiles::amatSetMessage(
            "The following model input signals are assumed to be at their start-value during\n"
            "simulation, since file \"%.400s\" could not be read:\n",
            name);
    } else {
        // Held as a string of its own, since the message it is cut from is about to be replaced.
        const std::string reason = openFailureReason(message, savedErrno);
        matfiles::amatSetMessage(
            "The following model input signals are assumed to be at their start-value during\n"
            "simulation, since file \"%.400s\" could not be opened\n(%.400s):\n",
            name, reason.c_str());
    }
    for (const char* input : inputs) {
        const std::size_t length = std::strlen(matfiles::amatMessage());
        // The 5 covers three blanks, the newline and the terminating zero. The list ends at the
        // first name that does not fit, even if a later one would.
        if (length + std::strlen(input) + 5 >= matfiles::kAmatMessageSize) break;
        matfiles::amatAppendMessage("   %s\n", input);
    }
    if (warning != 0) kernelMessage(kWarning, matfiles::amatMessage());
}

}  // namespace

int loadInputSignals(const char* fileName, void* /*unused1*/, const double* startTime,
                     void* /*unused2*/, int* status, int warning, int* indexFlag) {
    if (status == nullptr || indexFlag == nullptr) return 1;
    KernelState& s = currentKernelState();
    RequestsGroup& g = s.requests;
    // Stays 1 on every early return below (no inputs, grid 5, unreadable file), so the other
    // functions do not go to the trajectory. Only the last step of a completed load clears it.
    g.inputsLoading = 1;
    *status = 0;
    *indexFlag = 0;
    g.nInputs = inputCount();
    if (g.nInputs <= 0) return 0;
    std::vector<const char*> names(static_cast<std::size_t>(g.nInputs));
    for (int i = 0; i < g.nInputs; ++i) {
        const char* name = inputName(i);
        // An empty string replaces a null name, so entry i still belongs to input i and strlen can
        // be applied to each entry.
        names[static_cast<std::size_t>(i)] = name != nullptr ? name : "";
    }
    if (realtime(s)) return 0;

    const char* name = fileName != nullptr && fileName[0] != '\0' ? fileName : kDefaultInputFile;
    infoMessage(base::formatC("... \"%.300s\" loading (input signals u)\n", name).c_str());
    // Cleared before the read and saved right after it, so the fallback reason does not come from
    // an earlier call or get changed by a later one.
    errno = 0;
    // The new file is read before reset releases the previous trajectory; a failed read leaves the
    // pointer null.
    g.inputTrajectory.reset(matfiles::atrajReadFile(name, matfiles::AtrajDataType::kDouble));
    const int savedErrno = errno;
    if (g.inputTrajectory == nullptr) {
        describeUnreadFile(name, names, warning, savedErrno);
        *status = -1;
        return 0;
    }
    matfiles::Atrajectory* traj = g.inputTrajectory.get();
    const char* first = matfiles::atrajSignalName(traj, 0);
    if (first != nullptr && std::strcmp(first, "Index") == 0) *indexFlag = 1;
    const double t0 = startTime != nullptr ? *startTime : s.experiment.time;
    // Results 1 and 2 only lead to warnings: the load still completes and the gate opens. For 1
    // the library's message supplies the list of missing signals.
    const int rc = matfiles::atrajEvalInit(traj, names.data(), g.nInputs, t0);
    if (rc == 1 && warning != 0) {
        const std::string text = base::formatC(
            "The following model input signals are not defined by the trajectory on\n"
            "file \"%s\" and are assumed to be at their start-value during simulation:\n%s",
            name, matfiles::amatMessage());
        kernelMessage(kWarning, text.c_str());
    } else if (rc == 2 && warning != 0) {
        kernelMessage(kWarning, matfiles::amatMessage());
    }
    g.inputsLoading = 0;
    return 0;
}

int stepInputSignals(const char* fileName, Atalsker* run, int warning, int* indexFlag) {
    if (run == nullptr || run->initialValues == nullptr || run->ni <= 0) return 1;
    KernelState& s = currentKernelState();
    DriverState& d = s.driver;
    d.inputEventPending = 0;
    d.tU = s.experiment.time;
    const int nu = count(s.dims.definitions.description.dim[1]);
    if (nu == 0) return 0;
    const RunViews& v = runViews(s);
    double* u = v.u;
    if (u == nullptr) return 1;
    // The rows come from a file: never more than the model's inputs.
    const auto forInputRows = [&](auto&& action) {
        int k = 0;
        for (int i = 0; i < run->ni && k < nu; ++i) {
            InitialValueRow& row = run->initialValues[i];
            if (row.category == kCategoryInput) action(row, k++);
        }
    };
    // Must come before the evaluation, which can leave u untouched; the copy back then returns
    // these start values.
    forInputRows([u](InitialValueRow& row, int k) { u[k] = row.value; });

    int status = 0;
    int flag = 0;
    double now = s.experiment.time;
    (void)loadInputSignals(fileName, nullptr, &now, nullptr, &status, warning, &flag);
    if (indexFlag != nullptr) *indexFlag = flag;
    if (status != 0) return status;

    // Both variables start from the current state because nextInputDiscontinuity changes neither
    // while the gate is closed; found then stays 0 and the check below is skipped.
    double next = d.tU;
    int found = d.inputEventPending;
    (void)nextInputDiscontinuity(nullptr, &next, &found);
    d.tU = next;
    d.inputEventPending = found;
    // A jump must lie strictly ahead: with now = 0, a jump at 0 is an error and one at 0.5 is
    // accepted.
    if (found != 0 && next <= now) {
        const std::string text = base::formatC(
            "Next discontinuous point (=%e) of input signals before\ncurrent time instant =%e\n",
            next, now);
        kernelMessage(kError, text.c_str());
        return 1;
    }
    (void)getInputSignals(nullptr, &now, u);
    forInputRows([u](InitialValueRow& row, int k) { row.value = u[k]; });
    return 0;
}

int getInputSignals(void* /*context*/, const double* t, double* u) {
    KernelState& s = currentKernelState();
    const RequestsGroup& g = s.requests;
    const int order = s.exchange.inputDerivativeOrder;
    if (g.inputsLoading != 0 && order <= 0) return 0;
    // A model without inputs has neither a trajectory nor values to clear.
    if (g.nInputs <= 0 && order <= 0) return 0;
    if (t == nullptr || u == nullptr) return 0;
    if (order > 0) {
        inputTaylorValues(*t, u);
    } else if (realtime(s)) {
        std::fill(u, u + count(g.nInputs), 0.0);
    } else if (matfiles::Atrajectory* traj = g.inputTrajectory.get(); traj != nullptr) {
        // A failed evaluation leaves the inputs as they are.
        if (traj->eval != nullptr && traj->eval->type == matfiles::realMatrix)
            (void)matfiles::atrajEvalR(traj, *t, u, 0);
        else
            (void)matfiles::atrajEvalD(traj, *t, u, 0);
    }
    return 0;
}

void inputTaylorValues(double t, double* out) {
    KernelState& s = currentKernelState();
    HostExchangeGroup& c = s.exchange;
    const int n = count(s.sizes.nu);
    const int k = std::min(c.inputDerivativeOrder, HostExchangeGroup::kMaxInputOrder);
    if (n == 0 || k <= 0 || out == nullptr) return;
    // All k + 1 vectors, the values and k derivatives, are checked before any state changes, so a
    // short one leaves out and the last time as they were.
    for (int i = 0; i <= k; ++i)
        if (c.inputDerivatives[static_cast<std::size_t>(i)].size() < static_cast<std::size_t>(n))
            return;
    // A repeat of the last t writes nothing and relies on out still holding that result.
    if (t <= c.inputDerivativeBaseTime || t == c.inputDerivativeLastTime) return;
    c.inputDerivativeLastTime = t;
    std::vector<double>& work = c.inputTaylorWork;
    if (work.size() != static_cast<std::size_t>(n)) work.assign(static_cast<std::size_t>(n), 0.0);
    std::copy(c.inputDerivatives[0].begin(), c.inputDerivatives[0].begin() + n, work.begin());
    const double h = t - c.inputDerivativeBaseTime;
    double factorial = 1;
    double power = 1;
    // Adds one Taylor term per pass, building h^i and i! as it goes. With h = 0.5, value 2 and
    // derivatives 4 and 8, work goes from 2 to 2 + 0.5*4/1 = 4, then to 4 + 0.25*8/2 = 5.
    for (int i = 1; i <= k; ++i) {
        factorial *= i;
        power *= h;
        const std::vector<double>& a = c.inputDerivatives[static_cast<std::size_t>(i)];
        for (std::size_t j = 0; j < work.size(); ++j) work[j] += power * a[j] / factorial;
    }
    std::copy(work.begin(), work.end(), out);
}

int nextInputDiscontinuity(void* /*context*/, double* time, int* found) {
    const KernelState& s = currentKernelState();
    if (s.requests.inputsLoading != 0 || realtime(s) || time == nullptr) return 0;
    // Takes the flag when the caller passes no found pointer.
    int scratch = 0;
    *time = matfiles::atrajNextJump(s.requests.inputTrajectory.get(),
                                    found != nullptr ? found : &scratch);
    return 0;
}

int updateInputDiscontinuity(void* /*context*/) {
    KernelState& s = currentKernelState();
    if (s.requests.inputsLoading != 0 || realtime(s)) return 0;
    matfiles::atrajUpdateNextJump(s.requests.inputTrajectory.get());
    return 0;
}

void freeInputSignals() {
    // The input count is left as it was; it is the closed gate that keeps later calls off the
    // released trajectory.
    RequestsGroup& g = currentKernelState().requests;
    g.inputTrajectory.reset();
    // Without a trajectory the inputs keep their values.
    g.inputsLoading = 1;
}

}  // namespace kernel
