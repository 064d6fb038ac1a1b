#include "kernel/files/result_rows.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/files/realtime.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"
#include "matfiles/atraj.h"

namespace kernel {

void PutFileRelease::operator()(matfiles::AmatPutFile* file) const noexcept {
    if (file == nullptr) return;
    matfiles::amatPutClose(file);
    delete file;
}

namespace {

constexpr int kDataRowWise = 1;  // data_2 is written row by row

// Per process: the armed allocation failure of the tests.
struct RowAllocationFailure {
    int succeed = -1;  // -1: disarmed
};

RowAllocationFailure& allocationFailure() {
    static RowAllocationFailure f;
    return f;
}

// Per process: the result file as it stands on disk after its last whole
// row, for the close of a fatal signal. Two slots: the one in use changes
// only once the other is complete, so the handler always reads a whole one.
struct ResultFileOnDisk {
    matfiles::AmatRowsOnDisk slot[2];
    volatile std::sig_atomic_t current = -1;  // -1: nothing to cut
};

ResultFileOnDisk& onDisk() {
    static ResultFileOnDisk d;
    return d;
}

// After the opening or a row: the file's new state. A state that cannot be
// had keeps the previous one, which is whole as well.
void publishOnDisk(const ResultsGroup& r) {
    ResultFileOnDisk& d = onDisk();
    const int next = d.current == 0 ? 1 : 0;
    if (matfiles::amatPutRowsOnDisk(r.resultPutFile.get(), &d.slot[next]) != 0) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    d.current = next;
}

void withdrawOnDisk() { onDisk().current = -1; }

template <class T>
std::unique_ptr<T[]> allocateRow(int n) {
    RowAllocationFailure& f = allocationFailure();
    if (f.succeed == 0) {
        f.succeed = -1;
        return nullptr;
    }
    if (f.succeed > 0) --f.succeed;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n > 0 ? n : 1)]());
}

void releaseRows(ResultsGroup& r) {
    r.resultFloatRow.reset();
    r.resultDoubleRow.reset();
}

bool fileOpen(const ResultsGroup& r) {
    return r.resultPutFile != nullptr && r.resultPutFile->stream != nullptr;
}

// A row from a signal vector of n elements: the current time first, then
// the selected signals (an index outside the vector reads 0); convert takes
// the column and the value.
template <class T, class Convert>
void buildRow(const KernelState& s, const double* v, int n, T* row, Convert convert) {
    const SignalGroup& g = s.signals;
    const int columns = g.resultColumns;
    const int* index = g.resultIndex.data();
    const int indexed = static_cast<int>(g.resultIndex.size());
    row[0] = convert(0, s.experiment.time);
    for (int c = 1; c < columns; ++c) {
        const int i = c < indexed ? index[c] : -1;
        row[c] = convert(c, v != nullptr && i >= 0 && i < n ? v[i] : 0.0);
    }
}

constexpr auto asDouble = [](int, double x) { return x; };

// A float row stores a value beyond single precision as the largest float:
// a warning names each such variable once a run.
void warnBeyondFloat(KernelState& s, int column, double x) {
    std::vector<char>& warned = s.results.beyondFloatWarned;
    const auto c = static_cast<std::size_t>(column);
    if (warned.size() <= c) warned.resize(c + 1, 0);
    if (warned[c] != 0) return;
    warned[c] = 1;
    warnValueBeyondFloat(2, column + 1, x);
}

// Appends the row of one signal vector; 1 after a reported failure.
int writeRow(KernelState& s, std::span<const double> vector) {
    ResultsGroup& r = s.results;
    const double* v = vector.data();
    const int n = static_cast<int>(vector.size());
    int rc = 0;
    if (s.experiment.lprec != 0) {
        buildRow(s, v, n, r.resultDoubleRow.get(), asDouble);
        rc = matfiles::amatPutRdouble(r.resultPutFile.get(), r.resultDoubleRow.get());
    } else {
        buildRow(s, v, n, r.resultFloatRow.get(), [&s](int c, double x) {
            if (dsBeyondFloat(x)) warnBeyondFloat(s, c, x);
            return dsClampToFloat(x);
        });
        rc = matfiles::amatPutRfloat(r.resultPutFile.get(), r.resultFloatRow.get());
    }
    if (rc == 0) return 0;
    kernelMessage(kError, matfiles::amatMessage());
    return 1;
}

}  // namespace

void warnValueBeyondFloat(int matrix, int column, double value) {
    KernelState& s = currentKernelState();
    const SignalGroup& g = s.signals;
    // The first signal stored there without a sign, else the first one at all.
    const std::size_t rows = g.resultNames.size();
    const char* name = nullptr;
    for (std::size_t row = 0; g.dataInfo.size() >= 2 * rows && row < rows; ++row) {
        const int m = g.dataInfo[row], c = g.dataInfo[rows + row];
        if (std::abs(c) != column || (m != matrix && !(m == 0 && column == 1))) continue;
        if (c > 0 || name == nullptr) name = g.resultNames[row];
        if (c > 0) break;
    }
    kernelMessage(kWarning, base::formatC("The value %g of \"%.400s\" at T = %.10g is beyond single precision: the "
                                          "result stores %g.\nSet lprec = 1 in the input file for double "
                                          "precision.\n",
                                          value, name != nullptr ? name : "?", s.experiment.time,
                                          static_cast<double>(dsClampToFloat(value)))
                                .c_str());
}

float dsClampToFloat(double x) {
    if (x >= kFloatLimit) return std::numeric_limits<float>::max();
    if (x < -kFloatLimit) return -std::numeric_limits<float>::max();
    return static_cast<float>(x);
}

int dsResultRowsOpen(const char* fileName, int indexFlag) {
    KernelState& s = currentKernelState();
    ResultsGroup& r = s.results;
    releaseRows(r);
    r.resultOpen = 0;
    r.integrationStarted = 0;
    r.beyondFloatWarned.clear();
    const ExperimentGroup& e = s.experiment;
    if (e.lres == 0) {
        setRunFlag(s.views, runflag::kOutputFlag, 0);
        s.requests.resultRowWritten = 1;
        clearResultInfo();
        return 0;
    }
    int columns = 0;
    const int* index = nullptr;
    matfiles::Atrajectory* traj = setupResultInfo(&columns, &index, indexFlag);
    if (traj == nullptr) return 1;
    r.resultFloatRow = allocateRow<float>(columns);
    if (r.resultFloatRow != nullptr) r.resultDoubleRow = allocateRow<double>(columns);
    if (r.resultFloatRow == nullptr || r.resultDoubleRow == nullptr) {
        kernelMessage(kError, "Not enough storage for work arrays\n");
        releaseRows(r);
        clearResultInfo();
        return 1;
    }
    setRunFlag(s.views, runflag::kOutputFlag, e.lw);
    traj->data[1].ncol = columns;
    traj->data[1].type = e.lprec != 0 ? matfiles::doubleMatrix : matfiles::realMatrix;
    // A file still open from an earlier opening is closed first.
    r.resultPutFile.reset(new (std::nothrow) matfiles::AmatPutFile());
    if (r.resultPutFile == nullptr) {
        kernelMessage(kError, "Not enough storage for work arrays\n");
        releaseRows(r);
        clearResultInfo();
        return 1;
    }
    if (matfiles::atrajWrite(fileName, traj, kDataRowWise, e.lform != 0 ? 1 : 0,
                             r.resultPutFile.get()) != 0) {
        kernelMessage(kError, matfiles::amatMessage());
        releaseRows(r);
        clearResultInfo();
        return 1;
    }
    r.resultOpen = 1;
    publishOnDisk(r);
    return 0;
}

namespace {

// After a failed row (a full disk, a size limit): the file cut back to its
// last whole row with a header that declares exactly those rows, the cut the
// fatal-signal path makes, and closed; the log says where and why. Later
// rows and the close then do nothing.
void cutAfterFailedRow(KernelState& s) {
    ResultsGroup& r = s.results;
    ResultFileOnDisk& d = onDisk();
    const std::sig_atomic_t k = d.current;
    withdrawOnDisk();
    const std::string name = r.resultPutFile->fileName != nullptr ? r.resultPutFile->fileName : "";
    const bool cut = (k == 0 || k == 1) && matfiles::amatCutToRowsOnDisk(&d.slot[k]) == 0;
    const int rows = cut ? d.slot[k].rows : 0;
    r.resultPutFile.reset();  // bytes still buffered go to the null device
    // A full disk: the spare space, if the program holds one, lets the log,
    // the final states and the status files still be written.
    base::platform::releaseSpareSpace();
    releaseRows(r);
    clearResultInfo();
    r.resultOpen = 0;
    kernelMessage(kError,
                  cut ? base::formatC("The result file \"%.400s\" could not take the row at T = %.10g; it was cut "
                                      "back to its %d whole rows, which its header declares.\n",
                                      name.c_str(), s.experiment.time, rows)
                            .c_str()
                      : base::formatC("The result file \"%.400s\" could not take the row at T = %.10g and could "
                                      "not be cut back to its whole rows.\n",
                                      name.c_str(), s.experiment.time)
                            .c_str());
}

}  // namespace

int dsResultRowsWrite(const ResultRows& rows) {
    KernelState& s = currentKernelState();
    if (s.experiment.lres == 0 || rows.due == 0) return 0;
    ResultsGroup& r = s.results;
    if (r.resultFloatRow == nullptr || r.resultDoubleRow == nullptr || !fileOpen(r)) return 0;
    if ((rows.due == 2 && writeRow(s, rows.previous) != 0) || writeRow(s, rows.signals) != 0) {
        cutAfterFailedRow(s);
        return 1;
    }
    publishOnDisk(r);
    s.requests.resultRowWritten = 1;
    return 0;
}

void dsResultRowsClose() {
    KernelState& s = currentKernelState();
    ResultsGroup& r = s.results;
    releaseRows(r);
    // Nothing open (no results, a failed opening, a second close): nothing to finish.
    if (s.experiment.lres == 0 || !fileOpen(r)) return;
    withdrawOnDisk();
    if (matfiles::atrajWriteRest(r.resultPutFile.get(), s.signals.resultTrajectory,
                                 kDataRowWise) != 0)
        kernelMessage(kError, matfiles::amatMessage());
    clearResultInfo();
    r.resultPutFile.reset();
    r.resultOpen = 0;
}

void dsResultRowsCutOnSignal() {
    ResultFileOnDisk& d = onDisk();
    const std::sig_atomic_t k = d.current;
    if (k != 0 && k != 1) return;
    d.current = -1;
    (void)matfiles::amatCutToRowsOnDisk(&d.slot[k]);
}

void dsMarkIntegrationStarted() { currentKernelState().results.integrationStarted = 1; }

int dsOutputRowToHook(const int* mode, const double* nextClockTime, int* hookStatus) {
    if (hookStatus == nullptr) return 0;
    KernelState& s = currentKernelState();
    double* row = s.results.resultDoubleRow.get();
    if (row != nullptr) {
        const RunViews& v = runViews(s);
        buildRow(s, v.signals, v.signalLength, row, asDouble);
    }
    if (mode != nullptr && *mode != 0) {
        *hookStatus = realtimeRowParamHook(row, storageDoubles(s.storage.realParameters).data(),
                                           nextClockTime);
        return 0;
    }
    *hookStatus = 0;
    return realtimeRowHook(row) != 0 ? 2 : 0;
}

void injectResultRowAllocationFailure(int succeed) { allocationFailure().succeed = succeed; }

}  // namespace kernel
