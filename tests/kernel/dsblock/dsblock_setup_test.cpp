/*
 * Checks the whole set-up of a model block against a small beam model that the tests can alter. A
 * test changes fields of the model, runs the set-up, then looks at the returned arrays, the
 * captured log, the kernel state and the list of questions the model was asked. The questions are
 * numbered: 1 asks for the instantiation type, 2 for the description, 3 for the declarations, and
 * 4 follows, so the recorded list shows where a refused set-up stopped. The table-driven tests
 * rebuild the fixture between rows, because kernel state and storage blocks outlast a single
 * set-up call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using testsupport::BeamModel;
using testsupport::CapturedLog;

// Opening text of a logged error. The exact comparisons below append the message and one more
// newline, so a second message would make them fail.
const std::string kErr = "\n... Error message from ?????\n";

// Keeps the output arguments of the set-up call next to the fixture. They are members of this
// class, so a TearDown and SetUp pair inside a loop leaves them at the values of the previous
// pass, and a test that reads them relies on the set-up having overwritten them.
class DsblockSetupTest : public testsupport::BeamFixture {
protected:

    // Runs the set-up for block 1 in mode -1, the mode in which signals are declared and not just
    // counted. The start time is passed as an address inside the kernel state, so the tests read
    // it back from there. The error code starts at -7, which no test expects, so a set-up that
    // left it unwritten could pass neither as success nor as error 1.
    int runSetup() {
        const int id = 1;
        const int mode = -1;
        int ierr = -7;
        kernel::dsblockSetup(&id, &mode, info, dim, &state().experiment.StartTime, &xIndex,
                             &xdIndex, &xScaleIndex, reals, ints, &gxd, &kxd, &ierr);
        return ierr;
    }

    // Copies the names in table order, so that one comparison covers the names, their order and
    // the number of records.
    std::vector<std::string> recordNames() {
        std::vector<std::string> names;
        for (const auto& r : state().signals.records) names.push_back(r.name);
        return names;
    }

    // Filled with 9, which lies outside the accepted ranges of INFO, so that an element the set-up
    // leaves alone stands out.
    int info[3] = {9, 9, 9};
    int dim[20] = {};
    std::int64_t xIndex = -1, xdIndex = -1, xScaleIndex = -1;
    double reals[8] = {};
    int ints[6] = {};
    int gxd = -1, kxd = -1;
};

TEST_F(DsblockSetupTest, BeamModelIsSetUpEndToEnd) {
    CapturedLog log;
    ASSERT_EQ(runSetup(), 0) << log.all();
    EXPECT_EQ(log.all(), "");
    // Each question is asked once, in ascending order. The failure tests compare with a shorter
    // beginning of this list.
    EXPECT_EQ(model.ioptCalls, (std::vector<int>{1, 2, 3, 4}));

    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 0);
    EXPECT_EQ(info[2], 0);
    // The kernel's own entries replace the model's build identities.
    const int expected[20] = {1, 0, 0, 0, 1, 4, 0, 0, 7, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // DIM is numbered from 1 in messages and from 0 here: expected[8] = 7 is DIM(9), the size of
    // the real work, and expected[9] = 17 is DIM(10), the size of the integer work.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(dim[i], expected[i]) << "DIM(" << i + 1 << ")";

    // Time comes first, then one state, its derivative, one auxiliary and four parameters: 1 + 1 +
    // 1 + 1 + 4 = 8 records, the bound of the category loop below.
    EXPECT_EQ(recordNames(),
              (std::vector<std::string>{"Time", "_dummy", "_derdummy", "y", "F", "E", "L", "I"}));
    EXPECT_EQ(state().signals.records[1].description, "dummy");
    EXPECT_EQ(state().signals.records[2].description, "derdummy");
    const int categories[] = {kernel::kCategoryTime,       kernel::kCategoryState,
                              kernel::kCategoryDerivative, kernel::kCategoryAuxiliary,
                              kernel::kCategoryParameter,  kernel::kCategoryParameter,
                              kernel::kCategoryParameter,  kernel::kCategoryParameter};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(state().signals.records[r].category, categories[r]) << r;

    // One dummy state starting at 1 with derivative 0 and scale 1.
    const auto x = kernel::storageDoubles(xIndex);
    const auto xd = kernel::storageDoubles(xdIndex);
    const auto xScale = kernel::storageDoubles(xScaleIndex);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(xd[0], 0.0);
    EXPECT_EQ(xScale[0], 1.0);
    EXPECT_EQ(state().diagnostics.counters.size(), 1u);

    // The views point into the blocks the model wrote.
    const auto rw = kernel::storageDoubles(state().storage.realWork);
    const auto iw = kernel::storageInts(state().storage.integerWork);
    // Sizes are asserted and not just expected, because the pointer arithmetic and indexing that
    // follow need blocks of at least this length.
    ASSERT_EQ(rw.size(), 7u);
    ASSERT_EQ(iw.size(), 17u);
    // Equal addresses show that the model was handed the block itself and not a copy. The
    // time-event view begins one element into the real block, the run-flags view four elements
    // into the integer block.
    EXPECT_EQ(model.realWork, rw.data());
    EXPECT_EQ(kernel::getTimeEventBlock(), rw.data() + 1);
    EXPECT_EQ(kernel::getTimeEventBlock()[1], 1.0);
    EXPECT_EQ(kernel::getRunFlagsBlock(), iw.data() + 4);
    EXPECT_EQ(state().views.stringParameters, nullptr);

    const auto dp = kernel::storageDoubles(state().storage.realParameters);
    ASSERT_GE(dp.size(), 4u);
    // The values stand in the order of the parameter records F, E, L, I.
    EXPECT_EQ(dp[0], 300);
    EXPECT_EQ(dp[1], 3e9);
    EXPECT_EQ(dp[2], 250);
    EXPECT_EQ(dp[3], 4e-6);

    // Initial-value rows: states, derivatives, the auxiliary and the parameters.
    int np = 0, nx = 0, ny = 0, nu = 0, nw = 0, ns = 0;
    kernel::InitialValueRow* rows = nullptr;
    // Returns the row names and fills in the counts and the rows pointer. A state counts twice,
    // since its derivative has a row too: 4 parameters + 2 * 1 state + 1 auxiliary = 7 rows. Time
    // has a record but no row, so row r belongs to record r + 1.
    const char** names = kernel::initialTableInfo(&np, &nx, &ny, &nu, &nw, &ns, &rows);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(np, 4);
    EXPECT_EQ(nx, 1);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(ny + nu + ns, 0);
    ASSERT_EQ(state().signals.initialRowCount, 7);
    const char* rowNames[] = {"_dummy", "_derdummy", "y", "F", "E", "L", "I"};
    for (int r = 0; r < 7; ++r) EXPECT_STREQ(names[r], rowNames[r]) << r;
    // The dummy state is fixed, its derivative free; the model reports neither.
    EXPECT_EQ(rows[0].category, kernel::kCategoryState);
    EXPECT_EQ(rows[0].kind, 0);
    // The row value stays 0 although the state vector starts at 1; the dummy's starting value is
    // found in x, not in this table.
    EXPECT_EQ(rows[0].value, 0.0);
    EXPECT_EQ(rows[1].category, kernel::kCategoryDerivative);
    EXPECT_EQ(rows[1].kind, 1);
    EXPECT_EQ(rows[2].value, 0.5);
    EXPECT_EQ(rows[2].kind, 1);
    EXPECT_EQ(rows[2].nominal, 2);
    const double starts[] = {300, 3e9, 250, 4e-6};
    // The parameter rows follow those of the state, the derivative and the auxiliary, hence the
    // offset 3.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rows[3 + k].value, starts[k]);
        EXPECT_EQ(rows[3 + k].kind, 0);
        EXPECT_EQ(rows[3 + k].category, kernel::kCategoryParameter);
    }

    // The description is stored and the experiment made consistent.
    const auto& stored = state().dims.definitions.description;
    // Only the first 16 of the 20 returned DIM entries are compared with the stored description.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(stored.dim[i], expected[i]) << "stored DIM(" << i + 1;
    const int expectedSig[6] = {1, 0, 0, 0, 1, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(stored.sig[i], expectedSig[i]) << "SIG(" << i + 1;
    EXPECT_EQ(stored.instantiationType, 0);
    EXPECT_EQ(stored.modelType, 0);
    EXPECT_EQ(stored.stepEvents, 0);
    EXPECT_EQ(stored.analyticJacobian, 0);
    EXPECT_EQ(state().experiment.StartTime, 0.0);
    // Same outcome as the row "neither given" in ExperimentIsMadeConsistent: increment 0 and a
    // count of 100.
    EXPECT_EQ(reals[1], 0.0);
    EXPECT_EQ(ints[5], 100);
}

TEST_F(DsblockSetupTest, ModelWithStatesOfItsOwnGetsNoDummy) {
    // The 3 given here and the INFO(1) = 1 below differ on purpose: with equal values, a set-up
    // that mixed up the two answers would still pass.
    model.instantiationType = 3;
    model.info[0] = 1;
    model.dim[11] = 1;  // DIM(12): the state is the model's own
    model.ownState = true;
    CapturedLog log;
    ASSERT_EQ(runSetup(), 0) << log.all();
    // INFO(1) of the first call is kept apart from the model form.
    EXPECT_EQ(state().dims.definitions.description.instantiationType, 3);
    EXPECT_EQ(state().dims.definitions.description.modelType, 1);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(recordNames(),
              (std::vector<std::string>{"Time", "s", "der(s)", "y", "F", "E", "L", "I"}));
    // The model's own state starts at 0 where the dummy would start at 1, so this also shows that
    // no dummy took its place.
    EXPECT_EQ(kernel::storageDoubles(xIndex)[0], 0.0);
}

TEST_F(DsblockSetupTest, IndicatorElementsNeedAnIndicatorSignal) {
    struct Case {
        const char* name;
        int sig4, dim4, expectedDim4;
        bool zRecords;
    };
    const Case cases[] = {{"no signal: no functions", 0, 5, 0, false},
                          {"one signal of two functions", 1, 2, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp for this test and will run TearDown after it, so tearing
        // down first keeps the calls paired. Changes to the model have to come after SetUp, or the
        // row would not start from a fresh model.
        TearDown();
        SetUp();
        model.sig[3] = c.sig4;
        model.dim[3] = c.dim4;
        // The real work grows with the functions that remain after DIM(4) * SIG(4): 5 * 0 = 0
        // leaves 7 elements, 2 * 1 = 2 makes 9.
        model.dim[8] = 7 + c.expectedDim4;
        CapturedLog log;
        ASSERT_EQ(runSetup(), 0) << log.all();
        EXPECT_EQ(dim[3], c.expectedDim4);
        // Searching backwards from position 0 can match only at the start of a name, so this
        // counts the names that begin with Z.
        int z = 0;
        for (const auto& r : state().signals.records)
            if (r.name.rfind("Z", 0) == 0) ++z;
        EXPECT_EQ(z, c.zRecords ? c.expectedDim4 : 0);
    }
}

TEST_F(DsblockSetupTest, EachDescriptionCheckFailsWithItsText) {
    const std::string head =
        "Error in DSblock dsblock, when calling subroutine blockB\nwith iopt=2: ";
    struct Case {
        const char* name;
        std::function<void(BeamModel&)> change;
        std::string text;
    };
    // Texts are compared whole, including the leading blank of the INFO(3) one. The totals in the
    // two storage rows agree with 3 * DIM(1) + DIM(9) + 5 elements: 3 * 2147483647 + 7 + 5 =
    // 6442450953 and 3 * 1 + 100000000 + 5 = 100000008.
    const std::vector<Case> cases = {
        {"INFO(1) = 4", [](BeamModel& m) { m.info[0] = 4; },
         head + "Argument INFO(1) (= 4) has to be\nin the range 0 <= INFO(1) <= 3.\n"},
        {"INFO(1) = -1", [](BeamModel& m) { m.info[0] = -1; },
         head + "Argument INFO(1) (= -1) has to be\nin the range 0 <= INFO(1) <= 3.\n"},
        {"INFO(2) = 2", [](BeamModel& m) { m.info[1] = 2; },
         head + "Argument INFO(2) (= 2) has to be 0 or 1.\n"},
        {"INFO(3) = -1", [](BeamModel& m) { m.info[2] = -1; },
         " " + head + "Argument INFO(3) (= -1) has to be 0 or 1.\n"},
        {"SIG(3) = -1", [](BeamModel& m) { m.sig[2] = -1; },
         head + "Argument SIG(3) = -1.\nMust be greater than or equal to zero.\n"},
        {"first negative SIG wins",
         [](BeamModel& m) {
             // SIG(8) is set first, yet the lower number, SIG(7), has to be the one reported.
             m.sig[7] = -3;
             m.sig[6] = -2;
         },
         head + "Argument SIG(7) = -2.\nMust be greater than or equal to zero.\n"},
        {"DIM(20) = -4", [](BeamModel& m) { m.dim[19] = -4; },
         head + "Argument DIM(20) = -4.\nMust be greater than or equal to zero.\n"},
        // DIM(4) is multiplied by SIG(4) before the check.
        {"DIM(4) = -2 with SIG(4) = 1",
         [](BeamModel& m) {
             m.sig[3] = 1;
             m.dim[3] = -2;
         },
         head + "Argument DIM(4) = -2.\nMust be greater than or equal to zero.\n"},
        {"DIM(4) * SIG(4) beyond an int",
         [](BeamModel& m) {
             // 3 * 1000000000 = 3000000000 does not fit an int, so the product has to be formed in
             // a wider type for the text to show its true value.
             m.sig[3] = 3;
             m.dim[3] = 1000000000;
         },
         head + "3000000000 indicator functions (DIM(4) * SIG(4)) are more than 2147483647.\n"},
        {"negative SIG(4) is named before DIM(4)",
         [](BeamModel& m) {
             // Two negative factors give the positive product 3000000000, so this text appears
             // only if the sign of SIG(4) is judged before the product is.
             m.sig[3] = -3;
             m.dim[3] = -1000000000;
         },
         head + "Argument SIG(4) = -3.\nMust be greater than or equal to zero.\n"},
        {"HDAE split",
         [](BeamModel& m) {
             // DIM(12) + DIM(13) is 2 + 0 here, while DIM(1) is 1.
             m.info[0] = 2;
             m.dim[11] = 2;
         },
         head + "Arguments DIM(1) (=1), DIM(12) (=2)\nand DIM(13) (=0) are not compatible to "
                "each other\n(if DIM(14)=0 and DIM(15)=0, DIM(12)+DIM(13) = DIM(1) required).\n"},
        {"HDAE split beyond an int",
         [](BeamModel& m) {
             // The sum 4294967294 does not fit an int; the split has to be refused without
             // overflow, with both numbers printed as given.
             m.info[0] = 2;
             m.dim[11] = INT_MAX;
             m.dim[12] = INT_MAX;
         },
         head + "Arguments DIM(1) (=1), DIM(12) (=2147483647)\nand DIM(13) (=2147483647) are not "
                "compatible to each other\n(if DIM(14)=0 and DIM(15)=0, DIM(12)+DIM(13) = DIM(1) "
                "required).\n"},
        // The storage bound is checked before anything is allocated.
        {"DIM(1) beyond the storage bound", [](BeamModel& m) { m.dim[0] = INT_MAX; },
         head + "the model would take 6442450953 storage elements, more than 100000000.\n"},
        {"DIM(9) beyond the storage bound", [](BeamModel& m) { m.dim[8] = 100000000; },
         head + "the model would take 100000008 storage elements, more than 100000000.\n"},
        {"INFO before SIG",
         [](BeamModel& m) {
             // Both values are wrong, but only the INFO text may appear, since the checks end at
             // the first finding.
             m.info[1] = 2;
             m.sig[0] = -1;
         },
         head + "Argument INFO(2) (= 2) has to be 0 or 1.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.change(model);
        CapturedLog log;
        EXPECT_EQ(runSetup(), 1);
        EXPECT_EQ(log.all(), kErr + c.text + "\n");
        // Nothing is allocated or declared after a refused description.
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
        EXPECT_EQ(model.ioptCalls, (std::vector<int>{1, 2}));
    }
}

// Descriptions within the element bound whose tables would still take
// gigabytes, and unnamed states beyond the announced ones, are refused before
// anything is allocated or declared.
TEST_F(DsblockSetupTest, StorageOfTheTablesTogetherIsBounded) {
    const std::string bytes = "bytes of storage, more than 1073741824 (1 GiB).\n";
    const std::string elements = "storage elements, more than 100000000.\n";
    struct Case {
        const char* name;
        std::function<void(BeamModel&)> change;
        // Refers to one of the two strings declared above, which outlive the table.
        const std::string& text;
    };
    // The alias row lands exactly on the element limit: the beam's 3 + 7 + 5 elements plus one per
    // alias, 99999985, make 100000000, which is not more than the limit. Only the byte limit can
    // refuse it, as 99999985 * 96 bytes is about 9.6e9. In the next row 3 * 30000000 + 12 =
    // 90000012 elements also pass, and 90000000 doubles take just 720 MB, so the byte total has to
    // include the tables as well.
    const Case cases[] = {
        {"SIG(8) aliases of 96-byte records", [](BeamModel& m) { m.sig[7] = 99999985; }, bytes},
        {"DIM(1) = SIG(1) = 3e7",
         [](BeamModel& m) {
             m.dim[0] = 30000000;
             m.sig[0] = 30000000;
         },
         bytes},
        {"DIM(13) = 2^27 unnamed states", [](BeamModel& m) { m.dim[12] = 1 << 27; }, elements},
        {"DIM(13) = INT_MAX unnamed states", [](BeamModel& m) { m.dim[12] = INT_MAX; }, elements},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.change(model);
        CapturedLog log;
        // The refusal has to come from arithmetic on the announced counts. Building tables of this
        // size first would show in the elapsed time.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runSetup(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        const std::string text = log.all();
        // Only the opening and the unit with its limit are matched; the totals in between are left
        // open.
        EXPECT_NE(text.find("Error in DSblock dsblock, when calling subroutine blockB\nwith iopt=2: the model "
                            "would take "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
        EXPECT_EQ(model.ioptCalls, (std::vector<int>{1, 2}));
    }
    // A model of a few million elements is still set up.
    TearDown();
    SetUp();
    model.sig[4] = 1;
    // 3 + 2000000 + 5 = 2000008 elements, about 16 MB as doubles, stay below both limits.
    model.dim[8] = 2000000;
    CapturedLog log;
    EXPECT_EQ(runSetup(), 0) << log.all();
}

TEST_F(DsblockSetupTest, SignalCountsBeyondAnIntAreRefused) {
    model.sig[4] = INT_MAX;  // SIG(5) auxiliaries, with SIG(1) = DIM(1) = 1
    CapturedLog log;
    EXPECT_EQ(runSetup(), 1);
    // 2147483647 auxiliaries + 1 state + 1 derivative = 2147483649 signals, more than an int can
    // hold, while the elements are just 1 + 1 + 1 = 3. This is the sole message, so the count is
    // judged ahead of the storage limits.
    EXPECT_EQ(log.all(), kErr +
                             "DSblock signal definitions: 2147483649 signals and 3 elements "
                             "announced; at most 2147483646 of each.\n\n");
    EXPECT_EQ(model.ioptCalls, (std::vector<int>{1, 2}));
}

TEST_F(DsblockSetupTest, StatesOfTheSecondPartAreDeclaredWithEmptyNames) {
    model.dim[12] = 1;  // DIM(13): the one state carries no name
    {
        CapturedLog log;
        ASSERT_EQ(runSetup(), 0) << log.all();
        ASSERT_NE(kernel::stateName(0), nullptr);
        EXPECT_STREQ(kernel::stateName(0), "");
    }
    // One state too many: the refusal names the unnamed state as empty.
    TearDown();
    SetUp();
    model.dim[12] = 1;
    // The model's own state takes the single X place first, so the unnamed one after it is
    // refused. Its empty name leaves two blanks in a row in the text.
    model.ownState = true;
    CapturedLog log;
    EXPECT_EQ(runSetup(), 1);
    EXPECT_EQ(log.all(), kErr +
                             "Error in DSblock utility subroutine BLO3Sx/BLO3Tx:\nDefinition of "
                             "X-signal  is rejected, since all\nrequired 1 signals are already "
                             "defined.\nYou have to modify your blockB subroutine "
                             "correspondingly.\n\n");
}

TEST_F(DsblockSetupTest, WrongBlockNumberEndsBeforeTheModelIsAsked) {
    CapturedLog log;
    const int id = 3, mode = -1;
    // Starts at 0, so the expected 1 must have been written by the refused call.
    int ierr = 0;
    kernel::dsblockSetup(&id, &mode, info, dim, &state().experiment.StartTime, &xIndex, &xdIndex,
                         &xScaleIndex, reals, ints, &gxd, &kxd, &ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_NE(log.all().find("IDBLO (= 3)"), std::string::npos) << log.all();
    EXPECT_TRUE(model.ioptCalls.empty());
}

TEST_F(DsblockSetupTest, InstantiationTypeAsksOnlyTheFirstQuestion) {
    model.instantiationType = 2;
    // Plays the part of an index left from an earlier run. The query has to reset it to 0, the
    // value that the allocation test below treats as no block.
    state().storage.realWork = 77;
    const int id = 1;
    int ierr = -1;
    kernel::dsblockInstantiationType(&id, info, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(state().storage.realWork, 0);
    EXPECT_EQ(model.ioptCalls, (std::vector<int>{1}));
}

TEST_F(DsblockSetupTest, ModelWithoutDescriptionRoutineIsRefused) {
    state().entry.table.blockB = nullptr;
    CapturedLog log;
    EXPECT_EQ(runSetup(), 1);
    EXPECT_EQ(log.all(), kErr + "The model has no DSblock description routine.\n\n");
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
}

TEST_F(DsblockSetupTest, FailedDeclarationEndsWithoutTrustingTheParts) {
    // Question 3 is asked and fails, so question 4 is not reached, no view is built from the work
    // parts and no initial rows appear.
    model.failDeclaration = true;
    CapturedLog log;
    EXPECT_EQ(runSetup(), 1);
    EXPECT_EQ(model.ioptCalls, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(kernel::getTimeEventBlock(), nullptr);
    EXPECT_EQ(state().signals.initialRowCount, 0);
}

TEST_F(DsblockSetupTest, PartsBeyondTheRealWorkAreRefused) {
    // In the unaltered beam the time-event block starts at element 1, and 1 + 5 = 6 fits into 7.
    model.parts[2] = 3;  // 3 + 5 > DIM(9) = 7
    CapturedLog log;
    EXPECT_EQ(runSetup(), 1);
    EXPECT_NE(log.all().find("The model's work parts (0, 0, 3, 0) and its time-event block do "
                             "not fit its real work block of 7 elements.\n"),
              std::string::npos)
        << log.all();
    EXPECT_EQ(kernel::getTimeEventBlock(), nullptr);
}

TEST_F(DsblockSetupTest, ExperimentIsMadeConsistent) {
    struct Case {
        const char* name;
        double t0, tEnd, increment;
        int n;
        double expectedEnd, expectedIncrement;
        int expectedN;
    };
    // A count n gives intervals of (tEnd - t0) / n, here 10 / 10 = 1. A smaller increment wins and
    // sets the count, 10 / 0.3 = 33.3 cut to 33; a larger one, 2, is replaced by 1. If just one of
    // the two is given, it is kept and the other stays 0. An end before the start is raised to the
    // start, 2 becoming 5. In the last row the quotient overflows a double, so it has to be capped
    // before it becomes an int.
    const Case cases[] = {
        {"neither given", 0, 0, 0, 0, 0, 0, 100},
        {"increment alone", 0, 10, 0.5, 0, 10, 0.5, 0},
        {"increment below the interval", 0, 10, 0.3, 10, 10, 0.3, 33},
        {"increment above the interval", 0, 10, 2, 10, 10, 1, 10},
        {"count alone", 0, 10, 0, 50, 10, 0, 50},
        {"end before start", 5, 2, 1, 4, 5, 1, 4},
        {"tiny increment caps the count", 0, 1e300, 1e-300, 3, 1e300, 1e-300, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        model.startTimeAtDeclaration = c.t0;
        model.modelReals[0] = c.tEnd;
        model.modelReals[1] = c.increment;
        model.nInterval = c.n;
        CapturedLog log;
        ASSERT_EQ(runSetup(), 0) << log.all();
        EXPECT_EQ(state().experiment.StartTime, c.t0);
        EXPECT_EQ(reals[0], c.expectedEnd);
        EXPECT_EQ(reals[1], c.expectedIncrement);
        EXPECT_EQ(ints[5], c.expectedN);
    }
}

// Every storage block of the set-up failing in turn: the set-up ends with an
// error, writes through no missing block, and every live block is named by an
// index so that the run's release frees exactly what was allocated.
TEST_F(DsblockSetupTest, AllocationFailureAtEachStepEndsTheSetUp) {
    for (const bool withString : {false, true}) {
        SCOPED_TRACE(withString ? "with a string parameter" : "beam");
        // Each failing pass stands for one allocation of the set-up, so an added or dropped
        // allocation changes the total compared at the end.
        int failures = 0;
        // Twenty is just a ceiling. The loop ends at the first pass that succeeds, and the string
        // check after it looks at the state of that pass.
        for (int succeed = 0; succeed < 20; ++succeed) {
            SCOPED_TRACE(succeed);
            TearDown();
            SetUp();
            model.stringParameter = withString;
            CapturedLog log;
            // Lets the given number of allocations through and fails the next one. It is cleared
            // right after the call so that no later allocation is hit.
            kernel::injectStorageFailure(succeed, 1);
            const int ierr = runSetup();
            kernel::clearStorageFailure();
            if (ierr == 0) break;
            ++failures;
            EXPECT_EQ(ierr, 1);
            // The set-up's own blocks come first; the parameter vectors report on
            // the error stream.
            if (succeed < 5) {
                const char* blocks[] = {"states (1", "state derivatives (1", "state scales (1",
                                        "real work (7", "integer work (17"};
                EXPECT_EQ(log.all(), kErr + "Not enough storage for the model's " +
                                         blocks[succeed] + " elements).\n\n");
            }

            const auto& st = state().storage;
            std::vector<std::pair<std::int64_t, int>> named = {
                {xIndex, kernel::kStorageDouble},
                {xdIndex, kernel::kStorageDouble},
                {xScaleIndex, kernel::kStorageDouble},
                {st.realWork, kernel::kStorageDouble},
                {st.integerWork, kernel::kStorageInteger},
                {st.stringParameters, kernel::kStorageString},
                {st.realParameters, kernel::kStorageDouble},
                {st.integerParameters, kernel::kStorageInteger},
                {st.logicalParameters, kernel::kStorageInteger}};
            // An index of 0 or the no-vector mark names no block. Equality with the block count
            // rules out both an orphaned block and a stale index: xIndex, xdIndex and xScaleIndex
            // keep their values across SetUp, so the set-up has to reset them even when its first
            // allocation fails.
            std::size_t live = 0;
            for (const auto& [index, type] : named)
                if (index != 0 && index != kernel::kNoParameterVector) ++live;
            EXPECT_EQ(kernel::storageBlockCount(), live);
            for (const auto& [index, type] : named) {
                if (index == 0 || index == kernel::kNoParameterVector) continue;
                const int one = 1;
                kernel::releaseStorage(&index, &one, &one, &type);
            }
            EXPECT_EQ(kernel::storageBlockCount(), 0u);
        }
        // x, xd, xScale, real work, integer work, the string parameters and the
        // real parameter vector.
        EXPECT_EQ(failures, withString ? 7 : 6);
        if (withString) {
            ASSERT_NE(state().views.stringParameters, nullptr);
            EXPECT_STREQ(state().views.stringParameters[0], "beam.txt");
            EXPECT_EQ(dim[13], 1);
        }
    }
}

}  // namespace
