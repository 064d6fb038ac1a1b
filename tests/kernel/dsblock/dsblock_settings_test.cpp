
/*
 * Checks the store of block settings: values a model proposes for its experiment, settings of the
 * current run, input switches, state scaling, grid step and descriptive texts. The fixture resets
 * the store first, and small helpers wrap the setters, which share one entry point and pick their
 * action by a selector and an argument bundle. A setter validates before it stores; a refused
 * value leaves the old one and a warning in the log, except for the input switches, which fall
 * back to 1. Getters then read the state back, so the tests compare both the stored values and the
 * exact log text.
 */
#include "kernel/dsblock/dsblock_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Same frame as for errors but with the warning heading. Two warnings in a row are expected as two
// complete frames, one after the other.
std::string warning(const std::string& body) {
    return "\n... Warning message from ?????\n" + body + "\n";
}

class BlockSettingsTest : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        int ierr = 7;
        kernel::blo3ResetSettings(&ierr);
        ASSERT_EQ(ierr, 0);
    }
    // Only the fields that belong to the selector are filled. They point at the parameters of this
    // helper, so they hold only until the call returns.
    static void dd(int type, double value) {
        kernel::SettingsArgs a;
        a.type = &type;
        a.dval = &value;
        kernel::blo3Settings(kernel::kSelectBLO3DD, a);
    }
    static void di(int type, int value) {
        kernel::SettingsArgs a;
        a.type = &type;
        a.ival = &value;
        kernel::blo3Settings(kernel::kSelectBLO3DI, a);
    }
    static void ux(int gu, int gxd, int kxd) {
        kernel::SettingsArgs a;
        a.gu = &gu;
        a.gxdIn = &gxd;
        a.kxdIn = &kxd;
        kernel::blo3Settings(kernel::kSelectBLO3UX, a);
    }
    static void de(int type, int length, const double* v) {
        kernel::SettingsArgs a;
        a.type = &type;
        a.length = &length;
        a.vector = v;
        kernel::blo3Settings(kernel::kSelectBLO3DE, a);
    }
    // A copy of the model settings at one moment, so states before and after a call can be
    // compared. The setting of TYPE n is element n - 1 of its array.
    struct Model {
        double reals[8];
        int ints[6];
        int gxd, kxd;
    };
    static Model model() {
        Model m{};
        kernel::blo3GetModelSettings(m.reals, m.ints, &m.gxd, &m.kxd);
        return m;
    }
};

TEST_F(BlockSettingsTest, QueriesAnswerDefaultsUntilRunSettingsAreStored) {
    // The queries have a numbering of their own: element t - 1 is the answer for TYPE t, which
    // differs from the order of the model settings below.
    const double reals[] = {0, 0, 0, 1e-10, 1e-4};
    const int ints[] = {2, 100, 20, 0};
    for (int t = 1; t <= 5; ++t) {
        double v = -1;
        int ierr = 9;
        kernel::BLO3SID(&t, &v, &ierr);
        EXPECT_EQ(v, reals[t - 1]) << t;
        EXPECT_EQ(ierr, 0);
    }
    for (int t = 1; t <= 4; ++t) {
        int v = -1, ierr = 9;
        kernel::BLO3SII(&t, &v, &ierr);
        EXPECT_EQ(v, ints[t - 1]) << t;
        EXPECT_EQ(ierr, 0);
    }

    const double run[] = {1e-12, 0.5, 10, 1e-8, 1e-6};
    const int runInts[] = {3, 0x46, 50, 1};
    // Replaces all nine answers at once; the queries after it sample a middle and the last entry
    // of each list, so a shift by one would show.
    kernel::blo3StoreRunSettings(run, runInts);
    int t = 2, ierr = 0, iv = 0;
    double dv = 0;
    kernel::BLO3SID(&t, &dv, &ierr);
    EXPECT_EQ(dv, 0.5);
    t = 5;
    kernel::BLO3SID(&t, &dv, &ierr);
    EXPECT_EQ(dv, 1e-6);
    t = 2;
    kernel::BLO3SII(&t, &iv, &ierr);
    EXPECT_EQ(iv, 0x46);
    t = 4;
    kernel::BLO3SII(&t, &iv, &ierr);
    EXPECT_EQ(iv, 1);
}

TEST_F(BlockSettingsTest, QueriesOutOfRangeWarnAndAnswerZero) {
    CapturedLog log;
    int t = 0, ierr = 0, iv = 5;
    double dv = 5;
    // The outputs are written even when the query is refused: the preset 5 must become 0 and ierr
    // must rise from 0 to 1.
    kernel::BLO3SID(&t, &dv, &ierr);
    EXPECT_EQ(dv, 0);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(),
              warning("Warning in DSblock utility subroutine BLO3SID:\nInput argument TYPE (=0) "
                      "has to be 0, 1, 2, 3 or 4.\nOutput arguments are set according to: "
                      "DVAL=0.0D0, IERR=1.\n"));
    log.entries.clear();
    t = 5;
    ierr = 0;
    kernel::BLO3SII(&t, &iv, &ierr);
    EXPECT_EQ(iv, 0);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(),
              warning("Warning in DSblock utility subroutine BLO3SII:\nInput argument TYPE (=5) "
                      "has to be 1, 2 or 3.\nOutput arguments are set according to: IVAL=0, "
                      "IERR=1.\n"));
}

TEST_F(BlockSettingsTest, ModelExperimentValuesAreCheckedBeforeTheyAreStored) {
    CapturedLog log;
    dd(1, -5);  // a negative stop time is allowed
    dd(2, 0.25);
    dd(2, -5);  // refused, the increment stays
    dd(9, 1);
    // Zero is a valid value for TYPE 8. It adds nothing to the log, which holds just the two
    // warnings of the calls before it.
    dd(8, 0);
    Model m = model();
    EXPECT_EQ(m.reals[0], -5);
    EXPECT_EQ(m.reals[1], 0.25);
    EXPECT_EQ(m.reals[5], 1e-4);
    EXPECT_EQ(log.all(),
              warning("Warning in DSblock utility subroutine BLO3DD:\nArgument DVAL "
                      "(=-5.000000e+00) must be greater than 0.0D0\nfor TYPE = 2. Call of BLO3DD "
                      "is ignored.\n") +
                  warning("Warning in DSblock utility subroutine BLO3DD:\nArgument TYPE (=9) out "
                          "of range.\n1 <= TYPE <= 8 required. Call of BLO3DD is ignored.\n"));
}

// The BLO3DI warning of a number, for TYPE t and IVAL v.
std::string diMessage(int number, int t, int v) {
    const std::string head = "Warning in DSblock utility subroutine BLO3DI:\n";
    const std::string tail = "Call of BLO3DI is ignored.\n";
    const std::string args =
        "(TYPE = " + std::to_string(t) + ") Argument IVAL (=" + std::to_string(v) + ") ";
    // An unknown number yields a text that matches no warning, so a slip in the table of cases
    // fails with the number in plain sight.
    switch (number) {
        case 1021:
            return head + "Argument TYPE (=" + std::to_string(t) +
                   ") has to be in the range\n1 <= TYPE <= 6 (other argument IVAL=" +
                   std::to_string(v) + ").\n" + tail;
        case 1022: return head + args + "> 0 required.\n" + tail;
        case 1023: return head + args + ">= 0 required.\n" + tail;
        case 1024: return head + args + "has to be 0 or 1.\n" + tail;
        case 1025: return head + args + "has to be 1, 2 or 3.\n" + tail;
        case 1026: return head + args + "has to be 2 or 3.\n" + tail;
        default: return "unexpected message number " + std::to_string(number);
    }
}

TEST_F(BlockSettingsTest, ModelIntegerSettingsCheckEachType) {
    struct Case {
        int type, value, message;  // message 0: accepted
    };
    // Most types come as a pair, one accepted value and one refused: TYPE 5 takes 3 but not 1,
    // TYPE 2 takes 0 but not -1. The last two cases put TYPE itself just below and just above its
    // range.
    const Case cases[] = {
        {1, 1, 0},    {1, 0, 1022}, {2, 0, 0},    {2, -1, 1023}, {3, 1, 0},  {3, 2, 1024},
        {4, 3, 0},    {4, 0, 1025}, {5, 3, 0},    {5, 1, 1026},  {6, 0, 0},  {6, -2, 1023},
        {0, 1, 1021}, {7, 1, 1021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.value));
        int ierr = 0;
        // Starts each case from the defaults, so that a value accepted earlier can't make a later
        // one look stored.
        kernel::blo3ResetSettings(&ierr);
        const Model before = model();
        CapturedLog log;
        di(c.type, c.value);
        const Model after = model();
        if (c.message == 0) {
            EXPECT_TRUE(log.entries.empty());
            EXPECT_EQ(after.ints[c.type - 1], c.value);
        } else {
            EXPECT_EQ(log.all(), warning(diMessage(c.message, c.type, c.value)));
            // A refused call must leave all six integers as they were, not only the one it
            // addressed.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(after.ints[i], before.ints[i]);
        }
    }
    CapturedLog log;
    di(5, 1);
    // Written out in full once, so that the text is not judged by the helper above alone.
    EXPECT_EQ(log.all(), warning("Warning in DSblock utility subroutine BLO3DI:\n(TYPE = 5) "
                                 "Argument IVAL (=1) has to be 2 or 3.\nCall of BLO3DI is "
                                 "ignored.\n"));
}

TEST_F(BlockSettingsTest, SwitchesSubstituteOneForBadValues) {
    CapturedLog log;
    ux(2, 1, 0);
    Model m = model();
    EXPECT_EQ(m.gxd, 1);
    EXPECT_EQ(m.kxd, 0);
    int gu = 0, value = 9;
    kernel::blo3GetInputSettings(&gu, &value);
    // A GU of 2 is allowed and raises no warning, but it reads back as 1.
    EXPECT_EQ(gu, 1);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(log.entries.empty());

    ux(0, 0, 0);
    kernel::blo3GetInputSettings(&gu, &value);
    EXPECT_EQ(gu, 0);

    // Three values outside their ranges in one call. Each is judged by itself, gets its own
    // warning and is replaced by 1; the call as a whole is not dropped.
    ux(3, -1, 2);
    m = model();
    kernel::blo3GetInputSettings(&gu, &value);
    EXPECT_EQ(gu, 1);
    EXPECT_EQ(m.gxd, 1);
    EXPECT_EQ(m.kxd, 1);
    EXPECT_EQ(log.all(),
              warning("Warning in DSblock utility subroutine BLO3UX:\nArgument GU (=3) has to be "
                      "0, 1 or 2. GU = 1 assumed.\n") +
                  warning("Warning in DSblock utility subroutine BLO3UX:\nArgument GXD (=-1) has "
                          "to be 0 or 1. GXD = 1 assumed.\n") +
                  warning("Warning in DSblock utility subroutine BLO3UX:\nArgument KXD (=2) has "
                          "to be 0 or 1. KXD = 1 assumed.\n"));
}

TEST_F(BlockSettingsTest, StateScalingOnlyWhenArmedAndOfTheStateLength) {
    std::int64_t index = 0;
    const int len = 3, n = 1, type = kernel::kStorageDouble;
    int ierr = 0;
    kernel::allocateStorage(&index, &len, &n, &type, &ierr);
    ASSERT_EQ(ierr, 0);
    // A view of the same storage that BLO3DE writes to, so a change shows here without another
    // lookup. Filling it with 1 makes an unwanted write visible.
    std::span<double> scale = kernel::storageDoubles(index);
    for (double& v : scale) v = 1;
    const double v3[] = {2, 3, 4};

    CapturedLog log;
    de(1, 3, v3);  // not armed
    EXPECT_EQ(log.all(), warning("Warning in DSblock utility subroutine BLO3DE:\nBLO3DE has to be "
                                 "called in blockB subroutine, if IOPT=3.\nCall of BLO3DE is "
                                 "ignored.\n"));
    EXPECT_EQ(scale[0], 1);

    const int dim[] = {3};
    // Arms the scaling with the number of states and the vector to fill. From here on the length
    // must be 3.
    kernel::blo3SetScaling(dim, &index);
    log.entries.clear();
    de(2, 3, v3);
    de(1, 2, v3);
    EXPECT_EQ(log.all(),
              warning("Warning in DSblock utility subroutine BLO3DE:\nArgument TYPE (=2) must be "
                      "1.\nCall of BLO3DE is ignored.\n") +
                  warning("Warning in DSblock utility subroutine BLO3DE:\nLength of x-scaling "
                          "vector (=2) is wrong.\nHas to be 3. Call of BLO3DE is ignored.\n"));
    EXPECT_EQ(scale[0], 1);
    // The two refused calls have not disarmed the scaling, so a correct one still goes through.
    de(1, 3, v3);
    EXPECT_EQ(std::vector<double>(scale.begin(), scale.end()), (std::vector<double>{2, 3, 4}));
    // The vector belongs to this test and not to the settings, so it is released here.
    kernel::releaseStorage(&index, &len, &n, &type);
}

TEST_F(BlockSettingsTest, GridStepIsRememberedWithItsFlag) {
    int flag = 9;
    double step = 9;
    kernel::blo3GetGridStep(&flag, &step);
    // The flag tells a step that was never set from a stored one; the value 0 alone would not.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(step, 0);
    const double h = 0.01;
    kernel::blo3SetGridStep(&h);
    kernel::blo3GetGridStep(&flag, &step);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(step, 0.01);
}

TEST_F(BlockSettingsTest, TextsAreCopiedBlankPadded) {
    kernel::SettingsArgs a;
    a.text1 = "Beam";
    a.length1 = 4;
    a.text2 = "1.2.3.4.5.6";  // longer than the 8-character version
    a.length2 = 11;
    kernel::blo3Settings(kernel::kSetBlockTexts, a);
    char desc[6], version[10];
    // The buffers are filled to their full length with blanks and no terminating null, hence the
    // explicit lengths when the strings are built. The version keeps 8 characters, 1.2.3.4. with
    // its last dot, and two blanks fill up the 10.
    kernel::blo3GetBlockTexts(desc, version, 6, 10);
    EXPECT_EQ(std::string(desc, 6), "Beam  ");
    EXPECT_EQ(std::string(version, 10), "1.2.3.4.  ");

    char help[5];
    kernel::blo3GetBlockHelp(help, 5);
    EXPECT_EQ(std::string(help, 5), "     ");
    kernel::SettingsArgs h;
    h.text1 = "see manual";
    h.length1 = 10;
    kernel::blo3Settings(kernel::kSetModelHelp, h);
    kernel::blo3GetModelHelp(help, 5);
    // Ten characters into a buffer of five: the text is cut without an error.
    EXPECT_EQ(std::string(help, 5), "see m");
    // A help list is shown by its marker only while the list exists.
    state().dims.settings.blockHelpKind = kernel::kHelpList;
    kernel::blo3GetBlockHelp(help, 5);
    EXPECT_EQ(std::string(help, 5), "     ");
    // Any sign of a list is enough here, since the marker is shown without reading the list
    // itself.
    state().dims.settings.blockHelpList = 1;
    kernel::blo3GetBlockHelp(help, 5);
    EXPECT_EQ(std::string(help, 5), "++++ ");
}

TEST_F(BlockSettingsTest, ModelTextAnswersTextListOrBlank) {
    char text[10];
    int length = 0, kind = 9;
    kernel::blo3GetModelText(text, &length, &kind, 10);
    EXPECT_EQ(std::string(text, 10), std::string(10, ' '));
    // Without a text the answer is blank but its length is 1, not 0; the kind of 0 is what tells
    // that there is nothing.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(kind, 0);

    state().dims.settings.modelTextList = 5;
    kernel::blo3GetModelText(text, &length, &kind, 3);
    EXPECT_EQ(std::string(text, 3), "+++");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(kind, 2);

    // The list set above is still there, so the kind of 1 below shows that a text goes before a
    // list. The stored text is padded to 255, yet the reported length is the 10 characters of the
    // word.
    base::writePadded(state().dims.settings.modelText.c, 255, "cantilever");
    kernel::blo3GetModelText(text, &length, &kind, 10);
    EXPECT_EQ(std::string(text, 10), "cantilever");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(kind, 1);
}

TEST_F(BlockSettingsTest, ResetRestoresEveryDefault) {
    // Moves settings of several kinds away from their defaults first, so that the reset has
    // something to undo.
    dd(2, 3);
    di(6, 40);
    ux(0, 1, 1);
    const double h = 1;
    kernel::blo3SetGridStep(&h);
    int ierr = 5;
    kernel::blo3ResetSettings(&ierr);
    EXPECT_EQ(ierr, 0);
    const Model m = model();
    const double reals[] = {0, 0, 0, 0, 0, 1e-4, 0, 0};
    const int ints[] = {0, 0, 0, 3, 2, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.reals[i], reals[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.ints[i], ints[i]);
    EXPECT_EQ(m.gxd, 0);
    EXPECT_EQ(m.kxd, 0);
    int flag = 1;
    double step = 1;
    kernel::blo3GetGridStep(&flag, &step);
    EXPECT_EQ(flag, 0);
    // In this state BLO3DE is refused until the scaling is armed again.
    EXPECT_EQ(state().dims.settings.scalingState, -1);
}

}  // namespace
