/*
 * Exercises the interface through which a model announces and defines its signals. A test
 * announces signal and element counts per category, issues scalar, array or alias definitions that
 * append records to the kernel's signal table, and then asks for a completeness check. The counts
 * and an error flag live in the kernel state between these calls, so order matters: initialisation
 * comes first, and once a definition has failed, later ones are skipped until the next
 * initialisation. Unresolved alias targets and misplaced constant marks only warn and leave the
 * flag at 0.
 */
#include "kernel/dsblock/dsblock_signals.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/storage/signal_table.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Builds the full log text of one report, so an exact comparison also rules out a second message.
std::string error(const std::string& body) {
    return "\n... Error message from ?????\n" + body + "\n";
}

constexpr const char* kModify = "You have to modify your blockB subroutine correspondingly.\n";

// Lengths travel beside the character pointers and leave out the terminating null.
int len(const char* s) { return static_cast<int>(std::strlen(s)); }

// Signals and elements announced per category X, U, Y, Z, W, D, A.
struct Announced {
    // An array of three elements counts 1 here and 3 in the member below. Categories a test does
    // not set stay 0 because of the braces.
    std::array<int, 7> signals{};
    std::array<int, 7> elements{};
};

class SignalDefinitionsTest : public testsupport::FreshKernelState {
protected:
    // Ends the definitions before the base class takes down the kernel state that holds them. A
    // test that has already released gets a second release here, so releasing has to bear
    // repetition.
    void TearDown() override {
        kernel::blo3SignalsRelease();
        FreshKernelState::TearDown();
    }
    // Mode -1 declares records, 0 only counts and 1 is refused. The result starts at 9, so one
    // left unwritten is neither success nor error 1.
    static int init(const Announced& a, int mode = -1) {
        int ierr = 9;
        kernel::blo3SignalsInit(a.signals.data(), a.elements.data(), &mode, &ierr);
        return ierr;
    }
    static int check() {
        int ierr = 9;
        kernel::blo3SignalsCheck(&ierr);
        return ierr;
    }
    // Scalar (ndim < 0) or array definition through the master.
    static void define(int selector, const char* name, std::vector<int> dims = {}, int ndim = -2) {
        kernel::SignalArgs a;
        a.name = name;
        a.description = "d";
        a.nameLength = len(name);
        a.descriptionLength = 1;
        // The default -2 means "use the number of dims". Other values, such as the wrong -1 and 7
        // of the failure table, reach the kernel unchanged.
        if (ndim == -2) ndim = static_cast<int>(dims.size());
        a.ndim = &ndim;
        a.dims = dims.data();
        kernel::blo3Signals(selector, a);
    }
    const kernel::SignalGroup& table() { return state().signals; }
    int errorFlag() { return state().dims.definitions.signalDefinitions.errorFlag; }
};

TEST_F(SignalDefinitionsTest, EveryCategoryAndFormReachesTheSignalTable) {
    Announced an;
    // Ten signals with 20 elements, which together with Time make the 21 rows expected below. Y,
    // for example, has the 2 signals y1 and ya with 1 + 3 = 4 elements.
    an.signals = {1, 1, 2, 1, 1, 1, 3};
    an.elements = {1, 1, 4, 2, 6, 1, 5};
    ASSERT_EQ(init(an), 0);

    // The closing integers are the lengths of the name and the description, here 1 and 5.
    kernel::BLO3SX("x", "state", 1, 5);
    kernel::BLO3SU("u", "input", 1, 5);
    kernel::BLO3SY("y1", "output", 2, 6);
    const double c = 2.5;
    // Marks the definition just made, y1, so it has to stand directly after it; ya stays unmarked.
    kernel::blo3co(&c);
    define(kernel::kSelectBLO3TY, "ya", {3});
    const int ndimZ = 1, dimsZ[] = {2};
    kernel::BLO3TZ("Z", "Indicator signals", &ndimZ, dimsZ, 1, 17);
    // The first subscript runs fastest: w(1,1), w(2,1), w(1,2) and so on, 2 * 3 = 6 records.
    define(kernel::kSelectBLO3TW, "w", {2, 3});
    const int flags = 0x800;
    // Applies to the signal defined last, with all six of its elements. The derivative that
    // follows carries no flags.
    kernel::blo3SetSignalFlags(&flags);
    kernel::BLO3SD("der(x)", "derivative", 6, 10);
    const int type1 = 1, index1 = 1, minus = -1, plus = 1;
    // Type 1 and the 1-based index 1 are stored as slot 0 and index 0, the minus as sign -1.
    kernel::BLO3SA("ax", "alias of x", &type1, &index1, &minus, 2, 10);
    // The target is found by name: y1 is the first element of Y, the third category, hence slot 2
    // and index 0.
    kernel::BLO3SN("ay", "alias of y1", "y1", &plus, 2, 11, 2);
    const int ndimA = 1, dimsA[] = {3}, type5 = 5, offset1 = 1;
    // The array form takes a 0-based offset: 1 into w covers the indices 1 to 3, that is w(2,1),
    // w(1,2) and w(2,2).
    kernel::BLO3TA("aw", "alias of w", &ndimA, dimsA, &type5, &offset1, &plus, 2, 10);

    EXPECT_EQ(check(), 0);
    struct Row {
        const char* name;
        int category;  // stored code; 7 alias
        int index;     // signal-vector position
        int targetSlot, targetIndex, sign;
        int constant, flags;
    };
    const Row rows[] = {
        {"Time", 0, 0, -1, -1, 0, 0, 0},
        {"x", 2, 1, -1, -1, 0, 0, 0},
        {"u", 5, 2, -1, -1, 0, 0, 0},
        {"y1", 4, 3, -1, -1, 0, 1, 0},
        {"ya(1)", 4, 4, -1, -1, 0, 0, 0},
        {"ya(2)", 4, 5, -1, -1, 0, 0, 0},
        {"ya(3)", 4, 6, -1, -1, 0, 0, 0},
        {"Z(1)", 0, 7, -1, -1, 0, 0, 0},
        {"Z(2)", 0, 8, -1, -1, 0, 0, 0},
        {"w(1,1)", 6, 9, -1, -1, 0, 0, 0x800},
        {"w(2,1)", 6, 10, -1, -1, 0, 0, 0x800},
        {"w(1,2)", 6, 11, -1, -1, 0, 0, 0x800},
        {"w(2,2)", 6, 12, -1, -1, 0, 0, 0x800},
        {"w(1,3)", 6, 13, -1, -1, 0, 0, 0x800},
        {"w(2,3)", 6, 14, -1, -1, 0, 0, 0x800},
        {"der(x)", 3, 15, -1, -1, 0, 0, 0},
        {"ax", 7, 0, 0, 0, -1, 0, 0},
        {"ay", 7, 0, 2, 0, 1, 0, 0},
        {"aw(1)", 7, 0, 4, 1, 1, 0, 0},
        {"aw(2)", 7, 0, 4, 2, 1, 0, 0},
        {"aw(3)", 7, 0, 4, 3, 1, 0, 0},
    };
    const kernel::SignalGroup& t = table();
    ASSERT_EQ(t.nextRecord, static_cast<int>(std::size(rows)));
    for (int r = 0; r < t.nextRecord; ++r) {
        const Row& e = rows[r];
        const kernel::SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(rec.name, e.name);
        EXPECT_EQ(rec.category, e.category);
        EXPECT_EQ(rec.flags, e.flags);
        // An alias has no position of its own in the signal vector, so the 0 in its index column
        // is not compared. Other records get consecutive positions in order of definition, across
        // categories.
        if (e.category == 7) {
            EXPECT_EQ(rec.targetSlot, e.targetSlot);
            EXPECT_EQ(rec.targetIndex, e.targetIndex);
            EXPECT_EQ(rec.sign, e.sign);
        } else {
            EXPECT_EQ(rec.index, e.index);
            EXPECT_EQ(rec.constantMark, e.constant);
        }
    }
    EXPECT_EQ(t.records[1].description, "state");
    const auto& defs = state().dims.definitions.signalDefinitions;
    EXPECT_EQ(std::vector<int>(defs.signalsDefined, defs.signalsDefined + 7),
              (std::vector<int>{1, 1, 2, 1, 1, 1, 3}));
    EXPECT_EQ(std::vector<int>(defs.elementsDefined, defs.elementsDefined + 7),
              (std::vector<int>{1, 1, 4, 2, 6, 1, 5}));
}

TEST_F(SignalDefinitionsTest, ArrayWithNoDimensionsIsOneElement) {
    Announced an;
    an.signals[0] = 2;
    an.elements[0] = 2;
    an.signals[6] = 1;
    an.elements[6] = 1;
    ASSERT_EQ(init(an), 0);
    // NDIM 0 through the array entry gives one element, whose name carries no subscript.
    define(kernel::kSelectBLO3TX, "x", {}, 0);
    kernel::BLO3SX("x2", "", 2, 0);
    // A scalar array alias takes its 0-based offset: offset 1 is the second state.
    const int ndim = 0, type1 = 1, offset = 1, plus = 1;
    kernel::BLO3TA("a", "", &ndim, nullptr, &type1, &offset, &plus, 1, 0);
    EXPECT_EQ(check(), 0);
    ASSERT_EQ(table().nextRecord, 4);
    EXPECT_EQ(table().records[1].name, "x");
    // Positions count Time as 0, so x2 is 2 here, while the target index counts from 0 within the
    // category, so the same x2 is 1 there.
    EXPECT_EQ(table().records[2].index, 2);
    EXPECT_EQ(table().records[3].targetSlot, 0);
    EXPECT_EQ(table().records[3].targetIndex, 1);
}

TEST_F(SignalDefinitionsTest, ScalarArrayAliasAtTheLargestOffsetIsOutOfRange) {
    Announced an;
    an.signals[0] = 1;
    an.elements[0] = 1;
    an.signals[6] = 1;
    an.elements[6] = 1;
    ASSERT_EQ(init(an), 0);
    kernel::BLO3SX("x", "", 1, 0);
    // The 0-based offset INT_MAX names no element; it must not wrap to a valid one.
    const int ndim = 0, type1 = 1, offset = INT_MAX, plus = 1;
    testsupport::CapturedLog log;
    kernel::BLO3TA("a", "", &ndim, nullptr, &type1, &offset, &plus, 1, 0);
    // Turning INT_MAX into a 1-based index by adding 1 would overflow an int. The alias is still
    // recorded, after Time and x, but with target slot -1.
    ASSERT_EQ(table().nextRecord, 3);
    EXPECT_EQ(table().records[2].targetSlot, -1);
    EXPECT_NE(log.all().find("Index (= 2147483647) of alias signal \"a\" is not in\nrange 1..1"),
              std::string::npos)
        << log.all();
}

TEST_F(SignalDefinitionsTest, ScalarAliasIndexIsOneBasedWhateverElseTheRecordHolds) {
    Announced an;
    an.signals[0] = 2;
    an.elements[0] = 2;
    an.signals[6] = 1;
    an.elements[6] = 1;
    ASSERT_EQ(init(an), 0);
    kernel::BLO3SX("x1", "", 2, 0);
    kernel::BLO3SX("x2", "", 2, 0);
    // One argument record reused for every entry: its NDIM member stays filled.
    kernel::SignalArgs a;
    const int ndim = 0, type1 = 1, index1 = 1, plus = 1;
    a.name = "a";
    a.nameLength = 1;
    a.ndim = &ndim;
    a.targetType = &type1;
    // With two states both readings of index 1 are valid: 1-based it means x1, 0-based it would
    // mean x2. The result therefore tells them apart.
    a.targetIndex = &index1;
    a.sign = &plus;
    kernel::blo3Signals(kernel::kSelectBLO3SA, a);
    EXPECT_EQ(check(), 0);
    ASSERT_EQ(table().nextRecord, 4);
    EXPECT_EQ(table().records[3].targetSlot, 0);
    EXPECT_EQ(table().records[3].targetIndex, 0);  // x1
}

TEST_F(SignalDefinitionsTest, FirstFailedDefinitionIsReportedAndBlocksTheRest) {
    struct Case {
        const char* what;
        int selector;
        std::vector<int> dims;
        int ndim;
        std::string message;
    };
    const Case cases[] = {
        {"ndim 7", kernel::kSelectBLO3TX, {1, 1, 1, 1, 1, 1, 1}, 7,
         "Error in DSblock utility subroutine BLO3Tx:\nArgument NDIM (= 7) of X-signal bad is "
         "wrong.\nMust be in the range 1 <= NDIM <= 6.\n" + std::string(kModify)},
        {"ndim -1", kernel::kSelectBLO3TY, {}, -1,
         "Error in DSblock utility subroutine BLO3Tx:\nArgument NDIM (= -1) of Y-signal bad is "
         "wrong.\nMust be in the range 1 <= NDIM <= 6.\n" + std::string(kModify)},
        {"dimension 0", kernel::kSelectBLO3TW, {2, 0}, 2,
         "Error in DSblock utility subroutine BLO3Tx:\nArgument DIM(2) = 0 of W-signal bad is "
         "wrong.\nMust be greater than zero.\n" + std::string(kModify)},
        {"one X too many", 2, {}, 0,
         "Error in DSblock utility subroutine BLO3Sx/BLO3Tx:\nDefinition of X-signal bad is "
         "rejected, since all\nrequired 1 signals are already defined.\n" + std::string(kModify)},
        {"2x2 into 3 outputs", kernel::kSelectBLO3TY, {2, 2}, 2,
         "Error in DSblock utility subroutine BLO3Sx:\nDefinition of signal \"bad\" is rejected "
         "since for this signal\ncategory already 0 elements defined, which is the maximum.\n" +
             std::string(kModify)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Announced an;
        // X, Y and W have room for one signal each, and Y for 3 elements. A 2 x 2 array would be
        // the first Y signal but needs 4 elements, so it meets the element limit and not the
        // signal limit.
        an.signals = {1, 0, 1, 0, 1, 0, 0};
        an.elements = {1, 0, 3, 0, 2, 0, 0};
        ASSERT_EQ(init(an), 0);
        // Uses up the one announced X, so that the definition under test is the second. It comes
        // before the record count is taken.
        if (std::string(c.what) == "one X too many") kernel::BLO3SX("x", "", 1, 0);
        const int before = table().nextRecord;
        CapturedLog log;
        define(c.selector, "bad", c.dims, c.ndim);
        EXPECT_EQ(log.all(), error(c.message));
        EXPECT_EQ(table().nextRecord, before);
        EXPECT_EQ(errorFlag(), 1);
        // Later definitions, even correct ones, are skipped without a message.
        log.entries.clear();
        // Correct by itself, as one W signal is announced and none is defined; only the error flag
        // can keep it out.
        kernel::BLO3SW("w", "", 1, 0);
        EXPECT_EQ(table().nextRecord, before);
        // The check fails on the flag alone and adds no message, since the cause has been reported
        // already.
        EXPECT_EQ(check(), 1);
        EXPECT_TRUE(log.entries.empty());
        kernel::blo3SignalsRelease();
    }
}

TEST_F(SignalDefinitionsTest, CompletenessCheckNamesTheFirstShortCategory) {
    Announced an;
    // At the first check W, D and A are short as well, but only Y, the first short one in category
    // order, is named.
    an.signals = {1, 0, 2, 0, 1, 1, 2};
    an.elements = {1, 0, 3, 0, 1, 1, 2};
    ASSERT_EQ(init(an), 0);
    kernel::BLO3SX("x", "", 1, 0);
    kernel::BLO3SY("y", "", 1, 0);
    {
        CapturedLog log;
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(log.all(), error("Error in DSblock, after subroutine blockB has been called\n"
                                   "with iopt=2: Not enough Y-signals defined\n(number of defined "
                                   "signals : 1,\n number of required signals: 2)\n"));
    }
    // A failed check does not block further definitions: y2 is accepted, and the next check moves
    // on from signals, now 2 of 2, to elements, 2 of 3.
    kernel::BLO3SY("y2", "", 2, 0);
    {
        CapturedLog log;
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(log.all(),
                  error("Error in DSblock, after subroutine blockB has been called\nwith iopt=2: "
                        "Not enough Y-signal elements defined\n(number of defined signal elements "
                        ": 2,\n number of required signal elements: 3)\n"));
    }
    define(kernel::kSelectBLO3TY, "y3", {1});  // a third signal: too many signals
    EXPECT_EQ(errorFlag(), 1);

    // Derivatives and aliases that were announced but not defined pass the check.
    ASSERT_EQ(init(an), 0);
    // The repeated initialisation has cleared the flag raised by y3, or these definitions would be
    // skipped. Y is complete with y and ya: 2 signals and 1 + 2 = 3 elements.
    kernel::BLO3SX("x", "", 1, 0);
    kernel::BLO3SY("y", "", 1, 0);
    define(kernel::kSelectBLO3TY, "ya", {2});
    kernel::BLO3SW("w", "", 1, 0);
    CapturedLog log;
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(SignalDefinitionsTest, CountOnlyModeDeclaresNothing) {
    Announced an;
    an.signals = {1, 0, 1, 0, 0, 0, 0};
    an.elements = {1, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(init(an), 0);
    // Initialisation alone already fills the table, so finding it empty after the second one shows
    // a real change.
    ASSERT_FALSE(table().records.empty());
    // Counting afresh drops the table of the earlier initialisation.
    ASSERT_EQ(init(an, 0), 0);
    EXPECT_TRUE(table().records.empty());
    CapturedLog log;
    kernel::BLO3SX("x", "", 1, 0);
    const double v = 1;
    kernel::blo3co(&v);  // after a state it would warn in the declaring mode
    kernel::BLO3SY("y", "", 1, 0);
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(table().records.empty());
    // Two releases in a row, with a third in TearDown, have to go through even though no table
    // exists.
    kernel::blo3SignalsRelease();
    kernel::blo3SignalsRelease();
}

TEST_F(SignalDefinitionsTest, DescriptionStorageModeIsRefused) {
    Announced an;
    an.signals[0] = 1;
    an.elements[0] = 1;
    CapturedLog log;
    EXPECT_EQ(init(an, 1), 1);
    EXPECT_EQ(log.all(), error("DSblock signal definitions: mode 1 is not supported (0 or -1 "
                               "required).\n"));
    log.entries.clear();
    // The refused initialisation blocks definitions just as a failed definition does: x is skipped
    // without a message and the check returns 1.
    kernel::BLO3SX("x", "", 1, 0);
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(SignalDefinitionsTest, ConstantMarkOnlyForInputsOutputsAndAuxiliaries) {
    Announced an;
    an.signals = {1, 0, 1, 0, 0, 0, 0};
    an.elements = {1, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(init(an), 0);
    CapturedLog log;
    const double v = 3;
    kernel::BLO3SX("x", "", 1, 0);
    kernel::blo3co(&v);
    EXPECT_EQ(log.entries.size(), 3u);  // one warning
    EXPECT_EQ(table().records[1].constantMark, 0);
    kernel::BLO3SY("y", "", 1, 0);
    kernel::blo3co(&v);
    EXPECT_EQ(table().records[2].constantMark, 1);
    // The misplaced mark was dropped with a warning, which does not count as an error, so the
    // output after it could still be defined and marked.
    EXPECT_EQ(errorFlag(), 0);
}

TEST_F(SignalDefinitionsTest, AliasTargetProblemsOnlyWarn) {
    Announced an;
    an.signals = {1, 0, 0, 0, 0, 0, 2};
    an.elements = {1, 0, 0, 0, 0, 0, 2};
    ASSERT_EQ(init(an), 0);
    kernel::BLO3SX("x", "", 1, 0);
    CapturedLog log;
    const int type9 = 9, index1 = 1, plus = 1;
    // Type 9 matches none of the seven categories, and no signal is called nosuch. Both aliases
    // are recorded all the same, with target slot -1.
    kernel::BLO3SA("a1", "", &type9, &index1, &plus, 2, 0);
    kernel::BLO3SN("a2", "", "nosuch", &plus, 2, 0, 6);
    EXPECT_EQ(log.entries.size(), 6u);  // two warnings
    EXPECT_EQ(log.entries[0].first, 1);
    // A warning takes three log entries, so entry 3 opens the second one.
    EXPECT_EQ(log.entries[3].first, 1);
    EXPECT_EQ(errorFlag(), 0);
    EXPECT_EQ(check(), 0);
    ASSERT_EQ(table().nextRecord, 4);
    EXPECT_EQ(table().records[2].targetSlot, -1);
    EXPECT_EQ(table().records[3].targetSlot, -1);
}

}  // namespace
