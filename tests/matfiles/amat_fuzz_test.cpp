// A bounded random-input loop over opening and reading matrix files: mutated
// writer files and plain random bytes must give a code and a text, never a
// crash, a leak or a write past the caller's storage (run under the
// sanitizers).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "matfiles/atraj.h"
#include "tests/support/bounded_run.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;

std::string fileBytes(const char* name) { return testsupport::readFile(name); }

void writeBytes(const char* name, const std::string& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Seeds: one file of every type in the text form and in both binary orders.
std::vector<std::string> seedFiles() {
    std::int32_t ints[4] = {1, -2, 300, 4};
    double doubles[6] = {0.5, 1, 2, 3, 4, 5};
    float floats[2] = {1.5f, -2};
    char a[] = "x", b[] = "long row";
    char* rows[2] = {a, b};
    AmatMatrix m[4] = {};
    amatSetMatrix("i", 2, 2, integerMatrix, ints, &m[0]);
    amatSetMatrix("d", 3, 2, doubleMatrix, doubles, &m[1]);
    amatSetMatrix("f", 1, 2, realMatrix, floats, &m[2]);
    amatSetMatrix("c", 2, 8, charMatrix, rows, &m[3]);
    std::vector<std::string> seeds;
    for (const auto& [format, bstruct] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
        AmatPutFile out{};
        EXPECT_EQ(amatPutOpen("seed", format, bstruct, "Afuzz", "1.0", nullptr, &out), 0);
        for (const auto& x : m) EXPECT_EQ(amatPutMatrix(&out, x), 0);
        if (bstruct == 1) {  // row-wise writing needs the transposed order
            EXPECT_EQ(amatPutRinit(&out, "rows", 2, doubleMatrix), 0);
            const double row[2] = {1, 2};
            for (int k = 0; k < 3; ++k) EXPECT_EQ(amatPutRdouble(&out, row), 0);
            EXPECT_EQ(amatPutRend(&out), 0);
        }
        amatPutClose(&out);
        seeds.push_back(fileBytes("seed"));
    }
    return seeds;
}

std::string mutate(std::string s, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 6) {
            case 0: s[at] = static_cast<char>(byte(rng)); break;
            case 1: s.resize(at); break;
            case 2: s.insert(at, 1, static_cast<char>(byte(rng))); break;
            case 3: {  // a hostile 32-bit word: huge, negative or zero
                static const std::uint32_t words[] = {0x7fffffffu, 0x80000000u, 0xffffffffu, 0u, 1000u, 51u};
                const std::uint32_t w = words[rng() % 6];
                for (int k = 0; k < 4 && at + k < s.size(); ++k) s[at + k] = static_cast<char>(w >> (8 * k));
                break;
            }
            case 4: s[at] = "0123456789(),-# \n"[rng() % 17]; break;
            default: s.erase(at, 1 + rng() % 8); break;
        }
    }
    return s;
}

// Feeds use() with mutated seeds, and every randomEvery-th time (when
// positive) with random bytes, for a bounded time; stops at the first
// failure. Returns the number of inputs tried.
template <class Use>
int fuzz(const std::vector<std::string>& seeds, std::uint32_t seed, int randomEvery, Use use) {
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    for (; runs < 20000; ++runs) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
        std::string input;
        if (randomEvery > 0 && runs % randomEvery == 0) {
            input.resize(rng() % 64);
            for (char& ch : input) ch = static_cast<char>(rng());
            if (runs % (2 * randomEvery) == 0) input.insert(0, "#1\n");
        } else {
            input = mutate(seeds[static_cast<std::size_t>(runs) % seeds.size()], rng);
        }
        writeBytes("fuzz", input);
        use();
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "input " << runs << " of " << input.size() << " bytes";
            break;
        }
    }
    return runs;
}

// Reads a file every way a caller would; checks only what must hold for any
// input: known codes, the file closed. Returns the result of the whole-file
// read (-1 when the class check failed).
int readEveryWay() {
    AmatGetFile file{};
    int rc = amatGetOpen("fuzz", "NoClass", nullptr, &file);
    EXPECT_TRUE(rc == 0 || rc == 4 || rc == 5) << rc;
    if (rc == 0) {
        for (int k = 0; k < 8; ++k) {
            AmatMatrix m{};
            if (k % 3 == 1) m.type = doubleRowMatrix;
            rc = amatGetNext(&file, &m);
            EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3 || rc == 4) << rc;
            amatFreeMatrix(&m);
            if (rc != 0) break;
        }
        amatGetClose(&file);
    }

    rc = amatGetOpen("fuzz", "Afuzz", "1.0", &file);
    EXPECT_TRUE(rc >= 0 && rc <= 5) << rc;
    if (rc != 0) {
        EXPECT_EQ(file.stream, nullptr);
        return -1;
    }
    // Supplied storage with room for exactly what the request allows.
    std::vector<double> doubles(6);
    std::vector<char*> rows(2);
    AmatMatrix i{}, d{}, f{}, c{}, r{};
    i.name = "i";
    i.type = integerMatrix;
    amatSetMatrix("d", -3, -2, doubleMatrix, doubles.data(), &d);
    f.name = "f";
    amatSetMatrix("c", -2, 0, charMatrix, rows.data(), &c);
    r.name = "rows";
    r.type = doubleRowMatrix;
    AmatReadItem items[5] = {};
    AmatMatrix* all[5] = {&i, &d, &f, &c, &r};
    for (int k = 0; k < 5; ++k) items[k].matrix = all[k];
    items[4].colDim = 2;
    items[4].colIndex = 2;
    rc = amatReadAll(&file, items, 5);
    EXPECT_TRUE(rc == 0 || rc == 4 || rc == 5) << rc;
    EXPECT_EQ(file.stream, nullptr);
    for (AmatMatrix* m : {&i, &f, &r}) {
        m->name = nullptr;
        amatFreeMatrix(m);
    }
    for (char* row : rows) std::free(row);
    return rc;
}

TEST(AmatFuzz, RandomAndMutatedFilesNeverCrash) {
    testsupport::TempDir dir;
    const std::vector<std::string> seeds = seedFiles();
    for (const auto& seed : seeds) {
        writeBytes("fuzz", seed);
        EXPECT_EQ(readEveryWay(), 0) << "an intact seed reads completely: " << amatMessage();
    }
    const int runs = fuzz(seeds, 20261219u, 10, [] { (void)readEveryWay(); });
    EXPECT_GT(runs, 100);
    std::printf("%d inputs\n", runs);
}

// Seeds for the trajectory reader: a result file (constants, then rows with
// an event) in the text form and in the binary form.
std::vector<std::string> trajectorySeeds() {
    std::vector<std::string> seeds;
    for (const int format : {0, 1}) {
        Atrajectory* t = atrajNew(2, AtrajDataType::kDouble);
        char n0[] = "Time", n1[] = "k", n2[] = "x", n3[] = "s";
        char* names[4] = {n0, n1, n2, n3};
        // dataInfo column after column: j, k, interpolation, extrapolation.
        std::int32_t info[16] = {0, 1, 2, 2, 1, 2, 2, -3, 0, 0, 0, 4, -1, 0, 1, 1};
        // data_1 is released by atrajWriteRest, so it is the trajectory's own.
        auto* constants = static_cast<double*>(std::malloc(4 * sizeof(double)));
        const double constantValues[4] = {0, 3, 2, 7.5};
        std::copy(constantValues, constantValues + 4, constants);
        amatFreeMatrix(&t->names);
        amatFreeMatrix(&t->dataInfo);
        amatSetMatrix("name", 4, 4, charMatrix, names, &t->names);
        amatSetMatrix("dataInfo", 4, 4, integerMatrix, info, &t->dataInfo);
        t->data[0].nrow = 2;
        t->data[0].ncol = 2;
        t->data[0].data = constants;
        t->data[1].ncol = 3;
        AmatPutFile out{};
        EXPECT_EQ(atrajWrite("seed", t, 1, format, &out), 0) << amatMessage();
        const double rows[5][3] = {{0, 0, 1}, {1, 1, 2}, {1, 4, 2}, {1.5, 5, 0}, {2, 6, 1}};
        for (const auto& row : rows) EXPECT_EQ(atrajPutRowD(&out, row), 0);
        EXPECT_EQ(atrajWriteRest(&out, t, 1), 0) << amatMessage();
        // The records borrowed above go back to their owners before the delete.
        t->names = AmatMatrix{};
        t->dataInfo = AmatMatrix{};
        atrajDelete(t);
        seeds.push_back(fileBytes("seed"));
    }
    return seeds;
}

// Reads the file as a trajectory of every data type and uses what it gets:
// evaluation across the range, curve sampling, an update read. Returns how
// many of the four reads succeeded.
int useTrajectory() {
    int read = 0;
    for (const AtrajDataType type :
         {AtrajDataType::kReal, AtrajDataType::kDouble, AtrajDataType::kRealRow, AtrajDataType::kDoubleRow}) {
        AtrajUpdateHandle handle;
        Atrajectory* t = atrajRead("fuzz", type, &handle);
        if (t == nullptr) {
            EXPECT_EQ(handle.file.stream, nullptr);
            EXPECT_GT(std::string(amatMessage()).size(), 0u);
            continue;
        }
        ++read;
        const double first = atrajFirstAbscissa(t);
        const double last = atrajLastAbscissa(t);
        const int rc = atrajEvalInit(t, nullptr, 0, first);
        EXPECT_TRUE(rc == 0 || rc == 2) << rc;
        std::vector<double> values(static_cast<std::size_t>(atrajSignalCount(t)) + 1);
        for (int k = 0; k <= 4; ++k) {
            const double x = first + (last - first) * (k - 0.5) / 3;
            int found = 0;
            (void)atrajNextJump(t, &found);
            const int e = type == AtrajDataType::kRealRow   ? atrajEvalRowR(t, x, values.data(), 0)
                          : type == AtrajDataType::kDoubleRow ? atrajEvalRowD(t, x, values.data(), 0)
                                                              : atrajEvalD(t, x, values.data(), 0);
            EXPECT_TRUE(e == 0 || e == 1) << e;
            atrajUpdateNextJump(t);
        }
        atrajSetSampleCount(t, 17);
        int n = 0;
        double* xs = nullptr;
        double* ys = nullptr;
        const int s = atrajSampleAbscissaD(t, atrajSignalName(t, atrajSignalCount(t) - 1), &n, &xs, &ys);
        EXPECT_TRUE(s >= 0 && s <= 2) << s;
        if (s == 1) {
            // The grid and two points per discontinuity of the data.
            int rows = 0;
            for (const AmatMatrix& d : t->data) rows += d.nrow;
            EXPECT_LE(n, 17 + 2 * rows);
            delete[] xs;
            delete[] ys;
        }
        (void)atrajUpdateRead(&handle);
        atrajUpdateClose(&handle);
        atrajDelete(t);
    }
    return read;
}

TEST(AmatFuzz, MutatedTrajectoryFilesNeverCrash) {
    testsupport::TempDir dir;
    const std::vector<std::string> seeds = trajectorySeeds();
    for (const auto& seed : seeds) {
        writeBytes("fuzz", seed);
        EXPECT_EQ(useTrajectory(), 4) << "an intact seed reads as every type: " << amatMessage();
    }
    const int runs = fuzz(seeds, 20261220u, 0, [] { (void)useTrajectory(); });
    EXPECT_GT(runs, 100);
    std::printf("%d trajectory inputs\n", runs);
}

// Files of a few bytes that once cost gigabytes or seconds: each is answered
// within a small address-space bound and a fraction of a second of CPU time,
// with the result an honest reader gives.
std::string le32(std::int32_t v) {
    std::string b(4, '\0');
    for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * k));
    return b;
}

// The first matrix of the file: the code of amatGetNext, and its dimensions.
struct FirstMatrix {
    int rc = -1;
    int nrow = -1;
    int ncol = -1;
};

FirstMatrix readFirst(int request = voidMatrix) {
    FirstMatrix r;
    AmatGetFile file{};
    r.rc = amatGetOpen("few", "NoClass", nullptr, &file);
    if (r.rc != 0) return r;
    AmatMatrix m{};
    m.type = request;
    r.rc = amatGetNext(&file, &m);
    r.nrow = m.nrow;
    r.ncol = m.ncol;
    amatFreeMatrix(&m);
    amatGetClose(&file);
    return r;
}

TEST(AmatFuzz, FewByteFilesAreAnsweredWithinBounds) {
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        FirstMatrix expected;
    };
    const Case cases[] = {
        // A char matrix without rows: its column count sizes no buffer.
        {"binary char (0, INT_MAX)", le32(51) + le32(0) + le32(INT_MAX) + le32(0) + le32(2) + std::string("c\0", 2),
         {0, 0, 0}},
        // Empty matrices with INT_MAX rows read in no time.
        {"text double (INT_MAX, 0)", "#1\ndouble e(2147483647,0)\n", {0, INT_MAX, 0}},
        {"text char (0, INT_MAX)", "#1\nchar c(0,2147483647)\n", {0, 0, 0}},
        {"text char (1, INT_MAX)", "#1\nchar c(1,2147483647)\nab\n", {0, 1, 1}},
        {"binary double (INT_MAX, 0)", le32(0) + le32(INT_MAX) + le32(0) + le32(0) + le32(2) + std::string("e\0", 2),
         {0, INT_MAX, 0}},
        // Dimensions beyond an int are refused, not wrapped to a(2,1).
        {"text rows beyond an int", "#1\ndouble a(4294967298,1)\n1\n", {4, 0, 0}},
        {"text columns beyond an int", "#1\nint a(1,-4294967295)\n", {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("few", c.bytes);
        // The child answers the code, and for a read matrix its dimensions, in one byte.
        const auto pack = [](const FirstMatrix& r) {
            if (r.rc != 0) return 128 + r.rc;
            return (r.nrow == INT_MAX ? 2 : r.nrow == 0 ? 0 : 3) * 4 + (r.ncol == 0 ? 0 : 1);
        };
        const testsupport::BoundedRun run = testsupport::runBounded(64u << 20, [&] { return pack(readFirst()); });
        EXPECT_EQ(run.exitCode, pack(c.expected));
        EXPECT_LT(run.cpuSeconds, 0.1);
        // Asked for row by row, the same files are answered as quickly.
        const testsupport::BoundedRun rows = testsupport::runBounded(64u << 20, [] {
            const FirstMatrix r = readFirst(doubleRowMatrix);
            return r.rc >= 0 && r.rc <= 5 ? 0 : 1;
        });
        EXPECT_EQ(rows.exitCode, 0);
        EXPECT_LT(rows.cpuSeconds, 0.1);
    }
    // The refusal names the declaration.
    writeBytes("few", "#1\ndouble a(4294967298,1)\n1\n");
    EXPECT_EQ(readFirst().rc, 4);
    EXPECT_NE(std::string(amatMessage()).find("Expected is: <type> <name>"), std::string::npos) << amatMessage();
}

// A trajectory announcing more data matrices than its bytes can hold is
// refused before storage for them is made.
TEST(AmatFuzz, TrajectoryDataMatrixCountIsBoundedByTheFileSize) {
    testsupport::TempDir dir;
    const std::string head = "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\nchar name(2,1)\nt\ny\n\n"
                             "char description(0,0)\n\n";
    const std::string data = "double data_1(3,2)\n0 0\n2 1\n3 2\n\n";
    const std::string padding = "#" + std::string(99998, ' ') + "\n";
    // 40,000 matrices need at least 360,000 bytes; 100,000 are left.
    writeBytes("fuzz", head + "int dataInfo(2,4)\n1 1 0 -1\n40000 2 0 0\n\n" + data + padding);
    AtrajUpdateHandle handle;
    EXPECT_EQ(atrajRead("fuzz", AtrajDataType::kDouble, &handle), nullptr);
    EXPECT_NE(std::string(amatMessage()).find("because element (2,1) = 40000, is not valid\n(the file cannot hold "
                                              "that many data matrices)"),
              std::string::npos)
        << amatMessage();
    atrajUpdateClose(&handle);
    // The count a file can hold is still read (and fails on the missing matrix).
    writeBytes("fuzz", head + "int dataInfo(2,4)\n1 1 0 -1\n2 2 0 0\n\n" + data + padding);
    EXPECT_EQ(atrajRead("fuzz", AtrajDataType::kDouble, &handle), nullptr);
    EXPECT_EQ(std::string(amatMessage()).find("cannot hold"), std::string::npos) << amatMessage();
    atrajUpdateClose(&handle);
}

}  // namespace
