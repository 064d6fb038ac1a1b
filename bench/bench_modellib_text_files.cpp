// Cost of reading text files for model functions, per line, one case a line:
//   ModelicaInternal_readLine of lines 1..n in order (one line per model
//   evaluation, so the string area is emptied after each) at n = 1,000 and
//   n = 100,000 of a 100,000-line file: the open-file cache keeps the stream,
//   so the cost per line must not grow with n (target: within 1.5x);
//   ModelicaInternal_readFile of the first 1,000 lines (as many as the string
//   area holds) beside fgets of the same lines (target: within 5x).
//
// Timing uses std::chrono::steady_clock: the system's millisecond clock is too
// coarse for microseconds per line.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modellib/array_pools.h"
#include "modellib/text_files.h"

namespace {

constexpr int kLines = 100000;
constexpr int kFileBlock = 1000;

void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

template <class Body>
double bestUsPerLine(int rounds, int lines, Body body) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / lines;
        if (us < best) best = us;
    }
    return best;
}

// Lines 1..n through the line reader; line 1 rewinds the cached stream.
void readLines(const std::string& file, int n) {
    int eof = 0;
    for (int i = 1; i <= n; ++i) {
        keep(modellib::ModelicaInternal_readLine(file.c_str(), i, &eof));
        modellib::resetTemporaryPools();
    }
}

void readWithFgets(const std::string& file, int n, std::vector<char>& copy) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) std::exit(1);
    char line[256];
    std::size_t at = 0;
    for (int i = 0; i < n && std::fgets(line, sizeof line, f) != nullptr; ++i) {
        const std::size_t len = std::strcspn(line, "\r\n");
        std::memcpy(copy.data() + at, line, len);
        copy[at + len] = '\0';
        at += len + 1;
    }
    std::fclose(f);
    keep(copy.data());
}

}  // namespace

int main() {
    char path[] = "/tmp/marvek_bench_lines_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    const std::string file = path;
    {
        std::FILE* f = std::fopen(path, "w");
        if (f == nullptr) return 1;
        for (int i = 1; i <= kLines; ++i) std::fprintf(f, "line %06d of the benchmark file\n", i);
        std::fclose(f);
    }

    const double small = bestUsPerLine(5, 1000, [&] { readLines(file, 1000); });
    const double large = bestUsPerLine(3, kLines, [&] { readLines(file, kLines); });
    std::printf("case=readLine_in_order lines=1000 us_per_line=%.4f\n", small);
    std::printf("case=readLine_in_order lines=100000 us_per_line=%.4f ratio_to_1000=%.3f "
                "target_ratio=1.5\n",
                large, large / small);

    std::vector<const char*> strings(kFileBlock);
    const double whole = bestUsPerLine(20, kFileBlock, [&] {
        modellib::ModelicaInternal_readFile(file.c_str(), strings.data(), kFileBlock);
        keep(strings.data());
        modellib::resetTemporaryPools();
    });
    std::vector<char> copy(static_cast<std::size_t>(kFileBlock) * 64);
    const double plain = bestUsPerLine(20, kFileBlock, [&] { readWithFgets(file, kFileBlock, copy); });
    std::printf("case=readFile lines=%d us_per_line=%.4f fgets_us_per_line=%.4f ratio=%.3f "
                "target_ratio=5\n",
                kFileBlock, whole, plain, whole / plain);

    modellib::fileCacheClose(path);
    std::remove(path);
    return 0;
}
