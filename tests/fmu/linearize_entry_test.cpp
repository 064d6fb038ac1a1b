// The unit's linearize entry on an instance of the beam: initialization on
// demand, the empty system of a model without states in the file lform
// names, an instance that runs on afterwards, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fmu/cosim.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/kernel_state.h"
#include "model/model_instance.h"
#include "runfiles/cosim_records.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::KernelState;

std::string logText;
void collect(int, const char* text, void*) { logText += text != nullptr ? text : ""; }

class LinearizeEntry : public ::testing::Test {
protected:
    void SetUp() override {
        logText.clear();
        c_ = fmu::fmuInstantiate(model::modelEntryTable(), nullptr, nullptr, "beam", nullptr, nullptr, &collect,
                                 1, nullptr, 1);
        ASSERT_NE(c_, nullptr);
        kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
        e.StopTime = 1;
        e.Algorithm = 8;
        runfiles::fmuSetExperiment(c_, e);
    }
    void TearDown() override {
        if (c_ != nullptr) (void)fmu::fmuFreeInstance(c_, 1, nullptr, 0);
    }
    KernelState* c_ = nullptr;
    testsupport::TempDir dir_;
};

TEST_F(LinearizeEntry, TheBeamGivesAnEmptySystem) {
    if (!testsupport::pythonAvailable()) GTEST_SKIP() << "no Python to read the MAT file";
    ASSERT_EQ(fmu::fmuLinearize(c_, nullptr), 1) << logText;
    EXPECT_EQ(c_->files.initialized, 1);
    EXPECT_NE(logText.find("... linearize\n"), std::string::npos) << logText;
    EXPECT_NE(logText.find("... \"dslin.mat\" creating (result of linearization)\n"), std::string::npos);
    auto vars = testsupport::loadMat(dir_.path(), dir_.path() / "dslin.mat");
    ASSERT_EQ(vars["nx"].values.size(), 1u);
    EXPECT_EQ(vars["nx"].values[0], 0);
    EXPECT_EQ(vars["ABCD"].rows, 0);
    EXPECT_EQ(vars["ABCD"].cols, 0);
    // The instance is not disturbed: it still steps, normally evaluated.
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.5), 2) << logText;
    EXPECT_EQ(c_->views.runFlagsBlock[kernel::runflag::kEvaluationState], 0);

    // A named file in the text form lform asks for.
    kernel::OutputFlags flags{};
    runfiles::fmuGetOutputFlags(&flags, c_);
    flags.lform = 0;
    runfiles::fmuSetOutputFlags(c_, &flags);
    c_->experiment.lform = 0;
    ASSERT_EQ(fmu::fmuLinearize(c_, "beam_lin.txt"), 1);
    EXPECT_NE(testsupport::readFile("beam_lin.txt").find("AlinearSystem"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("dslin.txt"));
}

TEST_F(LinearizeEntry, Refusals) {
    EXPECT_EQ(fmu::fmuLinearize(nullptr, "x.txt"), 0);
    // A file that cannot be written.
    EXPECT_EQ(fmu::fmuLinearize(c_, "no/such/folder/dslin.mat"), 0);
    EXPECT_NE(logText.find("no/such/folder/dslin.mat"), std::string::npos) << logText;
}

}  // namespace
