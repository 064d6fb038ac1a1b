/*
 * Exercises the life of a block's parameter storage: announced counts size the vectors, each
 * definition takes elements and adds records to the signal table, a final check compares defined
 * with announced and carries integers and logicals into the real vector, and a release gives the
 * blocks back. The fixture keeps the required order, with the parameter set-up before the signal
 * table and definitions after both. Everything meets in the shared kernel state, where an error
 * flag raised by a refused set-up or definition blocks later definitions and makes the check
 * answer 1 without a new message. Storage block counts taken before and after show what is still
 * held.
 */
#include "kernel/dsblock/dsblock_parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Frames a message body as the log does. Bodies that end in their own newline therefore close with
// an empty line, and every expected text has to include that newline.
std::string error(const std::string& body) {
    return "\n... Error message from ?????\n" + body + "\n";
}

// Closes the messages raised by a definition call. The messages of the completeness check and of
// the string table end without it.
constexpr const char* kModify = "You have to modify your blockB subroutine correspondingly.\n";

int len(const char* s) { return static_cast<int>(std::strlen(s)); }

// Announced counts: SIG(6), then DIM(6..8) and DIM(14) (string parameters).
struct Announced {
    // The order of the fields matters, since the tests fill them by position: {3, 2, 1, 2, 0}
    // announces three parameters with 2 real, 1 integer and 2 logical elements and no strings.
    // This first field counts parameters, the next three count array elements.
    int parameters = 0;
    int reals = 0, integers = 0, logicals = 0, strings = 0;
};

class ParameterDefinitionsTest : public testsupport::FreshKernelState {
protected:
    // Runs even when an ASSERT has left a test early, so it clears an injected failure and
    // releases both the vectors and the table itself. Both releases come before the base class
    // takes its turn.
    void TearDown() override {
        kernel::clearStorageFailure();
        kernel::blo3ParametersRelease();
        kernel::blo3SignalsRelease();
        FreshKernelState::TearDown();
    }
    // Parameters first (they size the signal table), then the table.
    static int init(const Announced& a, int mode = -1) {
        // The array begins at DIM(6), so an entry DIM(n) sits at offset n - 6: the strings of
        // DIM(14) go to offset 8.
        std::array<int, 9> dim6{};
        dim6[0] = a.reals;
        dim6[1] = a.integers;
        dim6[2] = a.logicals;
        dim6[8] = a.strings;
        const int id = 1;
        // Starts at a value no test expects, so that a set-up that forgets to write it can't pass
        // for success.
        int ierr = 9;
        // The last argument is the length of the name, with its trailing blank: seven letters and
        // one blank make 8.
        kernel::blo3ParametersInit("dsblock ", &id, &a.parameters, dim6.data(), &mode, &ierr, 8);
        // With mode 0 the signal table is left out, which lets the tests that count storage blocks
        // see the parameter vectors alone. A failed parameter set-up stops here too, as the table
        // depends on its counts.
        if (ierr != 0 || mode != -1) return ierr;
        const std::array<int, 7> none{};
        kernel::blo3SignalsInit(none.data(), none.data(), &mode, &ierr);
        return ierr;
    }
    static int check() {
        int ierr = 9;
        kernel::blo3ParametersCheck(&ierr);
        return ierr;
    }
    // The default of -2 takes the number of dimensions from the list, so a scalar passes 0 and an
    // explicit value can contradict the allowed range. The arguments point at locals and are valid
    // only during the call.
    static void define(int selector, const char* name, std::vector<int> dims = {}, int ndim = -2) {
        kernel::ParameterArgs a;
        a.name = name;
        a.description = "p";
        a.nameLength = len(name);
        a.descriptionLength = 1;
        if (ndim == -2) ndim = static_cast<int>(dims.size());
        a.ndim = &ndim;
        a.dims = dims.data();
        kernel::blo3Parameters(selector, a);
    }
    // The vector is looked up through its current index on each call, so a test must ask again
    // after a release or a new set-up instead of keeping the span.
    std::span<double> reals() { return kernel::storageDoubles(state().storage.realParameters); }
    std::span<int> ints() { return kernel::storageInts(state().storage.integerParameters); }
    std::span<int> logicals() { return kernel::storageInts(state().storage.logicalParameters); }
    int errorFlag() { return state().dims.definitions.parameterDefinitions.errorFlag; }
};

TEST_F(ParameterDefinitionsTest, BeamParametersAreDeclaredAndHoldTheirStartValues) {
    ASSERT_EQ(init({4, 4, 0, 0, 0}), 0);
    EXPECT_EQ(state().storage.integerParameters, kernel::kNoParameterVector);
    EXPECT_EQ(state().storage.logicalParameters, kernel::kNoParameterVector);
    const char* names[] = {"F", "E", "L", "I"};
    const double starts[] = {100, 2.1e11, 2, 1e-6};
    for (int i = 0; i < 4; ++i) {
        kernel::BLO3PD(names[i], "start", 1, 5);
        // A start value can be stored as soon as its parameter is defined: the i-th scalar
        // definition owns element i of the real vector.
        reals()[static_cast<std::size_t>(i)] = starts[i];
    }
    const int flags = 0x802;
    // The flags go to the parameter defined last, so only the fourth record carries 0x802 below
    // and the first three keep 0.
    kernel::blo3SetParameterFlags(&flags);
    EXPECT_EQ(check(), 0);
    ASSERT_EQ(reals().size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reals()[static_cast<std::size_t>(i)], starts[i]);

    const kernel::SignalGroup& t = state().signals;
    // Records are filled from position 1 while the index in the real vector counts from 0. Four
    // parameters thus leave 5 as the next record, and record i + 1 holds index i.
    ASSERT_EQ(t.nextRecord, 5);
    for (int i = 0; i < 4; ++i) {
        const kernel::SignalRecord& rec = t.records[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(rec.name, names[i]);
        EXPECT_EQ(rec.category, kernel::kCategoryParameter);
        EXPECT_EQ(rec.index, i);
        EXPECT_EQ(rec.constantMark, 1);
        EXPECT_EQ(rec.flags, i == 3 ? 0x802 : 0);
    }
    const auto& p = state().dims.definitions.parameterDefinitions;
    EXPECT_EQ(p.dp, 4);
    EXPECT_EQ(p.totalElements, 4);

    // A fifth one names its type before its name.
    CapturedLog log;
    kernel::BLO3PD("extra", "", 5, 0);
    EXPECT_EQ(log.all(), error("Error in DSblock utility subroutine BLO3Px/BLO3Rx:\nDefinition of "
                               "DOUBLE parameter extra is rejected, since all\nrequired 4 "
                               "parameters are already defined.\n" +
                               std::string(kModify)));
    EXPECT_EQ(t.nextRecord, 5);
    // Emptied to prove that the next check is silent. The rejection has already been reported, yet
    // it turns the earlier result of 0 into 1 although all four required parameters are there.
    log.entries.clear();
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ParameterDefinitionsTest, CompletenessErrors) {
    {
        ASSERT_EQ(init({4, 4, 0, 0, 0}), 0);
        // Three of the four announced parameters, so the check has to stop at the parameter count.
        for (const char* n : {"F", "E", "L"}) kernel::BLO3PD(n, "", 1, 0);
        CapturedLog log;
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(log.all(), error("Error in DSblock, after subroutine blockB has been called\n"
                                   "with iopt=2: Not enough parameters defined\n(number of "
                                   "defined parameters          : 3,\n number of required "
                                   "parameters (SIG(6)): 4)\n"));
    }
    {
        // All parameters there, but one real element short; integers are compared first.
        ASSERT_EQ(init({2, 3, 1, 0, 0}), 0);
        define(kernel::kSelectBLO3RD, "r", {2});
        define(kernel::kSelectBLO3PI, "i");
        CapturedLog log;
        EXPECT_EQ(check(), 1);
        // The message gives the counts of the one type that falls short, 2 of 3 reals, and not the
        // totals of 3 defined and 4 required elements. The integer is complete, so its comparison
        // passes without a message.
        EXPECT_EQ(log.all(),
                  error("Error in DSblock, after subroutine blockB has been called\nwith iopt=2: "
                        "Not enough parameter elements defined\n(number of defined parameter "
                        "elements : 2,\n number of required parameter elements: 3)\n"));
    }
}

TEST_F(ParameterDefinitionsTest, DefinitionErrorsNameTypeAndParameter) {
    struct Case {
        const char* what;
        int selector;
        std::vector<int> dims;
        int ndim;
        std::string message;
    };
    // Each case breaks one rule only. Seven dimensions of 1 make a single element, which would fit
    // the one announced real, so only NDIM is at fault; three logicals exceed the announced 2
    // before anything has been defined.
    const Case cases[] = {
        {"ndim 7", kernel::kSelectBLO3RD, {1, 1, 1, 1, 1, 1, 1}, 7,
         "Error in DSblock utility subroutine BLO3Rx:\nArgument NDIM (= 7) of DOUBLE parameter "
         "bad is wrong.\nMust be in the range 1 <= NDIM <= 6.\n" + std::string(kModify)},
        {"dimension -3", kernel::kSelectBLO3RI, {2, -3}, 2,
         "Error in DSblock utility subroutine BLO3Rx:\nArgument DIM(2) = -3 of INTEGER parameter "
         "bad is wrong.\nMust be greater than zero.\n" + std::string(kModify)},
        {"too many logical elements", kernel::kSelectBLO3RL, {3}, 1,
         "Error in DSblock utility subroutine BLO3Rx:\nDefinition of LOGICAL parameter bad with "
         "its\n3 array elements is rejected, since more\nparameter elements defined as "
         "required\n(number of already defined parameter elements: 0,\n maximum number of "
         "parameter elements        : 2).\n" + std::string(kModify)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(init({2, 1, 1, 2, 0}), 0);
        CapturedLog log;
        define(c.selector, "bad", c.dims, c.ndim);
        EXPECT_EQ(log.all(), error(c.message));
        EXPECT_EQ(errorFlag(), 1);
        log.entries.clear();
        // This definition would fit the announced counts and is dropped only because of the error
        // before it. The next record staying at 1 means that the table is still empty.
        kernel::BLO3PD("ok", "", 2, 0);
        EXPECT_EQ(state().signals.nextRecord, 1);
        EXPECT_EQ(check(), 1);
        EXPECT_TRUE(log.entries.empty());
        // Gives back the vectors and the table so that the next case sets up anew, without this
        // one's error flag.
        kernel::blo3ParametersRelease();
        kernel::blo3SignalsRelease();
    }
}

TEST_F(ParameterDefinitionsTest, IntegerAndLogicalValuesJoinTheRealVector) {
    ASSERT_EQ(init({3, 2, 1, 2, 0}), 0);
    define(kernel::kSelectBLO3RD, "r", {2});
    define(kernel::kSelectBLO3PI, "i");
    define(kernel::kSelectBLO3RL, "l", {2});
    // The real vector has room for all three types, 2 + 1 + 2 = 5, and the integer vector for
    // integers and logicals, 1 + 2 = 3. The logicals are also reached through a span of their own.
    ASSERT_EQ(reals().size(), 5u);
    ASSERT_EQ(ints().size(), 3u);
    ASSERT_EQ(logicals().size(), 2u);
    reals()[0] = 0.5;
    reals()[1] = 1.5;
    ints()[0] = 7;
    logicals()[0] = 0;
    logicals()[1] = 5;
    // The successful check also converts: behind the two reals it places the integer 7 and the
    // logicals as 0 or 1, so the 5 arrives as 1.
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(std::vector<int>(ints().begin(), ints().end()), (std::vector<int>{7, 0, 1}));
    EXPECT_EQ(std::vector<double>(reals().begin(), reals().end()),
              (std::vector<double>{0.5, 1.5, 7, 0, 1}));

    ints()[0] = -2;
    logicals()[0] = 3;
    logicals()[1] = 0;
    // Values changed after the check reach the real vector only through this call. It rewrites
    // elements 2 to 4 and leaves the real parameters 0.5 and 1.5 alone.
    kernel::blo3ParametersToReal();
    EXPECT_EQ(std::vector<double>(reals().begin(), reals().end()),
              (std::vector<double>{0.5, 1.5, -2, 1, 0}));

    // Element names and positions in the real vector.
    const kernel::SignalGroup& t = state().signals;
    // An array gets one record per element, so the five records are r(1), r(2), i, l(1) and l(2).
    // Subscripts in names start at 1 and a scalar has none; l(2) is record 5 with index 4.
    ASSERT_EQ(t.nextRecord, 6);
    EXPECT_EQ(t.records[2].name, "r(2)");
    EXPECT_EQ(t.records[3].name, "i");
    EXPECT_EQ(t.records[3].index, 2);
    EXPECT_EQ(t.records[5].name, "l(2)");
    EXPECT_EQ(t.records[5].index, 4);
}

TEST_F(ParameterDefinitionsTest, NoParametersAllocateNothing) {
    const std::size_t blocks = kernel::storageBlockCount();
    ASSERT_EQ(init({0, 0, 0, 0, 0}, 0), 0);
    EXPECT_EQ(state().storage.realParameters, kernel::kNoParameterVector);
    EXPECT_EQ(state().storage.integerParameters, kernel::kNoParameterVector);
    EXPECT_EQ(state().storage.logicalParameters, kernel::kNoParameterVector);
    EXPECT_EQ(kernel::storageBlockCount(), blocks);
    EXPECT_EQ(check(), 0);
    // Conversion and release must both accept the marker for an absent vector and do nothing.
    kernel::blo3ParametersToReal();
    kernel::blo3ParametersRelease();
    EXPECT_EQ(kernel::storageBlockCount(), blocks);
}

TEST_F(ParameterDefinitionsTest, FailedAllocationStopsTheSetUpAndReleasesWhatWasHad) {
    for (int succeed : {0, 1, 2}) {
        SCOPED_TRACE(succeed);
        const std::size_t blocks = kernel::storageBlockCount();
        // Lets the given number of allocations succeed and fails the next one. Reals, integers and
        // logicals need a vector each, so 0, 1 and 2 make the first, second and third allocation
        // fail in turn.
        kernel::injectStorageFailure(succeed, 1);
        std::array<int, 9> dim6{};
        dim6[0] = 2;
        dim6[1] = 1;
        dim6[2] = 1;
        const int sig6 = 3, id = 1, mode = 0;
        int ierr = 0;
        kernel::blo3ParametersInit("dsblock ", &id, &sig6, dim6.data(), &mode, &ierr, 8);
        kernel::clearStorageFailure();
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(errorFlag(), 1);
        // Vectors obtained before the failure are still held at this point; it is the release
        // below that gives them back.
        EXPECT_EQ(kernel::storageBlockCount(), blocks + static_cast<std::size_t>(succeed));
        define(kernel::kSelectBLO3RD, "r", {2});
        EXPECT_EQ(state().dims.definitions.parameterDefinitions.defined, 0);
        EXPECT_EQ(check(), 1);
        kernel::blo3ParametersRelease();
        EXPECT_EQ(kernel::storageBlockCount(), blocks);
        // A second release must find nothing left, otherwise a block would be freed twice and the
        // count would drop below its start.
        kernel::blo3ParametersRelease();
        EXPECT_EQ(kernel::storageBlockCount(), blocks);
    }
}

TEST_F(ParameterDefinitionsTest, NegativeCountsAreRefusedBeforeAnyVectorIsMade) {
    struct Case {
        const char* what;
        Announced announced;
    };
    // One count is negative in each case. In the last three the elements still add up to 1, as in
    // -1 + 2, so a test of the sum would let them through and each count has to be examined by
    // itself.
    const Case cases[] = {
        {"parameters", {-1, 1, 0, 0, 0}},
        {"reals", {1, -1, 2, 0, 0}},
        {"integers", {1, 2, -1, 0, 0}},
        {"logicals", {1, 0, 2, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t blocks = kernel::storageBlockCount();
        CapturedLog log;
        init(c.announced, 0);
        EXPECT_EQ(errorFlag(), 1);
        EXPECT_EQ(kernel::storageBlockCount(), blocks);
        // Nothing to convert, and nothing written outside a vector.
        kernel::blo3ParametersToReal();
        define(kernel::kSelectBLO3PI, "i");
        EXPECT_EQ(state().dims.definitions.parameterDefinitions.defined, 0);
        EXPECT_EQ(check(), 1);
        // The refusal shows in the error flag alone; neither the set-up, the definition nor the
        // check writes a message.
        EXPECT_TRUE(log.entries.empty());
        kernel::blo3ParametersRelease();
        EXPECT_EQ(kernel::storageBlockCount(), blocks);
    }
}

TEST_F(ParameterDefinitionsTest, ReleaseFreesTheVectorsOnce) {
    const std::size_t blocks = kernel::storageBlockCount();
    ASSERT_EQ(init({3, 2, 1, 2, 0}, 0), 0);
    EXPECT_EQ(kernel::storageBlockCount(), blocks + 3);
    kernel::blo3ParametersRelease();
    EXPECT_EQ(kernel::storageBlockCount(), blocks);
    EXPECT_EQ(state().storage.realParameters, kernel::kNoParameterVector);
    kernel::blo3ParametersRelease();
    EXPECT_EQ(kernel::storageBlockCount(), blocks);
    // A second set-up does not lose the vectors of the first.
    ASSERT_EQ(init({1, 1, 0, 0, 0}, 0), 0);
    ASSERT_EQ(init({1, 1, 0, 0, 0}, 0), 0);
    // One block more than at the start, not two: the second set-up has to give up the vector of
    // the first before it takes its own.
    EXPECT_EQ(kernel::storageBlockCount(), blocks + 1);

    // The set-up clears the storage indices before it starts again; the
    // vectors are still the ones released.
    ASSERT_EQ(init({3, 2, 1, 2, 0}, 0), 0);
    kernel::StorageGroup& st = state().storage;
    // Three blocks are held here while their indices are wiped. The set-up that follows must still
    // find and release them, so it can't rely on these fields to know what it owns.
    st.realParameters = st.integerParameters = st.logicalParameters = 0;
    ASSERT_EQ(init({1, 1, 0, 0, 0}, 0), 0);
    EXPECT_EQ(kernel::storageBlockCount(), blocks + 1);
    st.realParameters = 0;
    kernel::blo3ParametersRelease();
    EXPECT_EQ(kernel::storageBlockCount(), blocks);
}

TEST_F(ParameterDefinitionsTest, DescriptionStorageModeIsRefused) {
    CapturedLog log;
    // The refused mode ends the helper after the parameter set-up, so no signal table is built and
    // the check can only answer 1.
    EXPECT_EQ(init({1, 1, 0, 0, 0}, 1), 1);
    EXPECT_EQ(log.all(), error("DSblock parameter definitions: mode 1 is not supported (0 or -1 "
                               "required).\n"));
    EXPECT_EQ(check(), 1);
}

TEST_F(ParameterDefinitionsTest, StringParametersGoStraightIntoTheTable) {
    ASSERT_EQ(init({1, 1, 0, 0, 1}), 0);
    kernel::BLO3PD("p", "", 1, 0);
    kernel::dsDefineParameterName("file", "table file", 4, 10);
    const kernel::SignalGroup& t = state().signals;
    // Record 1 is the real parameter and record 2 the string. The string is not part of the
    // announced parameter count of 1, which is why the check at the end still passes.
    ASSERT_EQ(t.nextRecord, 3);
    EXPECT_EQ(t.records[2].name, "file");
    EXPECT_EQ(t.records[2].description, "table file");
    EXPECT_EQ(t.records[2].category, kernel::kCategoryStringParameter);
    EXPECT_EQ(t.records[2].flags, kernel::kStringParameterFlags);
    // One more than announced is only reported; the parameter check is not affected.
    CapturedLog log;
    kernel::dsDefineParameterName("more", "", 4, 0);
    EXPECT_EQ(log.all(), error("Error should never occur, too many parameters.\n"));
    EXPECT_EQ(t.nextRecord, 3);
    EXPECT_EQ(check(), 0);
}

TEST_F(ParameterDefinitionsTest, CompactRowsMovesRowsTogether) {
    std::vector<int> v = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
    const int stride = 4, width = 2, rows = 3;
    // Row r moves from offset 4r to 2r, so 5 and 6 go from offset 8 to 4. That is where row 1
    // started, hence rows must move in ascending order. What remains behind the first six elements
    // is not compared.
    kernel::compactRows(v.data(), &stride, &width, &rows);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
