// The input-file reader: positions by version, the kinds of column 1, the
// category and type checks, the old layout, the merge into a model's record
// by name, and the refusals with their texts.

#include "runfiles/atalsker_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "matfiles/amat.h"
#include "tests/runfiles/input_file_builder.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::Atalsker;
using testfiles::InputFile;

// NaN serves only as an input in these tests. It never equals itself, so an expected value of NaN
// could not be checked with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Each test composes a file in memory, saves it as f.txt and hands it to atalskerRead. A null
// record argument asks for a new record. A refused file gives null, and the reason is then in
// amatMessage, which has to be looked at before the next read.
class Reader : public testsupport::FreshKernelState {
protected:
    // A new record from the file, or null (the test then reads the buffer).
    std::unique_ptr<Atalsker> read(const InputFile& f) {
        f.save("f.txt");
        // The new record belongs to the caller, so it goes straight into a unique_ptr.
        // ModelRecord::merge must not do this, because there the returned pointer is the record
        // passed in.
        return std::unique_ptr<Atalsker>(runfiles::atalskerRead("f.txt", nullptr));
    }
    // The failure text of reading the file into a new record.
    std::string refusal(const InputFile& f) {
        auto r = read(f);
        // ASSERT_EQ cannot stand here, since it needs a function returning void. After a mismatch
        // the helper goes on and returns the message anyway, so the text comparison of the caller
        // fails as well.
        EXPECT_EQ(r, nullptr);
        return matfiles::amatMessage();
    }
    // Relative file names land in this directory, so f.txt of one test is not seen by another.
    testsupport::TempDir dir_;
};

// Makes one real parameter (category 1, type 0) for each code. The value is the row's index, so a
// lost or swapped row shows up in the value check: the third code gives "p2" with value 2.
std::vector<InputFile::Row> parameters(const std::vector<double>& codes) {
    std::vector<InputFile::Row> rows;
    for (std::size_t i = 0; i < codes.size(); ++i)
        rows.push_back({"p" + std::to_string(i), codes[i], double(i), 0, 0, 1, 0});
    return rows;
}

TEST_F(Reader, ColumnOneGivesKindAndWeight) {
    struct Case {
        double code;
        int kind;
        double weight;
    };
    // Column 1 near zero counts as zero, with a limit between 2e-14 and 3e-14 on both sides. Above
    // it the code is itself the weight of kind 2, so 0.5 gives weight 0.5. Below it the kind is 0
    // down to, but not including, -1.5, where kind 3 begins: -1.4999 is still kind 0. NaN is taken
    // like zero.
    const Case cases[] = {{-1, 0, 0},     {0, 1, 0},      {0.5, 2, 0.5}, {-2, 3, 0},
                          {-1.5, 3, 0},   {-1.4999, 0, 0}, {2e-14, 1, 0}, {-2e-14, 1, 0},
                          {3e-14, 2, 3e-14}, {-3e-14, 0, 0}, {kNaN, 1, 0}};
    std::vector<double> codes;
    for (const Case& c : cases) codes.push_back(c.code);
    auto r = read(InputFile("1.4").table(parameters(codes)));
    ASSERT_NE(r, nullptr) << matfiles::amatMessage();
    // The loop below indexes both the record and the cases, so a wrong row count has to end the
    // test here.
    ASSERT_EQ(r->ni, static_cast<int>(std::size(cases)));
    EXPECT_EQ(r->np, r->ni);
    EXPECT_EQ(r->ndp, r->ni);
    for (int i = 0; i < r->ni; ++i) {
        SCOPED_TRACE(cases[i].code);
        EXPECT_EQ(r->initialValues[i].kind, cases[i].kind);
        EXPECT_EQ(r->initialValues[i].weight, cases[i].weight);
        EXPECT_EQ(r->initialValues[i].value, i);
    }
}

TEST_F(Reader, CategoryAndTypeAreRoundedAndChecked) {
    struct Case {
        double category, type;
        int wantCategory, wantType;
    };
    // Halves round away from zero; a type beyond 16 bits keeps the widest.
    const Case good[] = {{2.6, 0, 3, 0}, {3.5, 2.5, 4, 3}, {0.5, -0.4, 1, 0}, {8, 1e300, 8, 32767}};
    // A table needs as many derivatives as states. Category 2.6 becomes 3 and makes "v" a second
    // derivative, so "w" has to be a second state: x and w against der(x) and v. In the other
    // cases "w" is a plain parameter.
    for (const Case& c : good) {
        SCOPED_TRACE(c.category);
        // A state with its derivative keeps the counts right around the row.
        auto r = read(InputFile("1.4").table({{"x", -1, 1, 0, 0, 2, 0},
                                              {"der(x)", 0, 0, 0, 0, 3, 0},
                                              {"v", 0, 0, 0, 0, c.category, c.type},
                                              {"w", 0, 0, 0, 0, c.category == 2.6 ? 2.0 : 1.0, 0}}));
        ASSERT_NE(r, nullptr) << matfiles::amatMessage();
        EXPECT_EQ(r->initialValues[2].category, c.wantCategory);
        // The type column ends up in flags. Type -0.4 is accepted because the sign is checked
        // after rounding, which gives 0.
        EXPECT_EQ(r->initialValues[2].flags, c.wantType);
    }
    struct Bad {
        double category, type;
        const char* text;
    };
    // The texts show the rounded number, not the one in the file: -0.5 is reported as -1, and
    // 1e300 as the largest int. NaN is reported as 0, which is no category either. Category 7 is
    // refused although 8 is accepted, so a plain range check from 1 to 8 would be wrong.
    const Bad bad[] = {
        {7, 0, "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable type (= 7) in row 1.\n"},
        {0, 0, "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable type (= 0) in row 1.\n"},
        {-0.5, 0, "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable type (= -1) in row 1.\n"},
        {kNaN, 0, "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable type (= 0) in row 1.\n"},
        {1e300, 0, "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable type (= 2147483647) in row 1.\n"},
        {1, -1,
         "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable base type (= -1) in row 1 (must be >=0).\n"},
        {1, -1e300,
         "Matrix \"initial\" on file \"f.txt\"\nhas wrong variable base type (= -2147483648) in row 1 (must be "
         ">=0).\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        // The table has a single row, and the messages count rows from 1, hence "row 1" in each
        // text.
        EXPECT_EQ(refusal(InputFile("1.4").table({{"v", 0, 0, 0, 0, b.category, b.type}})), b.text);
    }
    // Each of these rows is valid by itself. Only the comparison of the two counts after the rows
    // are known can refuse the table.
    EXPECT_EQ(refusal(InputFile("1.4").table({{"x", -1, 1, 0, 0, 2, 0}, {"y", -1, 1, 0, 0, 2, 0},
                                              {"der(x)", 0, 0, 0, 0, 3, 0}})),
              "Matrix \"initial\" on file \"f.txt\" is wrong.\nnumber of states (=2) is not equal to number of "
              "state derivatives (=1).\n");
}

TEST_F(Reader, TableCountsAndDescriptions) {
    auto r = read(InputFile("1.2").table({{"p", -1, 1, 0, 0, 1, 0},
                                          {"x", -1, 2, -3, 3, 2, 0},
                                          {"der(x)", 0, 0, 0, 0, 3, 0},
                                          {"y", 0, 0, 0, 0, 4, 0},
                                          {"u", 0, 0, 0, 0, 5, 0},
                                          {"w", 0, 0, 0, 0, 6, 0},
                                          {"s", 0, 0, 0, 0, 8, 0}},
                                         true));
    ASSERT_NE(r, nullptr) << matfiles::amatMessage();
    // One row of each category, so each counter is raised by its own row alone. The category 8 row
    // "s" counts in ni but not in np, which stays 1 for "p".
    EXPECT_EQ(r->ni, 7);
    EXPECT_EQ(r->np, 1);
    EXPECT_EQ(r->ndp, 1);
    EXPECT_EQ(r->nip + r->nlp, 0);
    EXPECT_EQ(r->nx, 1);
    EXPECT_EQ(r->ny, 1);
    EXPECT_EQ(r->nu, 1);
    EXPECT_EQ(r->nw, 1);
    // The name matrix is as wide as its longest entry, "der(x)" with six characters. The short
    // name must come back without padding, or matching by name would fail.
    EXPECT_EQ(r->initialName[1], "x");
    EXPECT_EQ(r->initialValues[1].minimum, -3);
    EXPECT_EQ(r->initialValues[1].maximum, 3);
    ASSERT_NE(r->initialDescription, nullptr);
    EXPECT_EQ(r->initialDescription[6], "about s");

    // Without initialDescription the record has none.
    r = read(InputFile("1.4").table({{"p", -1, 1, 0, 0, 1, 0}}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->initialDescription, nullptr);
}

// These files hold nothing but the class matrix, so an accepted version also shows that every
// other matrix may be left out.
TEST_F(Reader, VersionsAreMatchedExactly) {
    for (const char* v : {"1.0", "1.1", "1.2", "1.3", "1.4"}) {
        SCOPED_TRACE(v);
        EXPECT_NE(read(InputFile(v)), nullptr) << matfiles::amatMessage();
    }
    // "1.4x" and "1" catch a comparison by prefix in either direction, and "1.5" one that takes
    // any minor number.
    for (const char* v : {"1.5", "1.4x", "2.0", "1"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(refusal(InputFile(v)),
                  std::string("Version \"") + v +
                      "\" of talsker input file \"f.txt\" is not supported\n(only versions 1.0, 1.1, 1.2, 1.3 "
                      "and 1.4 are read).\n");
    }
}

TEST_F(Reader, ExperimentPositionsByVersion) {
    // Seven different values, so that a field read from the wrong row cannot match by chance.
    // Version 1.3 put MaxFixedStep into row 6 and moved Algorithm to row 7; before that a seventh
    // row is an error.
    const std::vector<double> seven = {1, 2, 0.5, 40, 1e-6, 0.01, 11};
    EXPECT_EQ(refusal(InputFile("1.2").vector("experiment", seven)),
              "Matrix \"experiment\" on file \"f.txt\"\nhas 7 instead of 6 rows (file version number < 1.3).\n");
    auto r = read(InputFile("1.3").vector("experiment", seven));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->experiment.StartTime, 1);
    EXPECT_EQ(r->experiment.StopTime, 2);
    EXPECT_EQ(r->experiment.Increment, 0.5);
    EXPECT_EQ(r->experiment.nInterval, 40);
    EXPECT_EQ(r->experiment.Tolerance, 1e-6);
    EXPECT_EQ(r->experiment.MaxFixedStep, 0.01);
    EXPECT_EQ(r->experiment.Algorithm, 11);
    // With six rows the last one is Algorithm, so the 4 must not end up in MaxFixedStep.
    r = read(InputFile("1.1").vector("experiment", {1, 2, 0.5, 40, 1e-6, 4}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->experiment.Algorithm, 4);
    EXPECT_EQ(r->experiment.MaxFixedStep, 0);  // not in this version: the default

    // Fewer rows than the layout: the rest keeps the record's values.
    r = read(InputFile("1.4").vector("experiment", {3, 4}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->experiment.StopTime, 4);
    // A new record starts with 100 intervals and Algorithm 8. Both are seen here because the file
    // stops after row 2.
    EXPECT_EQ(r->experiment.nInterval, 100);
    EXPECT_EQ(r->experiment.Algorithm, 8);
}

TEST_F(Reader, TheMethodNumberMustBeAnInteger) {
    // Row 7, or row 6 before version 1.3; a fraction would run another method.
    EXPECT_EQ(refusal(InputFile("1.4").vector("experiment", {0, 1, 0, 10, 1e-4, 0, 2.5})),
              "Matrix \"experiment\" on file \"f.txt\"\nhas Algorithm = 2.5 in row 7\n(the integration method must "
              "be an integer, 1 ... 15).\n");
    // Only the row is compared, because the printed form of NaN differs between platforms. NaN has
    // to be refused like a fraction, and before version 1.3 the row named is 6.
    EXPECT_NE(refusal(InputFile("1.1").vector("experiment", {0, 1, 0, 10, 1e-4, kNaN})).find("in row 6\n"),
              std::string::npos);
    // 15 is the upper end of the range named in the refusal. The fraction 0.5 in row 6 is fine,
    // since that row is MaxFixedStep and not a method number.
    auto r = read(InputFile("1.4").vector("experiment", {0, 1, 0, 10, 1e-4, 0.5, 15}));
    ASSERT_NE(r, nullptr) << matfiles::amatMessage();
    EXPECT_EQ(r->experiment.Algorithm, 15);
}

TEST_F(Reader, IntegerFieldsTruncateAndSaturate) {
    struct Case {
        double in;
        int out;
    };
    // Converting NaN or a double beyond the int range is undefined in C++, so the reader has to
    // settle these values before the cast. NaN gives 0, and values too large or too small give the
    // nearest limit. Fractions are cut toward zero, so -2.9 gives -2, unlike the rounding of
    // category and type.
    const Case cases[] = {{2.9, 2}, {-2.9, -2}, {kNaN, 0}, {1e300, kIntMax},
                          {-1e300, std::numeric_limits<int>::min()}, {2147483647.5, kIntMax}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<double> method(27, 0.0);
        method[0] = c.in;   // grid
        method[21] = c.in;  // eviter
        // The tested number also goes into row 4, nInterval. Algorithm stays 8 because row 7 does
        // not truncate: a fraction there refuses the whole file.
        auto r = read(InputFile("1.4").vector("experiment", {0, 1, 0, c.in, 1e-4, 0, 8}).vector("method", method));
        ASSERT_NE(r, nullptr) << matfiles::amatMessage();
        EXPECT_EQ(r->experiment.nInterval, c.out);
        EXPECT_EQ(r->method.grid, c.out);
        EXPECT_EQ(r->method.eviter, c.out);
    }
}

TEST_F(Reader, MethodAndSettingsByVersion) {
    std::vector<double> method;
    // Each row holds its own row number, so the expected values below are the positions in the
    // file: ordmax 16 means row 16.
    for (int i = 1; i <= 27; ++i) method.push_back(i);
    auto r = read(InputFile("1.4").vector("method", method));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method.ordmax, 16);
    EXPECT_EQ(r->method.hmax, 17);
    EXPECT_EQ(r->method.eveps, 21);
    EXPECT_EQ(r->method.eviter, 22);
    EXPECT_EQ(r->method.delaym, 23);
    EXPECT_EQ(r->method.memkey, 27);
    // Version 1.0 has no fexcep to memkey.
    r = read(InputFile("1.0").vector("experiment", {0, 1, 0, 10, 1e-4, 8}).vector("method", method));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method.delaym, 23);
    EXPECT_EQ(r->method.fexcep, 1);
    // The file has 27 in the last row, but the default 2473 stays. Rows that version 1.0 does not
    // know are passed over without a refusal.
    EXPECT_EQ(r->method.memkey, 2473);

    const std::vector<int> thirteen = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0};
    r = read(InputFile("1.4").ints("settings", thirteen));
    ASSERT_NE(r, nullptr);
    // The reference points into the record that r owns, so it must not be used once r is given the
    // next record.
    const kernel::OutputFlags& f = r->flags;
    EXPECT_EQ((std::vector<int>{f.lprec, f.lx, f.lxd, f.lu, f.ly, f.lz, f.lw, f.la, f.lperf, f.levent, f.lres,
                                f.lshare, f.lform}),
              thirteen);
    // Twelve rows, because la is missing. The rows after lw therefore move up by one: row 8 is
    // lperf here, while in 1.4 it is la.
    r = read(InputFile("1.1").ints("settings", {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags.la, 1);  // not in 1.1: the default
    EXPECT_EQ(r->flags.lperf, 1);
    EXPECT_EQ(r->flags.lres, 0);
    EXPECT_EQ(r->flags.lshare, 1);
    EXPECT_EQ(r->flags.lform, 0);
    // Ten rows: la, lres and lshare are missing, so row 9 is levent and row 10 is lform.
    r = read(InputFile("1.0").ints("settings", {1, 0, 1, 1, 0, 1, 0, 1, 1, 0}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags.levent, 1);
    EXPECT_EQ(r->flags.lform, 0);
    EXPECT_EQ(r->flags.lres, 1);  // not in 1.0

    // Grid 5 with shared 2 turns lshare on whatever the file says.
    method[0] = 5;
    // Index 25 is row 26, shared. The settings vector has 0 for lshare, so the 1 below can come
    // only from this combination.
    method[25] = 2;
    r = read(InputFile("1.4").vector("method", method).ints("settings", thirteen));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags.lshare, 1);
}

TEST_F(Reader, OldLayoutIntoANewRecord) {
    auto r = read(InputFile("1.1")
                      .vector("experiment", {0, 1, 0, 10, 1e-4, 8})
                      .texts("param_names", {"a", "b"})
                      .vector("param", {1.5, 2.5})
                      .texts("x_names", {"x"})
                      .vector("x0", {7})
                      .vector("xd0", {0})
                      .ints("dim", {2, 0, 0, 1})
                      .vector("tgrid", {0, 0.5, 1}));
    ASSERT_NE(r, nullptr) << matfiles::amatMessage();
    // Two parameters, one state and one derivative, stored in that order as if they had come from
    // a table. The derivative has no name in the old layout, so its name is empty.
    ASSERT_EQ(r->ni, 4);
    EXPECT_EQ(r->np, 2);
    EXPECT_EQ(r->ndp, 2);
    EXPECT_EQ(r->nx, 1);
    const int categories[] = {1, 1, 2, 3};
    // Parameters and the state get the kind that code -1 gives in a table, the derivative the kind
    // of code 0.
    const int kinds[] = {0, 0, 0, 1};
    const double values[] = {1.5, 2.5, 7, 0};
    const char* names[] = {"a", "b", "x", ""};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r->initialName[i], names[i]);
        EXPECT_EQ(r->initialValues[i].category, categories[i]);
        EXPECT_EQ(r->initialValues[i].kind, kinds[i]);
        EXPECT_EQ(r->initialValues[i].value, values[i]);
    }
    ASSERT_EQ(r->ntgrid, 3);
    EXPECT_EQ(r->tgrid[2], 1);
}

TEST_F(Reader, AnyOtherMatrixIsRefused) {
    // An unknown matrix fails the read instead of being skipped, so a misspelt matrix name cannot
    // pass unnoticed.
    EXPECT_EQ(refusal(InputFile("1.4").vector("extra", {1})),
              "Matrix \"extra\" is not expected on file \"f.txt\".\n");
}

// Here the reader is given an existing record, writes into it and returns the same pointer. model_
// stays the owner throughout, which is why merge hands out a plain pointer.
class ModelRecord : public Reader {
protected:
    void SetUp() override {
        Reader::SetUp();
        model_ = testfiles::smallModel();
    }
    Atalsker* merge(const InputFile& f) {
        f.save("f.txt");
        return runfiles::atalskerRead("f.txt", model_.get());
    }
    std::unique_ptr<Atalsker> model_;
};

TEST_F(ModelRecord, RowsAreMatchedByName) {
    testsupport::CapturedLog log;
    // The file's rows are in another order than the model's, and "zz" is unknown to it. A merge by
    // position would put the 4 meant for "s" into row 0.
    Atalsker* r = merge(InputFile("1.4")
                            .vector("experiment", {0, 3, 0, 10, 1e-4, 0, 8})
                            .table({{"s", -2, 4, -1, 9, 6, 7}, {"zz", -1, 1, 0, 0, 1, 0}, {"b", 0.5, 6, 0, 0, 1, 0},
                                    {"name", -1, 0, 0, 0, 8, 0}},
                                   true));
    ASSERT_EQ(r, model_.get()) << matfiles::amatMessage();
    EXPECT_EQ(r->experiment.StopTime, 3);
    EXPECT_EQ(log.all(), "... initial variable \"zz\" in file \"f.txt\" ignored (not in model).\n");
    const kernel::InitialValueRow& s = r->initialValues[2];
    EXPECT_EQ(s.value, 4);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.minimum, -1);
    EXPECT_EQ(s.maximum, 9);
    // Category, type and nominal stay the model's.
    EXPECT_EQ(s.category, 2);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.nominal, 5);
    EXPECT_EQ(r->initialValues[1].kind, 2);
    EXPECT_EQ(r->initialValues[1].weight, 0.5);
    EXPECT_EQ(r->initialValues[1].flags, 2);
    // Unmentioned rows keep their values; a string parameter takes its text.
    EXPECT_EQ(r->initialValues[0].value, 10);
    // Descriptions follow the same rule: "p" is not in the file and keeps the model's text, while
    // "name" takes the file's.
    EXPECT_EQ(r->initialDescription[0], "model p");
    EXPECT_EQ(r->initialDescription[4], "about name");
    EXPECT_EQ(r->ni, 5);
    EXPECT_EQ(r->np, 2);
}

TEST_F(ModelRecord, OldLayoutKeepsTheModelsCategories) {
    testsupport::CapturedLog log;
    // "s" is a state of the model; named as a parameter it stays a state.
    Atalsker* r = merge(InputFile("1.1")
                            .texts("param_names", {"p", "s", "q"})
                            .vector("param", {1, 2, 3})
                            .texts("x_names", {"r"})
                            .vector("x0", {4}));
    ASSERT_EQ(r, model_.get()) << matfiles::amatMessage();
    EXPECT_EQ(log.all(),
              "... parameter \"q\" in file \"f.txt\" ignored (not in model).\n"
              "... state \"r\" in file \"f.txt\" ignored (not in model).\n");
    EXPECT_EQ(r->initialValues[0].value, 1);
    // The model had kind 1 here; a value from the old layout sets it to 0.
    EXPECT_EQ(r->initialValues[0].kind, 0);
    EXPECT_EQ(r->initialValues[2].value, 2);
    EXPECT_EQ(r->initialValues[2].category, 2);
    EXPECT_EQ(r->initialValues[2].nominal, 5);
    EXPECT_EQ(r->ni, 5);
}

TEST_F(ModelRecord, NegativeCountsAreAProgrammingError) {
    InputFile("1.4").save("f.txt");
    // The file is valid, so the refusal can come only from the caller's record. The message names
    // the field at fault.
    model_->nw = -1;
    EXPECT_EQ(runfiles::atalskerRead("f.txt", model_.get()), nullptr);
    EXPECT_STREQ(matfiles::amatMessage(),
                 "Programming error detected when reading talsker input file \"f.txt\":\nFunction atalskerRead is "
                 "called with wrong value of variable\n\"nw\" (must be >= 0).\n");
    // An unreadable file also gives null and a message. Only the file name is looked for in it,
    // not the full wording.
    EXPECT_EQ(runfiles::atalskerRead("missing.txt", nullptr), nullptr);
    EXPECT_NE(std::string(matfiles::amatMessage()).find("missing.txt"), std::string::npos);
}

}  // namespace
