// Cost of evaluating interpolation tables with a smoothly moving input: 1D
// linear and spline tables of 10 and 10,000 rows, a 100 x 100 spline table,
// and the heap allocations made while evaluating (malloc and operator new are
// counted by this program's own replacements).
//
// Timing uses std::chrono::steady_clock: the system's millisecond clock is too
// coarse for nanoseconds per call.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "modellib/tables.h"

extern "C" {
// The C library's own allocator entry points. The replacements below forward to them, since
// calling malloc from within malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
// Counts only while counting is set, which keeps table set-up and printing out of the figure. Both
// are plain variables, suited to this single-threaded program.
long allocations = 0;
bool counting = false;
}  // namespace

extern "C" void* malloc(std::size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
// A realloc counts as one allocation whether the block moves, grows or shrinks.
extern "C" void* realloc(void* p, std::size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
// Goes straight to the C library so that one new is not counted a second time by malloc above. A
// size of 0 becomes 1 because new must return a non-null pointer. The default operator new[] calls
// this one, so arrays are counted too.
void* operator new(std::size_t n) {
    if (counting) ++allocations;
    void* p = __libc_malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// Memory from the operator new above came from __libc_malloc, so it must go back through
// __libc_free; both forms of delete do so.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }

namespace {

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile double sink = 0;

// Takes the fastest of five rounds, the one least disturbed by other load. The body receives the
// call number, from which callers derive the table input, so the cost of sweep is part of the
// time.
template <class Body>
double bestNsPer(long calls, Body body) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        double s = 0;
        for (long k = 0; k < calls; ++k) s += body(k);
        const auto t1 = std::chrono::steady_clock::now();
        // Storing the sum in a volatile makes the results observable; it happens after t1, outside
        // the timed span.
        sink = s;
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
        if (ns < best) best = ns;
    }
    return best;
}

// A position in [0, 1] that sweeps back and forth smoothly, 'sweeps' times
// over the calls.
double sweep(long k, long calls, double sweeps) {
    // With 2,000,000 calls and 3 sweeps, k = 0 gives 0 and k near 333,333 gives 1. Neighbouring
    // inputs differ by at most about 4.7e-6, so even in the table of 10,000 rows, spaced 1e-4,
    // some 20 calls or more fall into one interval.
    return 0.5 - 0.5 * std::cos(2 * M_PI * sweeps * static_cast<double>(k) / calls);
}

// Stores the rows one after another as pairs x, y, with x running from 0 to exactly 1. Needs at
// least 2 rows, as it divides by rows - 1.
std::vector<double> oneDTable(int rows) {
    std::vector<double> t;
    for (int i = 0; i < rows; ++i) {
        const double x = static_cast<double>(i) / (rows - 1);
        t.push_back(x);
        t.push_back(std::sin(6 * x) + x * x);
    }
    return t;
}

}  // namespace

int main() {
    constexpr long kCalls = 2000000;
    const std::vector<double> small = oneDTable(10), large = oneDTable(10000);
    long evaluationAllocations = 0;
    for (int kind : {modellib::kLinear, modellib::kSpline}) {
        double ns[2];
        int slot = 0;
        // The small table comes first, so ns[0] belongs to 10 rows and ns[1] to 10,000, as the
        // ratio below expects.
        for (const std::vector<double>* t : {&small, &large}) {
            const int rows = static_cast<int>(t->size() / 2);
            const double id =
                modellib::qorTableInit(1, kind, "NoName", "NoName", t->data(), rows, 2, 0);
            // Switched on only after the table is set up, and off again before printf, which may
            // allocate.
            counting = true;
            ns[slot] = bestNsPer(kCalls, [&](long k) {
                return modellib::qorTable1DValue(id, 2, sweep(k, kCalls, 3));
            });
            counting = false;
            // Adds the allocations of all five rounds, then clears the counter so that the next
            // table starts from zero.
            evaluationAllocations += allocations;
            allocations = 0;
            std::printf("case=table1d_%s rows=%d ns_per_call=%.1f target_ns=%d\n",
                        kind == modellib::kLinear ? "linear" : "spline", rows, ns[slot],
                        kind == modellib::kLinear ? 50 : 200);
            ++slot;
        }
        std::printf("case=table1d_%s_rows_ratio ratio_10000_to_10=%.2f target_ratio=1.5\n",
                    kind == modellib::kLinear ? "linear" : "spline", ns[1] / ns[0]);
    }

    // Row by row: a corner 0 and the 100 column positions, then 100 rows of a row position and 100
    // values, in all 101 * 101 = 10,201 numbers.
    std::vector<double> grid = {0};
    for (int j = 0; j < 100; ++j) grid.push_back(j * 0.1);
    for (int i = 0; i < 100; ++i) {
        grid.push_back(i * 0.1);
        for (int j = 0; j < 100; ++j) grid.push_back(std::sin(0.3 * i) * std::cos(0.2 * j));
    }
    const double id2 = modellib::qorTableInit(2, 1, "NoName", "NoName", grid.data(), 101, 101, 0);
    counting = true;
    // Both inputs stay between 0 and 9.9, the span of the grid positions. The different sweep
    // counts, 3 and 2, lead the path across the grid instead of along its diagonal.
    const double ns2 = bestNsPer(kCalls / 4, [&](long k) {
        return modellib::qorTable2DValue(id2, 9.9 * sweep(k, kCalls / 4, 3),
                                         9.9 * sweep(k, kCalls / 4, 2));
    });
    counting = false;
    evaluationAllocations += allocations;
    std::printf("case=table2d_spline grid=100x100 ns_per_call=%.1f target_ns=1000\n", ns2);
    std::printf("case=table_evaluation_heap_allocations count=%ld target=0\n",
                evaluationAllocations);
    // Comes last, once no table is evaluated any more.
    modellib::qorTableFreeFiles();
    return 0;
}
