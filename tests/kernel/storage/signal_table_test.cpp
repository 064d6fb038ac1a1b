/*
 * Exercises the signal table: declaration calls append records, and lookups turn a name into a
 * slot, an element and a sign. The order of calls matters: setParameterCounts and
 * createSignalTable fix the capacity, declarations then fill it, and allocateInitialTable comes
 * before initialTableInfo is read. The flag and constant calls act on whatever was declared last,
 * so their result depends on the preceding declaration. The table lives in the kernel state that
 * the fixture provides, and problems are reported through ierr and the captured log, whose texts
 * are compared word for word.
 */
#include "kernel/storage/signal_table.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Where the tests check both, a warning goes with ierr 0 and the declaration stands, while an
// error goes with ierr 1.
const std::string kWarn = "\n... Warning message from ?????\n";
const std::string kErr = "\n... Error message from ?????\n";

using Triple = std::array<int, 3>;
// Returns slot, element and sign as findSignal leaves them. The presets 99 and 7 are not valid
// answers, so a value that was not written can be told from a real one.
Triple lookup(const char* name, int initialSign = 7) {
    Triple r{99, 99, initialSign};
    kernel::findSignal(name, &r[0], &r[1], &r[2]);
    return r;
}

// A small model: 2 states, 1 input, a 2x2 output array, 1 indicator, 1
// auxiliary, 2 derivatives, 3 parameters (a real and an integer array), one
// string parameter and 6 aliases.
class SignalTable : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        // One real, two integer and one string parameter. These counts must be set before
        // createSignalTable, which takes no parameter numbers itself.
        kernel::setParameterCounts(1, 2, 0, 1);
        // The entries follow the type codes 1 to 7: states, inputs, outputs, indicators,
        // auxiliaries, derivatives, aliases. They add up to 17, and with Time the total passed
        // below is 18; the four parameters come on top, giving the 22 records checked later.
        const int counts[7] = {2, 1, 4, 1, 1, 2, 6};
        int ierr = -1;
        kernel::createSignalTable(1 + 2 + 1 + 4 + 1 + 1 + 2 + 6, counts, &ierr);
        ASSERT_EQ(ierr, 0);
    }

    // The order of the calls fixes the record numbers used in the tests: Time is 0, q starts at 1,
    // k is 12 and the aliases start at 16. A failed ASSERT leaves only this helper, not the
    // calling test.
    void declareModel() {
        CapturedLog log;
        const int two[1] = {2};
        const int square[2] = {2, 2};
        const int three[1] = {3};
        int ierr = -1;
        const auto scalar = [&](const char* name, const char* description, int type) {
            kernel::aadcs_s__(name, description, &type, &ierr);
            ASSERT_EQ(ierr, 0) << name;
        };
        kernel::declareSignalArray("q", "states", 1, 1, two, 2, &ierr);
        ASSERT_EQ(ierr, 0);
        scalar("u", "input", 2);
        kernel::declareSignalArray("y", "outputs", 3, 2, square, 4, &ierr);
        ASSERT_EQ(ierr, 0);
        scalar("z", "", 4);
        scalar("w", "auxiliary", 5);
        scalar("der(q(1))", "", 6);
        scalar("der(q(2))", "", 6);
        kernel::declareScalarParameter("k", "gain", 3, &ierr);
        ASSERT_EQ(ierr, 0);
        kernel::aadcp_s__("p", "integers", 1, 1, two, 2, &ierr);
        ASSERT_EQ(ierr, 0);
        kernel::declareStringParameter("file", "file name", &ierr, 4);
        ASSERT_EQ(ierr, 0);
        const int outputs = 3, parameters = 7, two1 = 2;
        const std::int16_t minus = -1, plus = 1;
        // The index given here counts from 1 while lookups answer from 0: index 2 of the outputs
        // is y(2,1), found as element 1. Index 2 of the parameters is likewise p(1), because k
        // comes first.
        kernel::aadcs_sa__("ya", "negated", &outputs, &two1, &minus, &ierr);
        ASSERT_EQ(ierr, 0);
        kernel::aadcs_sa__("pa", "", &parameters, &two1, &plus, &ierr);
        ASSERT_EQ(ierr, 0);
        kernel::declareAliasByName("wa", "", "w", 1, &ierr, 0, 0);
        ASSERT_EQ(ierr, 0);
        // An alias array, in contrast, takes a start counted from 0: start 1 with three elements
        // covers y(2,1), y(1,2) and y(2,2).
        kernel::declareAliasArray("yarr", "", 3, 1, three, 3, 1, 1, &ierr);
        ASSERT_EQ(ierr, 0);
        EXPECT_EQ(log.all(), "");
    }
};

TEST_F(SignalTable, EmptyModelHasOnlyTime) {
    // Creating the table again replaces the one from SetUp, so the parameter counts have to be
    // reset first.
    kernel::setParameterCounts(0, 0, 0, 0);
    const int counts[7] = {};
    int ierr = -1;
    kernel::createSignalTable(1, counts, &ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(kernel::signalCount(), 1);
    const auto& t = state().signals;
    EXPECT_EQ(t.records[0].name, "Time");
    EXPECT_EQ(t.records[0].description, "Time in [s]");
    // -1 means that nothing has been declared yet; Time is created with the table.
    EXPECT_EQ(t.lastDeclaration, -1);
    EXPECT_EQ(lookup("Time"), (Triple{0, -1, 1}));
}

TEST_F(SignalTable, NoElementsAtAllIsAnError) {
    kernel::setParameterCounts(0, 0, 0, 0);
    const int counts[7] = {};
    CapturedLog log;
    // Preset to success so that the change to 1 is seen.
    int ierr = 0;
    kernel::createSignalTable(0, counts, &ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(), kErr + "No signal elements defined.\n\n");
}

TEST_F(SignalTable, LookupsAnswerSlotElementAndSign) {
    declareModel();
    // Blanks are ignored but case matters. Time has no element, hence -1. The indicator z has no
    // slot of its own and is answered in slot 0 by its place in the signal vector, after 2 + 1 + 4
    // = 7 others. A string parameter is not found.
    struct Case {
        const char* name;
        int slot, index, sign;
    };
    // Sign 7 means "left untouched".
    const Case cases[] = {
        {" Ti me", 0, -1, 1},   {"time", -1, -1, 7},   {"q(2)", 0, 1, 1},
        {"u", 1, 0, 1},         {"y(1, 2)", 2, 2, 1},  {"z", 0, 7, 1},
        {"w", 4, 0, 1},         {"der(q(2))", 5, 1, 1}, {"k", 6, 0, 1},
        {"p(2)", 6, 2, 1},      {"file", -1, -1, 7},   {"ya", 2, 1, -1},
        {"pa", 6, 1, 1},        {"wa", 4, 0, 1},       {"yarr(1)", 2, 1, 1},
        {"yarr(3)", 2, 3, 1},   {"nothing", -1, -1, 7}, {"", -1, -1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int slot = 99, index = 99, sign = 7;
        kernel::findSignal(c.name, &slot, &index, &sign);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(sign, c.sign);
    }
    int slot = 0, index = 0;
    // The exact search does not skip blanks, and further down it does not find aliases either.
    kernel::findSignalExact("y(1, 2)", &slot, &index);
    EXPECT_EQ(slot, -1);
    // The first subscript runs fastest, so y(1,2) is element (2 - 1) * 2 + (1 - 1) = 2.
    kernel::findSignalExact("y(1,2)", &slot, &index);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(index, 2);
    kernel::findSignalExact("ya", &slot, &index);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(kernel::namesEqualIgnoringBlanks("a b", " ab "), 1);
    EXPECT_EQ(kernel::namesEqualIgnoringBlanks("ab", "aB"), 0);
}

TEST_F(SignalTable, RecordsFollowTheSignalVectorLayout) {
    declareModel();
    const auto& t = state().signals;
    EXPECT_EQ(kernel::signalCount(), 22);
    struct Expect {
        int record;
        const char* name;
        int category, index, owned;
    };
    // For signals, index is the position in the signal vector counted from 1, running on across
    // the kinds from q(1) = 1 to der(q(2)) = 11. Parameters count from 0 in their own vector, and
    // the string parameter starts at 0 again. Names of array elements are put together from name
    // and subscripts and are marked as owned; scalar names are not.
    const Expect expected[] = {
        {1, "q(1)", 2, 1, 1},  {2, "q(2)", 2, 2, 1},   {3, "u", 5, 3, 0},
        {4, "y(1,1)", 4, 4, 1}, {5, "y(2,1)", 4, 5, 1}, {6, "y(1,2)", 4, 6, 1},
        {7, "y(2,2)", 4, 7, 1}, {8, "z", 0, 8, 0},      {9, "w", 6, 9, 0},
        {10, "der(q(1))", 3, 10, 0}, {11, "der(q(2))", 3, 11, 0}, {12, "k", 1, 0, 0},
        {13, "p(1)", 1, 1, 1}, {14, "p(2)", 1, 2, 1},   {15, "file", 8, 0, 0},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const auto& rec = t.records[static_cast<std::size_t>(e.record)];
        EXPECT_EQ(rec.name, e.name);
        EXPECT_EQ(rec.category, e.category);
        EXPECT_EQ(rec.index, e.index);
        EXPECT_EQ(rec.nameOwned, e.owned);
    }
    EXPECT_EQ(t.records[4].description, "outputs");
    EXPECT_EQ(t.records[12].flags, 0);  // real parameter
    // A parameter carries the mark without a call to markLastConstant.
    EXPECT_EQ(t.records[12].constantMark, 1);
    EXPECT_EQ(t.records[15].flags, 0x21B);
    // Initial-value rows in declaration order; indicators and aliases take none.
    EXPECT_EQ(t.rowIndex[kernel::kSlotW][0], 7);
    EXPECT_EQ(t.rowIndex[kernel::kSlotD][1], 9);
    EXPECT_EQ(t.rowIndex[kernel::kSlotParameters][2], 12);
    // Rows 0 to 13 are taken: 2 states, 1 input, 4 outputs, 1 auxiliary, 2 derivatives, 3
    // parameters and 1 string parameter make 14.
    EXPECT_EQ(t.storedCounter, 14);
    EXPECT_STREQ(kernel::stateName(1), "q(2)");
    EXPECT_STREQ(kernel::inputName(0), "u");
    EXPECT_STREQ(kernel::outputName(3), "y(2,2)");
    // Indices count from 0, so 2 is already past the two states and gives null.
    EXPECT_EQ(kernel::stateName(2), nullptr);
    EXPECT_EQ(kernel::inputCount(), 1);

    const auto params = kernel::parameterNames();
    ASSERT_NE(params, nullptr);
    EXPECT_STREQ(params[0], "k");
    EXPECT_STREQ(params[2], "p(2)");
    const auto outs = kernel::outputNames();
    ASSERT_NE(outs, nullptr);
    // Despite the function's name the list starts with the states and inputs; the outputs follow
    // from position 3.
    const char* expectedOuts[] = {"q(1)", "q(2)", "u", "y(1,1)", "y(2,1)", "y(1,2)", "y(2,2)"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(outs[i], expectedOuts[i]);
}

TEST_F(SignalTable, SignalInfoOfAliasesAndStringParameters) {
    declareModel();
    struct Case {
        int record;
        const char* name;
        int slot, stored, index, kind, sign;
    };
    // An alias answers with the slot and element of its target, and ya adds the sign -1. The
    // string parameter has neither slot nor element and is recognised by kind 3, which is also the
    // return value.
    const Case cases[] = {
        {0, "Time", 0, 0, -1, 0, 1},  {8, "z", 0, 0, 7, 0, 1},
        {13, "p(1)", 6, 1, 1, 0, 1},  {15, "file", -1, 1, -1, 3, 1},
        {16, "ya", 2, 1, 1, 0, -1},   {21, "yarr(3)", 2, 1, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* name = nullptr;
        // 9 is not an expected answer, so each output is shown to be written.
        int slot = 9, stored = 9, index = 9, kind = 9, sign = 9;
        EXPECT_EQ(kernel::signalInfo(c.record, &name, &slot, &stored, &index, &kind, &sign), c.kind);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(sign, c.sign);
    }
    // Records run from 0 to 21, so 22 is the first invalid number.
    EXPECT_EQ(kernel::signalInfo(22, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(SignalTable, RefusedDeclarationsReportAndLeaveTheTableAlone) {
    CapturedLog log;
    int ierr = 0;
    const int u = 2;
    kernel::aadcs_s__("u1", "", &u, &ierr);
    ASSERT_EQ(ierr, 0);
    // u1 has used the only input, which the message shows as idim = 1 of ndim = 1.
    kernel::aadcs_s__("u2", "", &u, &ierr);
    EXPECT_EQ(ierr, 1);
    const int two[1] = {2};
    // Three elements do not fit the two states; the array is refused as a whole, not filled in
    // part.
    kernel::declareSignalArray("xs", "", 1, 1, two, 3, &ierr);
    EXPECT_EQ(ierr, 1);
    kernel::aadcp_s__("pp", "", 2, 1, two, 2, &ierr);
    EXPECT_EQ(ierr, 1);
    kernel::aadcp_s__("pp", "", 3, 1, two, 4, &ierr);
    EXPECT_EQ(ierr, 1);
    // The capacity check has to hold for INT_MAX as well, where adding it to a used count could
    // overflow an int.
    kernel::declareSignalArray("xs", "", 1, 1, two, INT_MAX, &ierr);
    EXPECT_EQ(ierr, 1);
    kernel::aadcp_s__("pp", "", 3, 1, two, INT_MAX, &ierr);
    EXPECT_EQ(ierr, 1);
    kernel::declareStringParameter("s1", "", &ierr, 0);
    ASSERT_EQ(ierr, 0);
    kernel::declareStringParameter("s2", "", &ierr, 0);
    EXPECT_EQ(ierr, 1);
    // Time, u1 and s1; the refused calls added no records.
    EXPECT_EQ(kernel::signalCount(), 3);
    EXPECT_EQ(log.all(),
              kErr + "Error should never occur. Wrong counters.\ntyp = 2, ndim = 1, idim = 1, "
                     "name = u2\n\n" +
                  kErr + "Error should never occur. Wrong counters.\ntyp = 1, ndim = 2, "
                         "idim = 0, nelem = 3, name = xs\n\n" +
                  kErr + "Error should never occur, typ information of parameter is wrong.\n\n" +
                  kErr + "Error should never occur. Wrong counters.\ntyp = 3, npdim = 3, "
                         "ipdim = 0, nelem = 4, name = pp\n\n" +
                  kErr + "Error should never occur. Wrong counters.\ntyp = 1, ndim = 2, "
                         "idim = 0, nelem = 2147483647, name = xs\n\n" +
                  kErr + "Error should never occur. Wrong counters.\ntyp = 3, npdim = 3, "
                         "ipdim = 0, nelem = 2147483647, name = pp\n\n" +
                  kErr + "Error should never occur, too many parameters.\n\n");
    // A null status pointer makes the call do nothing.
    kernel::aadcs_s__("ignored", "", &u, nullptr);
    EXPECT_EQ(kernel::signalCount(), 3);
}

TEST_F(SignalTable, InvalidAliasesWarnAndStayOutOfReach) {
    CapturedLog log;
    int ierr = 1;
    const int four[1] = {4};
    kernel::declareSignalArray("y", "", 3, 1, four, 4, &ierr);
    ASSERT_EQ(ierr, 0);
    const int three[1] = {3};
    kernel::declareAliasArray("good", "", 3, 1, three, 3, 1, 1, &ierr);
    // Start 2 plus three elements reaches output 5 of 4, so the whole array gets no target. The
    // warning prints start and start plus count, 2..5.
    kernel::declareAliasArray("bad", "", 3, 1, three, 3, 2, 1, &ierr);
    EXPECT_EQ(ierr, 0);
    const int badType = 8, silent = kernel::kSilentInvalidAliasType, index = 1;
    const std::int16_t plus = 1;
    kernel::aadcs_sa__("t8", "", &badType, &index, &plus, &ierr);
    // This type marks an alias as invalid on purpose: it gets no target either, but no warning is
    // logged.
    kernel::aadcs_sa__("t9999", "", &silent, &index, &plus, &ierr);
    kernel::declareAliasByName("byname", "", "missing", 1, &ierr, 0, 0);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(log.all(),
              kWarn + "Index (= 2..5) of alias signal \"bad\" not in\nrange 1..4\n\n" + kWarn +
                  "Type (= 8) of alias signal \"t8\" not in range 1..7\n\n" + kWarn +
                  "Reference name \"missing\" for alias \"byname\" is unknown.\n\n");
    EXPECT_EQ(lookup("good(3)"), (Triple{2, 3, 1}));
    for (const char* name : {"bad(1)", "t8", "t9999", "byname"}) {
        SCOPED_TRACE(name);
        // Sign 0 separates a known alias without a target from an unknown name, which leaves the
        // sign untouched.
        EXPECT_EQ(lookup(name), (Triple{-1, -1, 0}));
    }

    // Counts near the int limit are refused or reported, never wrapped.
    log.entries.clear();
    const int records = kernel::signalCount();
    // Alias records are limited by the whole table of 22 records, not by the alias count of 6,
    // which is why the nine alias elements declared so far were accepted.
    kernel::declareAliasArray("huge", "", 3, 1, three, INT_MAX, 0, 1, &ierr);
    EXPECT_EQ(ierr, 1);
    // The upper bound in the warning, 2147483648, is beyond int and needs a wider type.
    kernel::declareAliasArray("far", "", 3, 1, three, 1, INT_MAX, 1, &ierr);
    EXPECT_EQ(ierr, 0);
    const int minIndex = INT_MIN;
    // The type is reported before the index matters, so INT_MIN does not appear in the warning.
    kernel::aadcs_sa__("low", "", &badType, &minIndex, &plus, &ierr);
    EXPECT_EQ(log.all(),
              kErr + "Error should never occur. Wrong counters.\ntyp = 7, ndim = 22, idim = " +
                  std::to_string(records) + ", nelem = 2147483647, name = huge\n\n" + kWarn +
                  "Index (= 2147483647..2147483648) of alias signal \"far\" not in\nrange "
                  "1..4\n\n" +
                  kWarn + "Type (= 8) of alias signal \"low\" not in range 1..7\n\n");
    EXPECT_EQ(lookup("far(1)"), (Triple{-1, -1, 0}));
}

TEST_F(SignalTable, AliasByNameOfAStringParameterHasNoTarget) {
    int ierr = 1;
    kernel::declareStringParameter("file", "", &ierr, 0);
    ASSERT_EQ(ierr, 0);
    CapturedLog log;
    // The name is declared, but a string parameter has no slot to refer to, so it is treated like
    // an unknown one.
    kernel::declareAliasByName("f2", "", "file", 1, &ierr, 0, 0);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(log.all(), kWarn + "Reference name \"file\" for alias \"f2\" is unknown.\n\n");
    const auto& alias = state().signals.records[2];
    EXPECT_EQ(alias.targetSlot, -1);
}

TEST_F(SignalTable, ConstantMarkActsOnInputsOutputsAndAuxiliariesOnly) {
    CapturedLog log;
    int ierr = 1;
    const int x = 1, y = 3, w = 5;
    kernel::aadcs_s__("x1", "", &x, &ierr);
    kernel::markLastConstant(2.5, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(log.all(), kWarn + "Function \"blo3co\" in DSblock is called to define a\nstate or "
                                 "state derivative constant (\"x1=2.500000e+00\").\nThis is not "
                                 "possible.\n\n");
    kernel::aadcs_s__("y1", "", &y, &ierr);
    kernel::markLastConstant(1.0, &ierr);
    const auto& t = state().signals;
    // The state keeps mark 0 after the warning, while the output declared next takes the mark.
    EXPECT_EQ(t.records[1].constantMark, 0);
    EXPECT_EQ(t.records[2].constantMark, 1);

    // An alias after the auxiliary is the last record; its target stays intact.
    kernel::aadcs_s__("w1", "", &w, &ierr);
    const int outputs = 3, one = 1;
    const std::int16_t minus = -1;
    kernel::aadcs_sa__("ya", "", &outputs, &one, &minus, &ierr);
    // The flags go to the alias record itself. The constant mark must change neither its target
    // nor w1, the record before it.
    kernel::setLastSignalFlags(0x800);
    kernel::markLastConstant(1.0, &ierr);
    const auto& alias = t.records[4];
    EXPECT_EQ(alias.targetSlot, kernel::kSlotY);
    EXPECT_EQ(alias.targetIndex, 0);
    EXPECT_EQ(alias.sign, -1);
    EXPECT_EQ(alias.flags, 0x800);
    EXPECT_EQ(t.records[3].constantMark, 0);
}

TEST_F(SignalTable, ARefusedParameterIsALastDeclarationWithoutRecords) {
    int ierr = 0;
    kernel::declareStringParameter("file", "", &ierr, 0);  // the only one
    ASSERT_EQ(ierr, 0);
    const int four[1] = {4};
    kernel::declareSignalArray("y", "", 3, 1, four, 4, &ierr);
    ASSERT_EQ(ierr, 0);
    const auto& t = state().signals;
    using Refusal = void (*)(int*);
    // Type 5 is not a parameter type, and the single string parameter is already used. The array
    // case passes null dimensions, so the type has to be refused before they are read.
    const std::pair<const char*, Refusal> refusals[] = {
        {"scalar", [](int* e) { kernel::declareScalarParameter("p", "", 5, e); }},
        {"array", [](int* e) { kernel::aadcp_s__("p", "", 5, 0, nullptr, 1, e); }},
        {"string", [](int* e) { kernel::declareStringParameter("s", "", e, 0); }},
    };
    for (const auto& [what, refuse] : refusals) {
        SCOPED_TRACE(what);
        CapturedLog log;
        refuse(&ierr);
        ASSERT_EQ(ierr, 1);
        // Neither Time nor the outputs declared before take the flags.
        kernel::setLastParameterFlags(0x800);
        kernel::setLastSignalFlags(0x800);
        EXPECT_EQ(t.records[0].flags, 0);
        EXPECT_EQ(t.records[1].flags, kernel::kStringParameterFlags);
        for (int r = 2; r <= 5; ++r) EXPECT_EQ(t.records[static_cast<std::size_t>(r)].flags, 0);
        // Drops the text of the refusal so that only the warning below is compared; its name is
        // empty because no record belongs to the last declaration.
        log.entries.clear();
        kernel::markLastConstant(0.0, &ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(log.all(), kWarn + "Function \"blo3co\" in DSblock is called to define a\nstate "
                                     "or state derivative constant (\"=0.000000e+00\").\nThis is "
                                     "not possible.\n\n");
    }
}

TEST_F(SignalTable, FlagsGoToEveryElementOfTheLastDeclaration) {
    int ierr = 0;
    const int square[2] = {2, 2};
    kernel::declareSignalArray("y", "", 3, 2, square, 4, &ierr);
    kernel::setLastSignalFlags(0x401);
    // Zero and negative flags are ignored, so 0x401 stays.
    kernel::setLastSignalFlags(0);
    kernel::setLastSignalFlags(-3);
    const auto& t = state().signals;
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(t.records[static_cast<std::size_t>(r)].flags, 0x401);
    kernel::declareScalarParameter("k", "", -1, &ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(t.records[5].flags, 1);  // LOGICAL is Boolean
    kernel::setLastParameterFlags(0x802);
    // The new flags replace the old ones: merging with 1 would give 0x803.
    EXPECT_EQ(t.records[5].flags, 0x802);
    EXPECT_EQ(t.records[4].flags, 0x401);
}

TEST_F(SignalTable, StringParameterTakesTheNextInitialRow) {
    // With two real parameters in rows 0 and 1, the string parameter lands in row 2.
    kernel::setParameterCounts(2, 0, 0, 1);
    const int counts[7] = {};
    int ierr = 1;
    kernel::createSignalTable(1, counts, &ierr);
    ASSERT_EQ(ierr, 0);
    kernel::declareScalarParameter("a", "", 3, &ierr);
    kernel::declareScalarParameter("b", "", 3, &ierr);
    kernel::declareStringParameter("name of file", "", &ierr, 4);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(kernel::allocateInitialTable(), 0);
    int np = 0, nx = 0, ny = 0, nu = 0, nw = 0, ns = 0;
    kernel::InitialValueRow* rows = nullptr;
    const char** names = kernel::initialTableInfo(&np, &nx, &ny, &nu, &nw, &ns, &rows);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(np, 2);
    EXPECT_EQ(ns, 1);
    EXPECT_STREQ(names[2], "name");  // the length limits the copied name
    EXPECT_EQ(rows[2].category, 8);
    EXPECT_EQ(rows[2].flags, 0x21B);
    EXPECT_EQ(rows[2].kind, 0);
}

TEST_F(SignalTable, ReleaseFreesEverythingAndCanRepeat) {
    declareModel();
    ASSERT_EQ(kernel::allocateInitialTable(), 0);
    const double values[4] = {1, 2, 3, 4};
    // The views point at a local array, so the release has to drop them or a later table could
    // read memory that is gone.
    kernel::setResultValueViews(values, 4, values, 4);
    kernel::releaseSignalTable();
    EXPECT_EQ(kernel::signalCount(), 0);
    // A later table does not read the vectors of this run.
    EXPECT_EQ(state().signals.values.signals, nullptr);
    EXPECT_EQ(state().signals.values.parameters, nullptr);
    EXPECT_EQ(kernel::initialTableInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              nullptr);
    int slot = 0, index = 0, sign = 0;
    kernel::findSignal("u", &slot, &index, &sign);
    EXPECT_EQ(slot, -1);
    kernel::releaseSignalTable();
    // Releasing again with nothing left still reports success.
    EXPECT_EQ(kernel::releaseParameterEntries(), 0);
}

}  // namespace

namespace {

TEST(ElementNames, FirstSubscriptVariesFastest) {
    struct Case {
        int e, ndim;
        std::array<int, 3> dims;
        const char* expected;
    };
    // Elements count from 1. For e = 5 with extents 2 and 3, (5 - 1) % 2 + 1 = 1 and (5 - 1) / 2 +
    // 1 = 3 give x(1,3). A zero first extent must not be divided by: the whole number stays in the
    // first subscript, as in x(4,1). Without dimensions only the brackets remain.
    const Case cases[] = {
        {2, 2, {2, 3, 0}, "x(2,1)"}, {5, 2, {2, 3, 0}, "x(1,3)"},  {24, 3, {2, 3, 4}, "x(2,3,4)"},
        {3, 1, {0, 0, 0}, "x(3)"},   {4, 2, {0, 5, 0}, "x(4,1)"}, {1, 0, {0, 0, 0}, "x()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        int sub[3] = {};
        kernel::elementSubscripts(c.e, c.ndim, c.dims.data(), sub);
        EXPECT_EQ(kernel::formatSubscripts("x", c.ndim, sub), c.expected);
    }
}

}  // namespace
