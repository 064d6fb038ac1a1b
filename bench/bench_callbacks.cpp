// Cost of the model callbacks and of the result rows, one case a line as
// key=value pairs:
//   ns per aadsff and AADSFD call at NEQ 1 and 1000 with a model that costs
//   nothing, and the heap allocations during them;
//   MAT result rows per second for 8 and 200 columns beside a plain writer
//   that appends each row with one write and rewrites the count with one
//   pwrite.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/count_heap_allocations.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/files/result_rows.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start, std::uint64_t calls) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return ns / static_cast<double>(calls);
}

// The model: raises the level and writes nothing.
void freeModel(int*, int* request, double*, double*, double*, double*, double*, int*, int*,
               double*, double*, double*, double*, double*, int*, void*, int*) {
    request[0] = 2;
}

// Takes an n by 1 block from the kernel's storage and returns its index, which storageInts or
// storageDoubles turns into a view. A failed request ends the program, so callers use the index
// unchecked.
std::int64_t allocate(int n, int type) {
    std::int64_t index = 0;
    const int one = 1;
    int ierr = 0;
    kernel::allocateStorage(&index, &n, &one, &type, &ierr);
    if (ierr != 0) std::abort();
    return index;
}

// A run of nx states (and nw auxiliaries) laid out as the run set-up lays it out.
void layOutRun(int nx, int nw) {
    // Sizes, indices and blocks go into the current state, so the caller makes one current and
    // resets it first.
    kernel::KernelState& s = kernel::currentKernelState();
    kernel::ModelEntryTable table;
    table.version = 12;
    table.dsblockCall = &freeModel;
    kernel::installModelEntryTable(table);
    auto& dim = s.dims.definitions.description.dim;
    dim[0] = nx;
    dim[4] = nw;
    kernel::RunDimensions& d = s.sizes;
    d.nx = d.NEQ = nx;
    d.nw = nw;
    // Time, nx states, nw auxiliaries and nx derivatives: nx = 1 and nw = 5 give 8. The extra
    // values, 6 in that case, follow them in the same block.
    d.nSignals = 1 + 2 * nx + nw;
    d.nExtra = 5 * nx + 1;
    // Both work blocks have a head and a tail: 4 integers then 13, nx doubles then 5.
    // setModelViews gets the start of the tails, so these sizes and its offsets must change
    // together.
    s.storage.integerWork = allocate(4 + 13, kernel::kStorageInteger);
    s.storage.realWork = allocate(nx + 5, kernel::kStorageDouble);
    int* iw = kernel::storageInts(s.storage.integerWork).data();
    iw[0] = nx;
    kernel::setModelViews(kernel::storageDoubles(s.storage.realWork).data() + nx, iw + 4);
    kernel::SignalLayout& l = s.layout;
    // Places of the parts in a block that starts at first. u, y and z take no room here and so
    // start where w does. With first = 100, nx = 1 and nw = 5: time 100, x 101, w 102 to 106, xd
    // 107.
    const auto layOut = [nx, nw](std::int64_t first) {
        kernel::SignalBlockIndices b;
        b.time = first;
        b.x = first + 1;
        b.u = b.y = b.z = b.w = b.x + nx;
        b.xd = b.w + nw;
        return b;
    };
    l.signals = allocate(d.nSignals + d.nExtra, kernel::kStorageDouble);
    l.current = layOut(l.signals);
    // This equals l.signals + nSignals, just past the last xd, which is why one allocation covers
    // both parts.
    l.extra = l.current.xd + nx;
    l.previousSignals = allocate(d.nSignals, kernel::kStorageDouble);
    l.previous = layOut(l.previousSignals);
    l.F = allocate(nx, kernel::kStorageDouble);
    s.experiment.xScale = allocate(nx, kernel::kStorageDouble);
    double* scale = kernel::storageDoubles(s.experiment.xScale).data();
    for (int i = 0; i < nx; ++i) scale[i] = 1.0 + i;
}

// Times both callbacks at neq equations on a fresh state. y stays the same while t moves on by
// 1e-6 before a timed call. The fastest round gives the time, but allocations are summed over the
// five rounds, so one in any round shows.
void benchCallbacks(int neq) {
    auto state = std::make_unique<kernel::KernelState>();
    kernel::setCurrentKernelState(state.get());
    kernel::resetKernelState(0);
    layOutRun(neq, 0);
    std::vector<double> y(static_cast<std::size_t>(neq), 0.5), yp(y), out(y);
    int r[3] = {};
    double t = 0;
    int ires = 0;
    std::uint64_t calls = neq == 1 ? 200000 : 4000;  // per round
    // One warm call takes the views of the run.
    (void)kernel::aadsff(r, &t, y.data(), out.data(), nullptr, nullptr);

    // Best of five rounds: the machine is shared.
    double ff = 1e300, fd = 1e300;
    std::uint64_t ffAllocations = 0, fdAllocations = 0;
    for (int round = 0; round < 5; ++round) {
        std::uint64_t before = benchsupport::heapAllocations;
        auto start = Clock::now();
        for (std::uint64_t k = 0; k < calls; ++k) {
            t += 1e-6;
            (void)kernel::aadsff(r, &t, y.data(), out.data(), nullptr, nullptr);
        }
        ff = std::min(ff, nsSince(start, calls));
        ffAllocations += benchsupport::heapAllocations - before;

        before = benchsupport::heapAllocations;
        start = Clock::now();
        for (std::uint64_t k = 0; k < calls; ++k) {
            t += 1e-6;
            (void)kernel::AADSFD(r, &t, y.data(), yp.data(), out.data(), &ires, nullptr, nullptr);
        }
        fd = std::min(fd, nsSince(start, calls));
        fdAllocations += benchsupport::heapAllocations - before;
    }
    // From here calls is the total for the report: 1,000,000 at neq = 1, 20,000 at neq = 1000.
    // nsSince needs the count of one round, so this must follow the loop.
    calls *= 5;
    const double target = 150.0 + 3.0 * neq;
    std::printf("case=aadsff neq=%d calls=%llu ns_per_call=%.1f allocations=%llu target_ns=%.0f\n",
                neq, static_cast<unsigned long long>(calls), ff,
                static_cast<unsigned long long>(ffAllocations), target);
    std::printf("case=AADSFD neq=%d calls=%llu ns_per_call=%.1f allocations=%llu target_ns=%.0f\n",
                neq, static_cast<unsigned long long>(calls), fd,
                static_cast<unsigned long long>(fdAllocations), target);
    // Done while the state still exists, so that the kernel is not left with a current state that
    // has been destroyed.
    kernel::clearCurrentKernelState();
}

// Rows through the kernel's result rows: Time, one state, columns - 3
// auxiliaries and der(x).
double kernelRowsPerSecond(int columns, int rows, const std::string& file) {
    auto state = std::make_unique<kernel::KernelState>();
    kernel::setCurrentKernelState(state.get());
    kernel::resetKernelState(0);
    const int nw = columns - 3;
    layOutRun(1, nw);
    kernel::setParameterCounts(0, 0, 0, 0);
    // Numbers of signals by kind. The codes below are one-based places in this list: x = 1 for
    // counts[0], w = 5 for counts[4] = nw, d = 6 for counts[5]. With the time they make 3 + nw
    // columns.
    const int counts[7] = {1, 0, 0, 0, nw, 1, 0};
    int ierr = 0;
    kernel::createSignalTable(3 + nw, counts, &ierr);
    const int x = 1, w = 5, d = 6;
    kernel::aadcs_s__("x", "", &x, &ierr);
    const int dims[1] = {nw};
    kernel::declareSignalArray("w", "", w, 1, dims, nw, &ierr);
    kernel::aadcs_s__("der(x)", "", &d, &ierr);
    kernel::KernelState& s = *state;
    const kernel::RunViews& v = kernel::runViews(s);
    kernel::setResultValueViews(v.signals, v.signalLength, nullptr, 0);
    s.experiment.lres = s.experiment.lprec = s.experiment.lform = 1;
    s.experiment.lx = s.experiment.lxd = s.experiment.lw = 1;
    // The width is checked besides the error codes: the plain writer puts exactly columns values
    // in a row, and the two rates compare only at equal width.
    if (ierr != 0 || kernel::dsResultRowsOpen(file.c_str(), 0) != 0 ||
        s.signals.resultColumns != columns) {
        std::fprintf(stderr, "result rows could not be opened\n");
        std::exit(1);
    }
    const kernel::ResultRows row = kernel::resultRowsOf(v, 1);
    const auto start = Clock::now();
    for (int k = 0; k < rows; ++k) {
        s.experiment.time = k;
        v.signals[1] = k;
        if (kernel::dsResultRowsWrite(row) != 0) std::exit(1);
    }
    // The clock stops before the close, here and in the plain writer, so neither rate includes
    // what closing costs.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kernel::dsResultRowsClose();
    kernel::releaseSignalTable();
    kernel::clearCurrentKernelState();
    return rows / seconds;
}

// The plain writer: a header, then per row one write and one pwrite.
double plainRowsPerSecond(int columns, int rows, const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::exit(1);
    // The 20-byte head of a version 4 MAT matrix: type, rows, columns, imaginary flag, name
    // length. A result row is stored as a matrix column, so the signal count comes second and the
    // number of result rows third, 0 at first. The name's 7 bytes include its closing zero.
    std::int32_t header[5] = {0, columns, 0, 0, 7};
    if (::write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
        ::write(fd, "data_2", 7) != 7)
        std::exit(1);
    std::vector<double> row(static_cast<std::size_t>(columns), 1.0);
    const std::size_t bytes = row.size() * sizeof(double);
    const auto start = Clock::now();
    for (std::int32_t k = 0; k < rows; ++k) {
        row[0] = k;
        if (::write(fd, row.data(), bytes) != static_cast<ssize_t>(bytes)) std::exit(1);
        // Offset 8 is header[2], after two 4-byte integers. pwrite leaves the file position alone,
        // so the next write still appends. The count follows its row and so does not announce a
        // row that is yet to be written.
        const std::int32_t count = k + 1;
        if (::pwrite(fd, &count, sizeof count, 8) != static_cast<ssize_t>(sizeof count))
            std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return rows / seconds;
}

void benchRows(int columns) {
    // The process id keeps simultaneous runs apart, and one folder for both files puts both
    // writers on the same file system.
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("marvek_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const int rows = 20000;
    // Best of three runs of each, taken in turn.
    double kernelRate = 0, plainRate = 0;
    for (int k = 0; k < 3; ++k) {
        kernelRate = std::max(kernelRate, kernelRowsPerSecond(columns, rows, dir + "/dsres.mat"));
        plainRate = std::max(plainRate, plainRowsPerSecond(columns, rows, dir + "/plain.mat"));
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "case=result_rows columns=%d rows=%d rows_per_s=%.0f plain_rows_per_s=%.0f ratio=%.2f "
        "target_ratio=0.80\n",
        columns, rows, kernelRate, plainRate, kernelRate / plainRate);
}

}  // namespace

int main() {
    benchCallbacks(1);
    benchCallbacks(1000);
    benchRows(8);
    benchRows(200);
    return 0;
}
