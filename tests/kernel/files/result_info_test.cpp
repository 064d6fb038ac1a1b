/*
 * Checks how a declared model turns into the layout of a result file and into the table of initial
 * values. The fixtures declare signals and parameters through kernel calls; setupResultInfo then
 * builds a trajectory held in the global kernel state, which the tests inspect with rowsOf, intsOf
 * and infoRow. Matrices lie in memory column by column, and dataInfo numbers columns from one. The
 * signal table has to exist before anything is declared in it, and is released before the base
 * fixture takes the state down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"
#include "matfiles/atraj.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// A text matrix has one char pointer per row. Null becomes an empty string, because building a
// std::string from a null pointer is undefined.
std::vector<std::string> rowsOf(const matfiles::AmatMatrix& m) {
    std::vector<std::string> rows;
    const auto* data = static_cast<char* const*>(m.data);
    for (int i = 0; i < m.nrow; ++i) rows.emplace_back(data[i] != nullptr ? data[i] : "");
    return rows;
}

std::vector<int> intsOf(const matfiles::AmatMatrix& m) {
    const auto* data = static_cast<const int*>(m.data);
    // Widened before multiplying, so the product is not computed in int. The first column comes
    // out in full, then the second: with 8 rows, column 2 starts at entry 8.
    return std::vector<int>(data, data + static_cast<std::ptrdiff_t>(m.nrow) * m.ncol);
}

// dataInfo row i as (matrix, signed column, interpolation, extrapolation).
std::vector<int> infoRow(const matfiles::AmatMatrix& m, int i) {
    // The step between columns is nrow, so with 8 rows, row 3 is read from entries 3, 11, 19 and
    // 27.
    const auto* d = static_cast<const int*>(m.data);
    return {d[i], d[m.nrow + i], d[2 * m.nrow + i], d[3 * m.nrow + i]};
}

// The beam: the set-up's dummy state and derivative, the constant deflection y
// and the parameters F, E, L, I.
class Beam : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::setParameterCounts(4, 0, 0, 0);
        // A signal type is counted at its number less one, so type 5 is at index 4. Time takes one
        // more slot: 1 + 1 state + 1 auxiliary + 1 derivative gives the size 4 passed below.
        const int counts[7] = {1, 0, 0, 0, 1, 1, 0};
        // Starts at 1, so the assertion shows that the call itself reported success.
        int ierr = 1;
        kernel::createSignalTable(4, counts, &ierr);
        ASSERT_EQ(ierr, 0);
        const int x = 1, w = 5, d = 6;
        // Result rows follow this order of declaration, while the signal vector has y at 2 and the
        // derivative at 3.
        kernel::aadcs_s__("_dummy", "", &x, &ierr);
        kernel::aadcs_s__("_derdummy", "", &d, &ierr);
        kernel::aadcs_s__("y", "Deflection", &w, &ierr);
        // Acts on the signal declared last, so it must directly follow y. The result later shows
        // signals_[2] for y, not the 0.0 given here.
        kernel::markLastConstant(0.0, &ierr);
        for (const char* p : {"F", "E", "L", "I"}) kernel::declareScalarParameter(p, p, 3, &ierr);
        ASSERT_EQ(ierr, 0);
        // With the values above this is 300 * 250^3 / (3 * 3e9 * 4e-6), about 130208.33, which
        // cannot be mistaken for the zeros in the other slots.
        signals_[2] = params_[0] * params_[2] * params_[2] * params_[2] /
                      (3 * params_[1] * params_[3]);
        // The arrays are read when a layout is built, so a test can change params_ after SetUp and
        // find the new values among the constants.
        kernel::setResultValueViews(signals_, 4, params_, 4);
        auto& e = state().experiment;
        e.StartTime = 0;
        e.StopTime = 1;
        e.lprec = 1;
        e.lx = e.lxd = e.lw = e.la = 1;
    }
    void TearDown() override {
        kernel::releaseSignalTable();
        FreshKernelState::TearDown();
    }
    double signals_[4] = {0, 0, 0, 0};
    double params_[4] = {300, 3e9, 250, 4e-6};
};

TEST_F(Beam, ResultLayout) {
    int columns = 0;
    const int* index = nullptr;
    matfiles::Atrajectory* traj = kernel::setupResultInfo(&columns, &index, 0);
    ASSERT_NE(traj, nullptr);
    // The state holds this same pointer, so the test does not delete it.
    EXPECT_EQ(traj, state().signals.resultTrajectory);
    EXPECT_EQ(rowsOf(traj->names), (std::vector<std::string>{"Time", "_dummy", "_derdummy", "y",
                                                             "F", "E", "L", "I"}));
    EXPECT_EQ(rowsOf(traj->descriptions)[0], "Time in [s]");
    EXPECT_EQ(rowsOf(traj->descriptions)[3], "Deflection");
    // The longest name, _derdummy, has 9 characters; no place is counted for a terminating zero.
    EXPECT_EQ(traj->names.ncol, 9);
    EXPECT_EQ(traj->dataInfo.ncol, 4);
    // The four blocks are the columns of dataInfo. Row 3, y, has matrix 1 and column 2, so it is a
    // constant; row 2, _derdummy, has matrix 2 and column 3. Time has matrix 0, since both
    // matrices begin with it.
    EXPECT_EQ(intsOf(traj->dataInfo), (std::vector<int>{0, 2, 2, 1, 1, 1, 1, 1,     //
                                                        1, 2, 3, 2, 3, 4, 5, 6,     //
                                                        0, 0, 0, 0, 0, 0, 0, 0,     //
                                                        -1, -1, -1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(columns, 3);
    // Entry k is the signal that fills column k of the second matrix. Signal 2 is skipped because
    // y is constant.
    EXPECT_EQ(std::vector<int>(index, index + 3), (std::vector<int>{0, 1, 3}));

    const matfiles::AmatMatrix& constants = traj->data[0];
    EXPECT_EQ(constants.type, matfiles::doubleMatrix);
    // One row for the start time and one for the stop time, so each constant appears twice in a
    // row below and time appears as 0, 1.
    ASSERT_EQ(constants.nrow, 2);
    ASSERT_EQ(constants.ncol, 6);
    const auto* c = static_cast<const double*>(constants.data);
    const std::vector<double> expected = {0, 1, signals_[2], signals_[2], 300, 300,
                                          3e9, 3e9, 250, 250, 4e-6, 4e-6};
    EXPECT_EQ(std::vector<double>(c, c + 12), expected);
    EXPECT_EQ(traj->data[1].type, matfiles::doubleMatrix);
    EXPECT_EQ(traj->data[1].ncol, 3);

    int count = 0;
    const char* const* names = kernel::resultRowNames(&count);
    // Counts the columns of the time-dependent matrix, not the 8 names of the layout.
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(names[2], "_derdummy");
}

TEST_F(Beam, WrittenResultFileReadsBack) {
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        testsupport::TempDir dir;
        int columns = 0;
        const int* index = nullptr;
        matfiles::Atrajectory* traj = kernel::setupResultInfo(&columns, &index, 0);
        ASSERT_NE(traj, nullptr);
        matfiles::AmatPutFile file;
        ASSERT_EQ(matfiles::atrajWrite("dsres.mat", traj, 1, format, &file), 0)
            << matfiles::amatMessage();
        // Three numbers per row, matching the three columns of this model: time, the dummy state
        // and its derivative.
        const double rows[2][3] = {{0, 0, 0}, {1, 0, 0}};
        for (const auto& row : rows) ASSERT_EQ(matfiles::atrajPutRowD(&file, row), 0);
        ASSERT_EQ(matfiles::atrajWriteRest(&file, traj, 1), 0) << matfiles::amatMessage();
        // Dropped before reading, so the names and constants compared below come from the file.
        // The next pass builds the layout again.
        kernel::clearResultInfo();

        matfiles::Atrajectory* back = matfiles::atrajReadFile("dsres.mat",
                                                              matfiles::AtrajDataType::kDouble);
        ASSERT_NE(back, nullptr) << matfiles::amatMessage();
        EXPECT_EQ(rowsOf(back->names), (std::vector<std::string>{"Time", "_dummy", "_derdummy",
                                                                 "y", "F", "E", "L", "I"}));
        EXPECT_EQ(infoRow(back->dataInfo, 3), (std::vector<int>{1, 2, 0, 0}));
        ASSERT_EQ(back->nData, 2);
        EXPECT_EQ(back->data[1].nrow, 2);
        // Matrix, row and column count from zero here, so column 1 is the one dataInfo calls 2.
        EXPECT_EQ(matfiles::atrajElement(back, 0, 1, 1), signals_[2]);
        EXPECT_EQ(matfiles::atrajElement(back, 0, 0, 5), 4e-6);
        // A trajectory read from a file is the test's to delete, unlike the one from
        // setupResultInfo.
        matfiles::atrajDelete(back);
    }
}

// Without a parameter view, the constants come from the storage block whose index is in
// realParameters.
TEST_F(Beam, ParameterConstantsComeFromTheRunsParameterVector) {
    std::int64_t index = 0;
    const int length = 4, one = 1, type = kernel::kStorageDouble;
    int ierr = 1;
    kernel::allocateStorage(&index, &length, &one, &type, &ierr);
    ASSERT_EQ(ierr, 0);
    const std::span<double> stored = kernel::storageDoubles(index);
    ASSERT_GE(stored.size(), 4u);
    std::copy(std::begin(params_), std::end(params_), stored.begin());
    // Differs from the 250 in params_, which tells the two sources apart.
    stored[2] = 125;
    state().storage.realParameters = index;
    kernel::setResultValueViews(signals_, 4, nullptr, 0);
    matfiles::Atrajectory* traj = kernel::setupResultInfo(nullptr, nullptr, 0);
    ASSERT_NE(traj, nullptr);
    ASSERT_EQ(traj->data[0].ncol, 6);
    const auto* c = static_cast<const double*>(traj->data[0].data);
    // Skips time and y, two columns of two rows, so the comparison begins with F at entry 4.
    EXPECT_EQ(std::vector<double>(c + 4, c + 12),
              (std::vector<double>{300, 300, 3e9, 3e9, 125, 125, 4e-6, 4e-6}));
    kernel::releaseStorage(&index, &length, &one, &type);
}

// Equal start and stop times leave a single row of constants, lprec 0 selects floats, and a last
// argument of 1 renames the first row from Time to Index.
TEST_F(Beam, SingleRowFloatsAndIndexName) {
    auto& e = state().experiment;
    e.StartTime = e.StopTime = 2;
    e.lprec = 0;
    // Beyond the float range on either side, so the conversion must stop at the largest finite
    // float and not give infinity.
    params_[0] = 1e40;
    params_[1] = -1e40;
    matfiles::Atrajectory* traj = kernel::setupResultInfo(nullptr, nullptr, 1);
    ASSERT_NE(traj, nullptr);
    EXPECT_EQ(rowsOf(traj->names)[0], "Index");
    const matfiles::AmatMatrix& constants = traj->data[0];
    EXPECT_EQ(constants.type, matfiles::realMatrix);
    ASSERT_EQ(constants.nrow, 1);
    const auto* c = static_cast<const float*>(constants.data);
    EXPECT_EQ(c[0], 2.0f);
    // With one row per column, entry 0 is time, 1 is y, 2 is F and 3 is E.
    EXPECT_EQ(c[2], 3.4028235e38f);
    EXPECT_EQ(c[3], -3.4028235e38f);
    EXPECT_EQ(traj->data[1].type, matfiles::realMatrix);
}

// clearResultInfo empties the matrices but leaves the trajectory itself in place, so traj may
// still be read and filled again. deleteResultTrajectory ends it.
TEST_F(Beam, DetachedArraysAndOneOwnerOfTheTrajectory) {
    matfiles::Atrajectory* traj = kernel::setupResultInfo(nullptr, nullptr, 0);
    ASSERT_NE(traj, nullptr);
    kernel::clearResultInfo();
    for (const matfiles::AmatMatrix* m : {&traj->names, &traj->descriptions, &traj->dataInfo}) {
        EXPECT_EQ(m->nrow, 0);
        EXPECT_EQ(m->ncol, 0);
        EXPECT_EQ(m->data, nullptr);
    }
    // The detached arrays stay with the signal group.
    EXPECT_STREQ(state().signals.resultNames[1], "_dummy");
    // Set up again, then delete twice: the second finds nothing.
    ASSERT_NE(kernel::setupResultInfo(nullptr, nullptr, 0), nullptr);
    kernel::deleteResultTrajectory();
    EXPECT_EQ(state().signals.resultTrajectory, nullptr);
    kernel::deleteResultTrajectory();
    // Setting up does not create a new trajectory after the deletion; it reports null.
    EXPECT_EQ(kernel::setupResultInfo(nullptr, nullptr, 0), nullptr);
}

// Follows the table from allocation to release. The steps depend on each other: the checks near
// the end expect the 7.5 written by the cases.
TEST_F(Beam, InitialValueTable) {
    ASSERT_EQ(kernel::allocateInitialTable(), 0);
    int np = 0, nx = 0, ny = 0, nu = 0, nw = 0, ns = 0;
    kernel::InitialValueRow* rows = nullptr;
    const char** names = kernel::initialTableInfo(&np, &nx, &ny, &nu, &nw, &ns, &rows);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(std::vector<int>({np, nx, ny, nu, nw, ns}), (std::vector<int>{4, 1, 0, 0, 1, 0}));
    const std::vector<std::string> expectedNames = {"_dummy", "_derdummy", "y", "F", "E", "L", "I"};
    // Category 2 is the state, 3 the derivative, 6 the auxiliary and 1 a parameter. The parameters
    // come after the signals.
    const std::vector<int> categories = {2, 3, 6, 1, 1, 1, 1};
    const std::vector<int> kinds = {0, 1, 1, 0, 0, 0, 0};
    for (std::size_t r = 0; r < expectedNames.size(); ++r) {
        SCOPED_TRACE(expectedNames[r]);
        EXPECT_EQ(names[r], expectedNames[r]);
        EXPECT_EQ(rows[r].category, categories[r]);
        EXPECT_EQ(rows[r].kind, kinds[r]);
    }
    EXPECT_STREQ(kernel::initialDescriptions()[2], "Deflection");

    // One call of setInitialRow and the row it must reach. Elements count from one within a
    // category: parameter 2 is E, in row 3 + 2 - 1 = 4.
    struct Case {
        const char* name;
        int category, element, type;
        int row, kind;
        double weightBefore, weightAfter;
    };
    // Type 2 gives kind 2 and raises a weight of 0 to 1, but leaves 0.5 alone. Type 1 takes y from
    // kind 1 to 0, type 3 takes the state from 0 to 1, and type 0 keeps the kind.
    const Case cases[] = {
        {"desired parameter", 1, 2, 2, 4, 2, 0.0, 1.0},
        {"desired keeps its weight", 1, 3, 2, 5, 2, 0.5, 0.5},
        {"fixed", 6, 1, 1, 2, 0, 0.0, 0.0},
        {"free", 2, 1, 3, 0, 1, 0.0, 0.0},
        {"kind kept", 3, 1, 0, 1, 1, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows[c.row].weight = c.weightBefore;
        kernel::setInitialRow(c.category, c.element, 7.5, -1, 9, 2, c.type);
        EXPECT_EQ(rows[c.row].kind, c.kind);
        EXPECT_EQ(rows[c.row].weight, c.weightAfter);
        EXPECT_EQ(rows[c.row].value, 7.5);
        EXPECT_EQ(rows[c.row].minimum, -1);
        EXPECT_EQ(rows[c.row].maximum, 9);
        EXPECT_EQ(rows[c.row].nominal, 2);
    }
    // Categories and elements outside the table change nothing.
    const std::vector<kernel::InitialValueRow> before(rows, rows + 7);
    // Categories without a meaning here, a parameter past the fourth, element 0, and category 4,
    // which has no rows in this model.
    const std::pair<int, int> outside[] = {{0, 1}, {7, 1}, {8, 1}, {1, 5}, {1, 0}, {4, 1}};
    for (const auto& [category, element] : outside) {
        kernel::setInitialRow(category, element, 99, 99, 99, 99, 1);
    }
    for (std::size_t r = 0; r < 7; ++r) EXPECT_EQ(rows[r].value, before[r].value);

    double xd = 0;
    // Reads the derivative's row, which the last case set to 7.5.
    kernel::copyDerivativeStartValues(&xd);
    EXPECT_EQ(xd, 7.5);
    // A second allocation keeps the table.
    ASSERT_EQ(kernel::allocateInitialTable(), 0);
    // The pointer from the first allocation is used again, so the second call may neither replace
    // nor reset the rows.
    EXPECT_EQ(rows[4].value, 7.5);
    kernel::freeInitialTable();
    // Null is accepted for outputs that are not wanted; a null return means there is no table.
    EXPECT_EQ(kernel::initialTableInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              nullptr);
    kernel::setInitialRow(1, 1, 1, 1, 1, 1, 1);  // no rows: nothing happens
}

class InitialValues : public testsupport::FreshKernelState {};

// Two outputs are counted but one is declared. The second row must then have empty strings, not
// null pointers, as its name and description.
TEST_F(InitialValues, RowsTheModelDidNotDeclareHaveEmptyNames) {
    kernel::setParameterCounts(0, 0, 0, 0);
    const int counts[7] = {0, 0, 2, 0, 0, 0, 0};
    int ierr = 1;
    kernel::createSignalTable(3, counts, &ierr);
    const int y = 3;
    kernel::aadcs_s__("y1", "", &y, &ierr);
    ASSERT_EQ(kernel::allocateInitialTable(), 0);
    int count = 0;
    const char** names = kernel::initialTableInfo(nullptr, nullptr, &count, nullptr, nullptr,
                                                  nullptr, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "y1");
    ASSERT_NE(names[1], nullptr);
    EXPECT_STREQ(names[1], "");
    EXPECT_STREQ(kernel::initialDescriptions()[1], "");
    kernel::releaseSignalTable();
}

// A model with a state, an output, a hidden and a shown auxiliary, a
// derivative, a parameter, a string parameter and aliases of each kind.
class ResultFilter : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::setParameterCounts(1, 0, 0, 1);
        // Time, 1 state, 1 output, 2 auxiliaries, 1 derivative and 4 aliases make the 10 slots.
        // Parameters take none.
        const int counts[7] = {1, 0, 1, 0, 2, 1, 4};
        int ierr = 1;
        kernel::createSignalTable(10, counts, &ierr);
        ASSERT_EQ(ierr, 0);
        // The flags go to the signal declared last, so the two calls must stay together.
        const auto signal = [&](const char* name, int type, int flags) {
            kernel::aadcs_s__(name, "", &type, &ierr);
            kernel::setLastSignalFlags(flags);
        };
        signal("x", 1, 0);
        signal("out", 3, 0);
        signal("hid", 5, 0x200);
        signal("aux", 5, 0);
        signal("der(x)", 6, 0);
        kernel::declareScalarParameter("p", "", 3, &ierr);
        // Does not appear in the expected rows of any case below: string parameters are left out
        // of the result.
        kernel::declareStringParameter("s", "", &ierr, 0);
        const auto alias = [&](const char* name, int type, int index, std::int16_t sign) {
            kernel::aadcs_sa__(name, "", &type, &index, &sign, &ierr);
        };
        // The index counts from one within the type, so type 5 with index 1 is hid and with index
        // 2 is aux. A sign of -1 makes the alias the negative of its signal.
        alias("minusOut", 3, 1, -1);
        alias("hidAlias", 5, 1, 1);
        alias("xAlias", 1, 1, 1);
        alias("auxAlias", 5, 2, 1);
        ASSERT_EQ(ierr, 0);
        auto& e = state().experiment;
        e.StopTime = 1;
        e.lprec = 1;
        e.lx = e.lxd = e.ly = e.lw = e.la = e.lz = 1;
    }
    void TearDown() override {
        kernel::releaseSignalTable();
        FreshKernelState::TearDown();
    }
};

TEST_F(ResultFilter, FlagsChooseTheRows) {
    struct Case {
        const char* name;
        void (*adjust)(kernel::KernelState&);
        std::vector<std::string> rows;
    };
    // An alias follows the type of its signal but not its flags: xAlias goes when the states go,
    // hidAlias stays although hid has no row, and auxAlias stays when aux is dropped as a
    // performance signal.
    const Case cases[] = {
        {"everything", [](kernel::KernelState&) {},
         {"Time", "x", "out", "aux", "der(x)", "p", "minusOut", "hidAlias", "xAlias", "auxAlias"}},
        {"no states", [](kernel::KernelState& s) { s.experiment.lx = 0; },
         {"Time", "out", "aux", "der(x)", "p", "minusOut", "hidAlias", "auxAlias"}},
        {"no aliases", [](kernel::KernelState& s) { s.experiment.la = 0; },
         {"Time", "x", "out", "aux", "der(x)", "p"}},
        {"only marked",
         [](kernel::KernelState& s) {
             s.experiment.lz = 0;
             // The mark keeps out in the result. The state and the parameter stay without one,
             // while aux, der(x) and the aliases disappear.
             s.signals.records[2].flags = 0x800;  // out
         },
         {"Time", "x", "out", "p"}},
        {"performance signals need lperf",
         [](kernel::KernelState& s) { s.signals.records[4].flags = 0x400; },  // aux
         {"Time", "x", "out", "der(x)", "p", "minusOut", "hidAlias", "xAlias", "auxAlias"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::KernelState& s = state();
        // The cases share one model, so settings and flags are put back afterwards; otherwise one
        // case would change the next.
        const auto saved = s.experiment;
        std::vector<int> savedFlags;
        for (const auto& r : s.signals.records) savedFlags.push_back(r.flags);
        c.adjust(s);
        matfiles::Atrajectory* traj = kernel::setupResultInfo(nullptr, nullptr, 0);
        ASSERT_NE(traj, nullptr);
        EXPECT_EQ(rowsOf(traj->names), c.rows);
        s.experiment = saved;
        for (std::size_t r = 0; r < savedFlags.size(); ++r) s.signals.records[r].flags = savedFlags[r];
    }
}

// An alias of a visible signal shares that signal's column and adds no data. Its sign is carried
// by the column number, so minusOut is -3 where out is 3.
TEST_F(ResultFilter, AliasColumnsAndSigns) {
    int columns = 0;
    const int* index = nullptr;
    matfiles::Atrajectory* traj = kernel::setupResultInfo(&columns, &index, 0);
    ASSERT_NE(traj, nullptr);
    // Rows: Time x out aux der(x) p minusOut hidAlias xAlias auxAlias.
    EXPECT_EQ(infoRow(traj->dataInfo, 2), (std::vector<int>{2, 3, 0, -1}));   // out
    EXPECT_EQ(infoRow(traj->dataInfo, 5), (std::vector<int>{1, 2, 0, 0}));    // p
    EXPECT_EQ(infoRow(traj->dataInfo, 6), (std::vector<int>{2, -3, 0, -1}));  // minusOut
    // The hidden auxiliary gets a column of its own, used only by its alias.
    EXPECT_EQ(infoRow(traj->dataInfo, 7), (std::vector<int>{2, 6, 0, -1}));
    EXPECT_EQ(infoRow(traj->dataInfo, 8), (std::vector<int>{2, 2, 0, -1}));   // xAlias
    EXPECT_EQ(infoRow(traj->dataInfo, 9), (std::vector<int>{2, 4, 0, -1}));   // auxAlias
    // Signal vector: time 0, x 1, out 2, hid 3, aux 4, der(x) 5.
    ASSERT_EQ(columns, 6);
    // Hidden signal 3 is passed over at first, so signals 4 and 5 take columns 4 and 5. It is
    // appended as column 6 for hidAlias.
    EXPECT_EQ(std::vector<int>(index, index + 6), (std::vector<int>{0, 1, 2, 4, 5, 3}));
    EXPECT_EQ(traj->data[0].ncol, 2);
    EXPECT_EQ(kernel::isHiddenSignal(state().signals, 3, 0, 0), 1);
    EXPECT_EQ(kernel::isHiddenSignal(state().signals, 4, 0, 0), 0);
    // Entry 8 is xAlias. The last argument decides here: with 1 the alias counts as hidden, with 0
    // it does not.
    EXPECT_EQ(kernel::isHiddenSignal(state().signals, 8, 0, 1), 1);  // an alias, unmarked
    EXPECT_EQ(kernel::isHiddenSignal(state().signals, 8, 0, 0), 0);
}

}  // namespace
