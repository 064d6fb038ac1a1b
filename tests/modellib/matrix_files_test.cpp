/*
 * Checks reading and writing of matrix files from a model's point of view. Fixture files are made
 * with the lower-level matfiles functions, with hand-built bytes or with SciPy, then read through
 * modellib; files that modellib writes are read back by it and, in some tests, by SciPy as well.
 * The central rule is the change of storage order: files hold matrices column by column, model
 * arrays hold them row by row. The rest covers the exact error of a refused call, release of files
 * and pool temporaries, and appending that leaves an unreadable file unchanged.
 */
#include "modellib/matrix_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "modellib/array_construction.h"
#include "modellib/array_pools.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/bounded_run.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_evaluation.h"

namespace {

using testsupport::failedCondition;

class MatrixFiles : public testsupport::FreshKernelState {
protected:
    // The temporary pools are reset while the kernel state still stands, so that arrays left over
    // from one test do not carry over into the next.
    void TearDown() override {
        modellib::resetTemporaryPools();
        FreshKernelState::TearDown();
    }
    // Runs the call under testsupport::evaluate and returns the error it raised. Tests compare it
    // with the full text from failedCondition, or just with the empty string where only the
    // failure matters.
    static std::string errorOf(const std::function<void()>& call) {
        return testsupport::evaluate(call).error;
    }

    // One matrix of a fixture file; data column-major as the file stores it.
    struct Stored {
        const char* name;
        int type;
        // For a charMatrix, nrow is the number of texts and ncol the width of the longest; shorter
        // texts such as "de" in a width of 3 are allowed.
        int nrow, ncol;
        std::vector<double> values;       // numeric types
        std::vector<std::string> rows;    // charMatrix
    };
    // Writes the matrices in the text form (format 0) or MAT level-4 (1).
    static void writeFile(const char* file, const std::vector<Stored>& matrices, int format = 1) {
        // The ASSERT macros return from the enclosing function, which is why this one returns
        // void. They end only the helper: the test is marked as failed but goes on after the call.
        matfiles::AmatPutFile f;
        ASSERT_EQ(matfiles::amatPutOpen(file, format, 0, "", nullptr, nullptr, &f), 0);
        for (const Stored& s : matrices) {
            // The values are converted to all three numeric types and the stored type picks the
            // buffer. All buffers live to the end of the loop body, so the pointer stays good
            // until amatPutMatrix has written the data.
            std::vector<std::int32_t> ints(s.values.begin(), s.values.end());
            std::vector<float> floats(s.values.begin(), s.values.end());
            std::vector<double> doubles = s.values;
            std::vector<const char*> texts;
            for (const auto& r : s.rows) texts.push_back(r.c_str());
            void* data = s.type == matfiles::integerMatrix ? static_cast<void*>(ints.data())
                         : s.type == matfiles::realMatrix  ? static_cast<void*>(floats.data())
                         : s.type == matfiles::charMatrix  ? static_cast<void*>(texts.data())
                                                           : static_cast<void*>(doubles.data());
            matfiles::AmatMatrix m;
            matfiles::amatSetMatrix(s.name, s.nrow, s.ncol, s.type, data, &m);
            ASSERT_EQ(matfiles::amatPutMatrix(&f, m), 0) << matfiles::amatMessage();
        }
        matfiles::amatPutClose(&f);
    }
    // Lists the names in file order. The result is empty if the file cannot be opened, and the
    // loop ends at the first matrix that cannot be fetched, so an error midway looks like the end
    // of the file.
    static std::vector<std::string> names(const char* file) {
        std::vector<std::string> n;
        matfiles::AmatGetFile f;
        if (matfiles::amatGetOpen(file, "NoClass", nullptr, &f) != 0) return n;
        matfiles::AmatMatrix m;
        while (matfiles::amatGetNext(&f, &m) == 0) {
            // The name is copied into the vector before the matrix that holds it is freed.
            n.push_back(m.name);
            matfiles::amatFreeMatrix(&m);
        }
        matfiles::amatGetClose(&f);
        return n;
    }
    // Tests use plain relative names such as "m.mat", which land in this directory; path() is
    // needed only for the SciPy helpers and for counting files.
    testsupport::TempDir dir_;
};

// Copies the elements in the array's own order, row by row, so that a comparison also catches a
// transposed matrix.
template <class T>
std::vector<T> elements(const modellib::ArrayDescriptor<T>& a) {
    return std::vector<T>(a.data, a.data + modellib::nrElements(a));
}
template <class T>
std::vector<int> sizes(const modellib::ArrayDescriptor<T>& a) {
    return std::vector<int>(a.dims, a.dims + a.ndims);
}
// Turns the C strings into std::string so that contents are compared instead of pointers.
std::vector<std::string> texts(const modellib::StringArray& a) {
    std::vector<std::string> t;
    for (int k = 0; k < modellib::nrElements(a); ++k) t.emplace_back(a.data[k]);
    return t;
}

// (1 4; 2 5; 3 6) stored column by column.
const std::vector<double> k3x2 = {1, 2, 3, 4, 5, 6};

TEST_F(MatrixFiles, NumericMatricesOfEveryStoredTypeAndForm) {
    // Format 0 is the text form and 1 the binary one. The values are small whole numbers, exact in
    // float as well, so one expected vector serves every type.
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        writeFile("m.mat",
                  {{"i", matfiles::integerMatrix, 3, 2, k3x2, {}},
                   {"f", matfiles::realMatrix, 3, 2, k3x2, {}},
                   {"d", matfiles::doubleMatrix, 3, 2, k3x2, {}}},
                  format);
        for (const char* name : {"i", "f", "d"}) {
            SCOPED_TRACE(name);
            const modellib::RealArray m = modellib::matReadRealMatrix("m.mat", name, 3, 2);
            EXPECT_EQ(sizes(m), (std::vector<int>{3, 2}));
            // The file holds 1 2 3 4 5 6 by columns; the rows are (1 4), (2 5) and (3 6), which
            // gives this order.
            EXPECT_EQ(elements(m), (std::vector<double>{1, 4, 2, 5, 3, 6}));
            EXPECT_EQ(elements(modellib::matReadRealArray("m.mat", name, 2)),
                      (std::vector<double>{1, 4, 2, 5, 3, 6}));
        }
        EXPECT_EQ(elements(modellib::matReadSize("m.mat", "d")), (std::vector<int>{3, 2}));
        EXPECT_EQ(elements(modellib::matReadIntegerArray("m.mat", "i", 2)),
                  (std::vector<int>{1, 4, 2, 5, 3, 6}));
    }
}

// The second argument of failedCondition is the text of the check that failed, so it has to match
// that condition character for character. The file has one matrix for each way to be refused:
// wrong shape, wrong type or not a vector.
TEST_F(MatrixFiles, ReadFailuresNameTheirCondition) {
    writeFile("m.mat", {{"a", matfiles::doubleMatrix, 3, 2, k3x2, {}},
                        {"v", matfiles::doubleMatrix, 1, 4, {1, 2, 3, 4}, {}},
                        {"q", matfiles::doubleMatrix, 2, 2, {1, 2, 3, 4}, {}},
                        {"s", matfiles::charMatrix, 2, 3, {}, {"abc", "de"}}});
    const std::string missing = errorOf([] { modellib::matReadSize("m.mat", "zz"); });
    // amatMessage() is read after the failing call, so it still holds that call's message. The
    // word "End" in it shows that the search ran through the whole file.
    EXPECT_EQ(missing, failedCondition(matfiles::amatMessage(), "ret<=1"));
    EXPECT_NE(missing.find("End"), std::string::npos) << missing;
    EXPECT_EQ(errorOf([] { modellib::matReadIntegerArray("m.mat", "zz", 2); }),
              failedCondition("Read of matrix failed", "found"));
    // Asking for 2 by 3 where 3 by 2 is stored fails although both have six elements: shapes are
    // compared, not counts.
    EXPECT_EQ(errorOf([] { modellib::matReadRealMatrix("m.mat", "a", 2, 3); }),
              failedCondition("Matrix dimension incorrect", "rows==amatrix.nrow && cols==amatrix.ncol"));
    const std::string numericType =
        "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix";
    // The sizes 2 and 3 do match those of "s", so it is the type check that refuses it.
    EXPECT_EQ(errorOf([] { modellib::matReadRealMatrix("m.mat", "s", 2, 3); }),
              failedCondition("No string matrices allowed", numericType));
    EXPECT_EQ(errorOf([] { modellib::matReadRealArray("m.mat", "s", 1); }),
              failedCondition("No string matrices allowed", numericType));
    EXPECT_EQ(errorOf([] { modellib::matReadRealArray("m.mat", "a", 3); }),
              failedCondition("Current version can only read scalars, vectors, and matrices",
                              "(ndims<=2)&&(ndims>=1)"));
    // Integer reading does not convert: "a" holds whole numbers but is stored as double. The other
    // way round is allowed, as real reading accepts integer matrices.
    EXPECT_EQ(errorOf([] { modellib::matReadIntegerArray("m.mat", "a", 2); }),
              failedCondition("Integer matrix required", "amatrix.type==integerMatrix"));
    EXPECT_EQ(errorOf([] { modellib::matReadStringArray("m.mat", "s", 2); }),
              failedCondition("Current version can only read scalars and vectors",
                              "(ndims<=1)&&(ndims>=1)"));
    EXPECT_EQ(errorOf([] { modellib::matReadStringArray("m.mat", "a", 1); }),
              failedCondition("Only string matrices allowed", "amatrix.type==charMatrix"));
    // The string and integer readers report a file that cannot be opened just like a missing
    // matrix. The real reader below names the failed opening itself.
    EXPECT_EQ(errorOf([] { modellib::matReadStringArray("none.mat", "s", 1); }),
              failedCondition("Read of matrix failed", "found"));
    EXPECT_EQ(errorOf([] { modellib::matReadIntegerArray("none.mat", "s", 1); }),
              failedCondition("Read of matrix failed", "found"));
    const std::string notOpened = errorOf([] { modellib::matReadRealArray("none.mat", "a", 1); });
    EXPECT_EQ(notOpened, failedCondition(matfiles::amatMessage(), "ret==0"));

    // Vectors: one size must be 1.
    const modellib::RealArray v = modellib::matReadRealArray("m.mat", "v", 1);
    EXPECT_EQ(sizes(v), std::vector<int>{4});
    EXPECT_EQ(elements(v), (std::vector<double>{1, 2, 3, 4}));
    // A 2 by 2 matrix has no size equal to 1, so it is neither a vector nor a scalar.
    EXPECT_NE(errorOf([] { modellib::matReadRealArray("m.mat", "q", 1); }), "");
    EXPECT_NE(errorOf([] { modellib::matReadRealScalar("m.mat", "q"); }), "");
}

// An empty matrix declaring INT_MAX rows reads in no time, as an empty array.
TEST_F(MatrixFiles, EmptyMatricesWithHugeRowCountsReadAtOnce) {
    // Gives the four bytes of a value, lowest first, whatever the byte order of the host. The cast
    // to unsigned keeps the shift free of sign extension.
    const auto le32 = [](std::int32_t v) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * k));
        return b;
    };
    // MAT level-4 headers: type 0 double, 20 int32; INT_MAX rows, no columns.
    const std::string bytes = le32(0) + le32(INT_MAX) + le32(0) + le32(0) + le32(2) + std::string("e\0", 2) +
                              le32(20) + le32(INT_MAX) + le32(0) + le32(0) + le32(2) + std::string("k\0", 2);
    std::FILE* f = std::fopen("empty.mat", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The reads run under a bound, and the body hands its verdict back as an exit code. A loop
    // over the 2147483647 declared rows would show up in the CPU time checked below.
    const testsupport::BoundedRun run = testsupport::runBounded(64u << 20, [] {
        const modellib::RealArray e = modellib::matReadRealArray("empty.mat", "e", 2);
        const modellib::IntegerArray k = modellib::matReadIntegerArray("empty.mat", "k", 2);
        // The declared row count survives in the sizes; only the product INT_MAX * 0 is zero.
        const bool shapes = sizes(e) == std::vector<int>{INT_MAX, 0} && sizes(k) == std::vector<int>{INT_MAX, 0};
        return shapes ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.cpuSeconds, 0.1);
}

TEST_F(MatrixFiles, ScalarsAndStrings) {
    writeFile("m.mat", {{"x", matfiles::doubleMatrix, 1, 1, {2.5}, {}},
                        {"n", matfiles::integerMatrix, 1, 1, {-7}, {}},
                        {"s", matfiles::charMatrix, 3, 5, {}, {"alpha", "", "be"}},
                        {"t", matfiles::charMatrix, 1, 5, {}, {"hello"}}});
    EXPECT_EQ(modellib::matReadRealScalar("m.mat", "x"), 2.5);
    // An integer matrix can be read as a real scalar too.
    EXPECT_EQ(modellib::matReadRealScalar("m.mat", "n"), -7);
    EXPECT_EQ(modellib::matReadIntegerScalar("m.mat", "n"), -7);
    const modellib::StringArray s = modellib::matReadStringArray("m.mat", "s", 1);
    EXPECT_EQ(sizes(s), std::vector<int>{3});
    // Rows are stored with the common width 5, yet "be" comes back without filling and the empty
    // row as an empty text.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"alpha", "", "be"}));
    EXPECT_STREQ(modellib::matReadStringScalar("m.mat", "t"), "hello");
    EXPECT_NE(errorOf([] { modellib::matReadStringScalar("m.mat", "s"); }), "");
}

TEST_F(MatrixFiles, ListingGivesNamesAndTypeTexts) {
    writeFile("m.mat", {{"a", matfiles::integerMatrix, 1, 2, {1, 2}, {}},
                        {"s", matfiles::charMatrix, 1, 2, {}, {"xy"}},
                        {"r", matfiles::realMatrix, 1, 1, {1}, {}},
                        {"dd", matfiles::doubleMatrix, 1, 1, {1}, {}}});
    const modellib::StringArray list = modellib::matListMatrices("m.mat");
    // One row for each matrix: its name, then its type as text. Stored row by row, four matrices
    // give eight texts. Single and double precision both appear as "Real", and a text matrix as
    // "Unknown".
    EXPECT_EQ(sizes(list), (std::vector<int>{4, 2}));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "Integer", "s", "Unknown", "r", "Real",
                                                     "dd", "Real"}));
    const std::string notOpened = errorOf([] { modellib::matListMatrices("none.mat"); });
    EXPECT_EQ(notOpened, failedCondition(matfiles::amatMessage(), "ret==0"));
}

// Releasing the file and the matrix before the error leaves: a retrying
// integrator must not run the host out of descriptors.
TEST_F(MatrixFiles, FailingReadsReleaseTheirFile) {
    writeFile("m.mat", {{"a", matfiles::doubleMatrix, 3, 2, k3x2, {}},
                        {"s", matfiles::charMatrix, 1, 2, {}, {"xy"}}});
    // Counts the entries of /proc/self/fd. The descriptor that the iteration itself opens is part
    // of both counts and cancels out.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    // The calls fail at different points: on the shape, on a search that finds nothing, and on the
    // type in three different readers. Each must close the file on its own way out.
    const std::function<void()> failing[] = {
        [] { modellib::matReadRealMatrix("m.mat", "a", 9, 9); },
        [] { modellib::matReadSize("m.mat", "missing"); },
        [] { modellib::matReadIntegerArray("m.mat", "a", 2); },
        [] { modellib::matReadStringArray("m.mat", "a", 1); },
        [] { modellib::matReadRealArray("m.mat", "s", 2); },
    };
    // Each of the five calls fails 200 times, so even a rare path that kept one descriptor would
    // leave a clear difference. The pools are reset every time so that temporaries do not pile up.
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(testsupport::evaluate(failing[k % 5]).status, 1) << k;
        modellib::resetTemporaryPools();
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(MatrixFiles, WriteListScalarsAndArrays) {
    double r[] = {1, 2, 3, 4, 5, 6};
    int ri[] = {2, 3};
    int iv[] = {7, 8, 9};
    int vn[] = {3};
    const char* sv[] = {"one", "three"};
    int sn[] = {2};
    // A descriptor holds the number of dimensions, a pointer to the sizes and a pointer to the
    // elements. It only points at the local arrays above, which therefore have to outlive it.
    const modellib::RealArray matrix{2, ri, r};
    const modellib::IntegerArray ints{1, vn, iv};
    const modellib::StringArray strings{1, sn, sv};
    // Taken before the write so that the pool position can be compared afterwards; equality means
    // that the writer gave back the real buffer it used.
    const modellib::PoolMark mark = modellib::getCurrentMark();
    // After the count 6 come groups of name, type code, number of dimensions and value. Code 3
    // goes with doubles, 1 with ints and 4 with texts; 0 dimensions means a plain value instead of
    // a descriptor.
    modellib::matWriteList("w.mat", 6, "x", 3, 0, 2.5, "k", 1, 0, 42, "t", 4, 0, "text", "m", 3, 2,
                           matrix, "iv", 1, 1, ints, "sv", 4, 1, strings);
    // Its temporaries are released at once.
    EXPECT_EQ(modellib::arrayPools().currentMark.place.Realbuffer, mark.place.Realbuffer);
    EXPECT_EQ(names("w.mat"), (std::vector<std::string>{"x", "k", "t", "m", "iv", "sv"}));
    EXPECT_EQ(modellib::matReadRealScalar("w.mat", "x"), 2.5);
    EXPECT_EQ(modellib::matReadIntegerScalar("w.mat", "k"), 42);
    EXPECT_STREQ(modellib::matReadStringScalar("w.mat", "t"), "text");
    EXPECT_EQ(elements(modellib::matReadRealMatrix("w.mat", "m", 2, 3)),
              (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(elements(modellib::matReadIntegerArray("w.mat", "iv", 1)), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(texts(modellib::matReadStringArray("w.mat", "sv", 1)),
              (std::vector<std::string>{"one", "three"}));

    // An independent reader sees the same.
    const auto vars = testsupport::loadMat(dir_.path(), dir_.path() / "w.mat");
    // An ASSERT, because at("m") below would throw if the matrix were missing.
    ASSERT_EQ(vars.count("m"), 1u);
    EXPECT_EQ(vars.at("m").rows, 2);
    EXPECT_EQ(vars.at("m").values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(vars.at("x").kind, "float64");
    EXPECT_EQ(vars.at("x").values, std::vector<double>{2.5});
    EXPECT_EQ(vars.at("k").kind, "int32");
    EXPECT_EQ(vars.at("iv").values, (std::vector<double>{7, 8, 9}));
    // A one-dimensional array is written as a column, so three elements give three rows.
    EXPECT_EQ(vars.at("iv").rows, 3);
    EXPECT_EQ(vars.at("t").text, std::vector<std::string>{"text"});
    ASSERT_EQ(vars.at("sv").text.size(), 2u);
    // Only the start is compared: "one" shares a matrix with "three", so its row is five
    // characters wide and the rest is filling.
    EXPECT_EQ(vars.at("sv").text[0].substr(0, 3), "one");

    EXPECT_EQ(errorOf([&] { modellib::matWriteList("w.mat", 1, "bad", 3, 3, matrix); }),
              failedCondition("Current version can only write scalars, vectors and matrices",
                              "ndims>=0 && ndims<=2"));
    EXPECT_EQ(errorOf([&] { modellib::matWriteList("w.mat", 1, "bad", 2, 0, 1.0); }),
              failedCondition("Write of matrix must succeed", "ret==0"));
    // With a count of 0 there is nothing to write, so the error can come only from opening the
    // file.
    EXPECT_EQ(errorOf([&] { modellib::matWriteList("no/such/dir/w.mat", 0); }),
              failedCondition("failed to open output file", "false"));
}

TEST_F(MatrixFiles, FilesWrittenByAnIndependentWriterAreRead) {
    // The Python text starts in the first column because indentation is part of that language's
    // syntax. Format 4 is the level that these readers expect.
    testsupport::saveMat(dir_.path(), R"PY(
scipy.io.savemat(sys.argv[1], {
    'A': np.array([[1.5, 2.0, -3.0], [4.0, 5.0, 6.25]]),
    'v': np.array([[7.0, 8.0, 9.0]]),
    'k': np.array([[3, 4]], dtype=np.int32),
}, format='4')
)PY",
                         dir_.path() / "py.mat");
    EXPECT_EQ(elements(modellib::matReadRealMatrix("py.mat", "A", 2, 3)),
              (std::vector<double>{1.5, 2, -3, 4, 5, 6.25}));
    EXPECT_EQ(elements(modellib::matReadRealArray("py.mat", "v", 1)), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(elements(modellib::matReadSize("py.mat", "k")), (std::vector<int>{1, 2}));
    // The matrix is int32 with one row; read with two dimensions it stays 1 by 2 and its elements
    // become doubles.
    EXPECT_EQ(elements(modellib::matReadRealArray("py.mat", "k", 2)), (std::vector<double>{3, 4}));
}

TEST_F(MatrixFiles, WriteRealMatrixReplacesOrAppends) {
    double a[] = {1, 2, 3, 4};
    int d22[] = {2, 2};
    const modellib::RealArray m{2, d22, a};
    // The last argument chooses between replacing the file (0) and adding to it (1); the result is
    // 1 on success.
    EXPECT_EQ(modellib::matWriteRealMatrix("r.mat", "A", m, 0), 1);
    EXPECT_EQ(modellib::matWriteRealMatrix("r.mat", "B", m, 1), 1);
    double b[] = {9, 8, 7, 6, 5, 4};
    int d23[] = {2, 3};
    // Adding a name that is already there replaces that matrix, even with another shape: "B" goes
    // from 2 by 2 to 2 by 3, is listed once, and "A" keeps its values.
    EXPECT_EQ(modellib::matWriteRealMatrix("r.mat", "B", {2, d23, b}, 1), 1);
    EXPECT_EQ(names("r.mat"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(elements(modellib::matReadRealMatrix("r.mat", "B", 2, 3)),
              (std::vector<double>{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(elements(modellib::matReadRealMatrix("r.mat", "A", 2, 2)),
              (std::vector<double>{1, 2, 3, 4}));
    // Not appending replaces the file.
    EXPECT_EQ(modellib::matWriteRealMatrix("r.mat", "C", m, 0), 1);
    EXPECT_EQ(names("r.mat"), std::vector<std::string>{"C"});
    // Appending to a file that does not exist writes it.
    EXPECT_EQ(modellib::matWriteRealMatrix("new.mat", "N", m, 1), 1);
    EXPECT_EQ(names("new.mat"), std::vector<std::string>{"N"});
    EXPECT_EQ(testsupport::loadMat(dir_.path(), dir_.path() / "new.mat").at("N").values,
              (std::vector<double>{1, 2, 3, 4}));

    int d3[] = {3};
    EXPECT_EQ(errorOf([&] { modellib::matWriteRealMatrix("r.mat", "V", {1, d3, a}, 1); }),
              failedCondition("Only writing of matrices", "mat.ndims==2"));
    // The vector was refused before the file was touched, so its old content is still there.
    EXPECT_EQ(names("r.mat"), std::vector<std::string>{"C"});
}

TEST_F(MatrixFiles, AppendKeepsEveryMatrixAndNeverDamagesTheFile) {
    double a[] = {1, 2, 3, 4};
    int d22[] = {2, 2};
    const modellib::RealArray m{2, d22, a};
    std::vector<std::string> expected;
    // Every round adds one matrix to a file that already holds k of them; the final list shows
    // that none was lost and that the order was kept.
    for (int k = 0; k < 25; ++k) {
        const std::string name = "M" + std::to_string(k);
        ASSERT_EQ(modellib::matWriteRealMatrix("many.mat", name.c_str(), m, 1), 1) << k;
        expected.push_back(name);
    }
    EXPECT_EQ(names("many.mat"), expected);

    // A file that cannot be read to its end stays as it was.
    const std::string whole = testsupport::readFile("many.mat");
    {
        std::FILE* f = std::fopen("cut.mat", "wb");
        // The last matrix ends in 2 * 2 * 8 = 32 bytes of data, so leaving out 7 bytes cuts into
        // its final element while everything before it remains readable.
        std::fwrite(whole.data(), 1, whole.size() - 7, f);
        std::fclose(f);
    }
    const std::string cut = testsupport::readFile("cut.mat");
    // A file that cannot be extended gives the result 0, not an error, and the byte comparison
    // that follows shows that it was not rewritten, not even with its readable part.
    EXPECT_EQ(modellib::matWriteRealMatrix("cut.mat", "X", m, 1), 0);
    EXPECT_EQ(testsupport::readFile("cut.mat"), cut);
    {
        std::FILE* f = std::fopen("junk.mat", "wb");
        std::fputs("no matrix file", f);
        std::fclose(f);
    }
    EXPECT_EQ(modellib::matWriteRealMatrix("junk.mat", "X", m, 1), 0);
    EXPECT_EQ(testsupport::readFile("junk.mat"), "no matrix file");
    // A tail too short for a header is no end of file either.
    {
        std::FILE* f = std::fopen("tail.mat", "wb");
        std::fwrite(whole.data(), 1, whole.size(), f);
        // Three bytes cannot hold the 20 bytes of a level-4 header. All 25 matrices before them
        // are whole, so only the remainder makes the append fail.
        std::fwrite("abc", 1, 3, f);
        std::fclose(f);
    }
    EXPECT_EQ(modellib::matWriteRealMatrix("tail.mat", "X", m, 1), 0);
    EXPECT_EQ(testsupport::readFile("tail.mat"), whole + "abc");
    // An empty file is simply written.
    std::fclose(std::fopen("empty.mat", "wb"));
    // Zero bytes count as a file without matrices, unlike the three leftover bytes above, so the
    // append succeeds.
    EXPECT_EQ(modellib::matWriteRealMatrix("empty.mat", "E", m, 1), 1);
    EXPECT_EQ(names("empty.mat"), std::vector<std::string>{"E"});
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        (void)e;
        ++files;
    }
    // The five are many.mat, cut.mat, junk.mat, tail.mat and empty.mat. A temporary file left by a
    // successful or a refused append would raise the count.
    EXPECT_EQ(files, 5);
}

}  // namespace
