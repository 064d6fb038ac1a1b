// The run record of an instance: its exchange with the kernel on the beam
// after the kernel's set-up, and the record entries on a component.

#include "runfiles/cosim_records.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/dsmodel.h"
#include "model/model_instance.h"
#include "runfiles/runfiles_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::Atalsker;
using kernel::KernelState;

// Checks how the run record of an instance and the kernel's own state are kept in step. Values go
// from kernel to record, are edited there as a host would do, and go back; at the end of a run the
// record takes the final values. The first fixture does this on the initialized beam, the last one
// on a hand-made table with a single string parameter. The tests in between use bare components,
// with no model behind them, for the get and set entries, the hooks, null arguments and the row
// kinds.
std::span<double> vec(std::int64_t index) { return kernel::storageDoubles(index); }

// The generated beam after the kernel's DSblock set-up, as an instance has it.
class BeamRecord : public testsupport::FreshKernelState {
protected:
    // Initializes the model but leaves the run record alone, so each test calls atalskerFromKernel
    // itself before it relies on the rows.
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::resetKernelState(1);
        model::restoreBeamProgram();
        model::defaultModelInstance() = model::ModelInstance{};
        kernel::installModelEntryTable(*model::modelEntryTable());
        const int id = 1, option = -1;
        int ierr = -7;
        // The last argument is the length of the name: "dsblock" has 7 characters.
        kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
        ASSERT_EQ(ierr, 0);
    }
    void TearDown() override {
        // A record entry such as fmuTime leaves the standalone state current. aadsFreeAll takes no
        // state argument, so the fixture's state is made current again first.
        kernel::setCurrentKernelState(&state());
        kernel::aadsFreeAll();
        model::restoreBeamProgram();
        model::resetModelInstance();
        FreshKernelState::TearDown();
    }
    Atalsker& run() { return state().files.run; }
    // k counts in the order of the declared parameters: 0 is F, 1 is E, 2 is L, 3 is I.
    double parameter(int k) { return vec(state().storage.realParameters)[static_cast<std::size_t>(k)]; }
    // A reference into the kernel's storage, so tests can both set and read the scale of the
    // single state.
    double& xScale() { return vec(state().experiment.xScale)[0]; }
};

TEST_F(BeamRecord, FromKernelTakesTheModelsTable) {
    auto& e = state().experiment;
    e.StopTime = 1;
    e.Algorithm = 8;
    e.grid = 2;
    e.lu = 0;
    // Any value other than 1 will do. It makes the check for 1.0 further down prove that the fill
    // resets the scale.
    xScale() = 4;
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    const Atalsker& r = run();
    EXPECT_EQ(r.experiment.StopTime, 1);
    EXPECT_EQ(r.experiment.Algorithm, 8);
    EXPECT_EQ(r.experiment.nInterval, 100);
    EXPECT_EQ(r.method.grid, 2);
    EXPECT_EQ(r.method.pdebug, 100);
    EXPECT_EQ(r.flags.lu, 0);
    EXPECT_EQ(r.flags.lw, 1);
    EXPECT_EQ(r.ntgrid, 0);
    EXPECT_EQ(r.tgrid, nullptr);
    // Seven rows: the dummy state, its derivative, y and the four parameters.
    EXPECT_EQ(r.ni, 7);
    EXPECT_EQ(r.np, 4);
    EXPECT_EQ(r.ndp, 4);
    EXPECT_EQ(r.nip + r.nlp, 0);
    EXPECT_EQ(r.nx, 1);
    EXPECT_EQ(r.nw, 1);
    EXPECT_EQ(r.nu + r.ny, 0);
    ASSERT_NE(r.initialDescription, nullptr);
    const std::vector<std::string> names = {"_dummy", "_derdummy", "y", "F", "E", "L", "I"};
    // The categories run parallel to the names: 2 for the state, 3 for its derivative, 6 for the
    // auxiliary y and 1 for the real parameters.
    const int categories[] = {2, 3, 6, 1, 1, 1, 1};
    const double values[] = {1.0, 0.0, 0.0, 300, 3e9, 250, 4e-6};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r.initialName[i], names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(r.initialValues[i].category, categories[i]);
        EXPECT_EQ(r.initialValues[i].value, values[i]);
    }
    EXPECT_EQ(r.initialValues[3].kind, 0);
    EXPECT_EQ(xScale(), 1.0);  // the state's scale is reset

    // The record's copies are its own: a second fill replaces them.
    run().initialName[3] = "changed";
    // The second fill has to overwrite the changed name with the kernel's "F", so edits that were
    // not sent to the kernel are lost here.
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    EXPECT_EQ(run().initialName[3], "F");
    // A null record is accepted and gives 0, the same code as success.
    EXPECT_EQ(runfiles::atalskerFromKernel(nullptr), 0);
}

TEST_F(BeamRecord, ChangedRowsAndExperimentReachTheKernel) {
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    run().experiment.StartTime = 0.5;
    run().experiment.StopTime = 2;
    run().experiment.Tolerance = 1e-6;
    run().method.eviter = 7;
    run().flags.lres = 0;
    // Rows are addressed by their place in the table, not by name: row 3 is F and lands in real
    // parameter 0, rows 0 and 1 land in x and xd.
    run().initialValues[3].value = 600;  // F
    run().initialValues[0].value = 3;    // the dummy state
    run().initialValues[1].value = -2;   // its derivative
    ASSERT_EQ(runfiles::atalskerToKernel(&run()), 0);
    const auto& e = state().experiment;
    // The start time is written to two places: the experiment's StartTime and the current time, so
    // the run begins at 0.5.
    EXPECT_EQ(e.time, 0.5);
    EXPECT_EQ(e.StartTime, 0.5);
    EXPECT_EQ(e.StopTime, 2);
    EXPECT_EQ(e.Tolerance, 1e-6);
    EXPECT_EQ(e.eviter, 7);
    EXPECT_EQ(e.lres, 0);
    EXPECT_EQ(parameter(0), 600);
    // A row that was not edited carries the kernel's own value back, so E is unchanged.
    EXPECT_EQ(parameter(1), 3e9);
    EXPECT_EQ(vec(e.x)[0], 3);
    EXPECT_EQ(vec(e.xd)[0], -2);
    EXPECT_EQ(runfiles::atalskerToKernel(nullptr), 0);
}

TEST_F(BeamRecord, JacobianChoiceAndStateScales) {
    struct JacCase {
        int kernelJac, recordJac, expected;
    };
    // The record's choice counts when the kernel's own value is not 0. With 1 and 2 the result is
    // 2; with 0 and 2 it stays 0.
    for (const JacCase c : {JacCase{0, 0, 0}, JacCase{0, 2, 0}, JacCase{1, 0, 0}, JacCase{1, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.kernelJac << " x " << c.recordJac);
        // The refill comes before the two assignments, since it takes the record's method settings
        // from the kernel and would overwrite the case's value.
        ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
        state().experiment.jac = c.kernelJac;
        run().method.jac = c.recordJac;
        ASSERT_EQ(runfiles::atalskerToKernel(&run()), 0);
        EXPECT_EQ(state().experiment.jac, c.expected);
    }
    struct ScaleCase {
        double nominal, scale;
    };
    // The scale is the size of the nominal value without its sign, so -5 gives 5. A nominal of 0
    // cannot serve as a scale and gives 1.
    for (const ScaleCase c : {ScaleCase{-5, 5}, ScaleCase{5, 5}, ScaleCase{0, 1}}) {
        SCOPED_TRACE(c.nominal);
        run().initialValues[0].nominal = c.nominal;
        run().initialValues[0].minimum = 7;  // no part in the scale
        ASSERT_EQ(runfiles::atalskerToKernel(&run()), 0);
        EXPECT_EQ(xScale(), c.scale);
    }
}

TEST_F(BeamRecord, TheTimeGridGoesIntoOneStorageBlock) {
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    // Counted before a grid exists, so the checks below can tell one extra block from an
    // accumulation.
    const std::size_t blocks = kernel::storageBlockCount();
    // The order matters: a first grid of three points, then a shorter one that must replace it,
    // then an empty one that must release the block.
    for (const std::vector<double>& grid :
         {std::vector<double>{0, 0.25, 1}, std::vector<double>{2, 3}, std::vector<double>{}}) {
        SCOPED_TRACE(grid.size());
        run().ntgrid = static_cast<int>(grid.size());
        // For the empty grid this is an array of length zero and not a null pointer, so the count
        // is what says that there is no grid.
        run().tgrid = std::make_unique<double[]>(grid.size());
        std::copy(grid.begin(), grid.end(), run().tgrid.get());
        ASSERT_EQ(runfiles::atalskerToKernel(&run()), 0);
        const auto& e = state().experiment;
        EXPECT_EQ(e.ntgrid, static_cast<int>(grid.size()));
        if (grid.empty()) {
            // Index 0 stands for no grid, and the block count is back where it began.
            EXPECT_EQ(e.tgrid, 0);
            EXPECT_EQ(kernel::storageBlockCount(), blocks);
        } else {
            const std::span<double> stored = vec(e.tgrid);
            EXPECT_EQ(std::vector<double>(stored.begin(), stored.end()), grid);
            EXPECT_EQ(kernel::storageBlockCount(), blocks + 1);  // the earlier one is gone
        }
    }
}

TEST_F(BeamRecord, FinalValuesAtTheEndOfARun) {
    run().experiment.StopTime = 1;
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    // Set again because the fill has just replaced the record's experiment with the kernel's.
    run().experiment.StopTime = 1;
    // Given a different kind first, so the 3 expected below must come from the call.
    run().initialValues[0].kind = 1;
    auto& e = state().experiment;
    e.time = 0.4;
    vec(e.x)[0] = 5;
    // Not a value the beam's equations give for these parameters. Finding 123 in the record shows
    // that y is read from storage and not computed again.
    vec(state().layout.current.w)[0] = 123;
    vec(state().storage.realParameters)[2] = 260;
    ASSERT_EQ(runfiles::atalskerFinalValues(&run()), 0);
    const Atalsker& r = run();
    // The time reached becomes the new start and the stop time moves along with it: 1 + 0.4 = 1.4.
    // The record then describes a continuation.
    EXPECT_EQ(r.experiment.StartTime, 0.4);
    EXPECT_EQ(r.experiment.StopTime, 1.4);
    ASSERT_EQ(r.ni, 7);
    EXPECT_EQ(r.initialValues[0].value, 5);
    EXPECT_EQ(r.initialValues[2].value, 123);
    EXPECT_EQ(r.initialValues[5].value, 260);
    // The state, its derivative and the auxiliary get kind 3, while the four parameters stay fixed
    // with kind 0.
    const int kinds[] = {3, 3, 3, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.initialValues[i].kind, kinds[i]) << i;
}

// Before initialization the time is the record's start time, afterwards the kernel's current time.
// The two are set apart, 2.5 and 0.75, so the answer shows its source.
TEST_F(BeamRecord, TimeBeforeAndAfterInitialization) {
    ASSERT_EQ(runfiles::atalskerFromKernel(&run()), 0);
    run().experiment.StartTime = 2.5;
    state().experiment.time = 0.75;
    EXPECT_EQ(runfiles::fmuTime(&state()), 2.5);
    // The entry leaves no current instance behind.
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
    state().files.initialized = 1;
    EXPECT_EQ(runfiles::fmuTime(&state()), 0.75);
    EXPECT_EQ(runfiles::fmuTime(nullptr), 0.0);
}

TEST(CosimRecords, NoStopTimeBitRoundTrip) {
    KernelState component;
    kernel::MethodRecord m;
    // The undefined stop time travels as an extra bit in grid. The setter strips it and keeps it
    // apart, and the getter puts it back: 1 goes in with the bit, 1 is stored, 9 comes out, so the
    // bit is worth 8.
    m.grid = 1 | runfiles::kGridStopTimeUndefined;
    m.nt = 4;
    runfiles::fmuSetMethod(&component, m);
    EXPECT_EQ(component.files.run.method.grid, 1);
    EXPECT_EQ(component.files.run.method.nt, 4);
    EXPECT_EQ(runfiles::runfilesGroup(component).stopTimeUndefined, 1);
    EXPECT_EQ(runfiles::fmuGetMethod(&component).grid, 9);
    // The flag stays for the life of the instance.
    m.grid = 3;
    // This time the bit is not sent, yet the getter still adds it: 3 + 8 = 11.
    runfiles::fmuSetMethod(&component, m);
    EXPECT_EQ(component.files.run.method.grid, 3);
    EXPECT_EQ(runfiles::fmuGetMethod(&component).grid, 11);

    // The same method record on an instance that was not sent the bit comes back as 3, so the flag
    // belongs to the instance and is not shared.
    KernelState plain;
    runfiles::fmuSetMethod(&plain, m);
    EXPECT_EQ(runfiles::runfilesGroup(plain).stopTimeUndefined, 0);
    EXPECT_EQ(runfiles::fmuGetMethod(&plain).grid, 3);

    kernel::ExperimentRecord x;
    x.StopTime = 7;
    runfiles::fmuSetExperiment(&plain, x);
    EXPECT_EQ(runfiles::fmuGetExperiment(&plain).StopTime, 7);
    kernel::OutputFlags f;
    f.lform = 0;
    runfiles::fmuSetOutputFlags(&plain, &f);
    kernel::OutputFlags out;
    runfiles::fmuGetOutputFlags(&out, &plain);
    EXPECT_EQ(out.lform, 0);
    // Left at its default in the structure that was sent, which shows that lform alone was
    // switched off.
    EXPECT_EQ(out.lx, 1);
}

// Two distinct functions, so that a mix-up of the two hook slots shows in the addresses. The test
// compares the pointers without calling them.
void hookA(Atalsker*) {}
void hookB(Atalsker*) {}

// On a null component the getters give zeroed records, the setters do nothing and the hook getters
// give null. The zeros differ from the structures' own defaults: lx, for example, is 1 in a fresh
// OutputFlags.
TEST(CosimRecords, NullComponents) {
    const kernel::ExperimentRecord x = runfiles::fmuGetExperiment(nullptr);
    EXPECT_EQ(x.nInterval + x.Algorithm, 0);
    EXPECT_EQ(x.Tolerance, 0.0);
    const kernel::MethodRecord m = runfiles::fmuGetMethod(nullptr);
    EXPECT_EQ(m.grid + m.dense + m.memkey + m.eviter, 0);
    EXPECT_EQ(m.tscale, 0.0);
    kernel::OutputFlags f;
    runfiles::fmuGetOutputFlags(&f, nullptr);
    EXPECT_EQ(f.lx + f.ly + f.lw + f.la + f.lres + f.lform, 0);
    runfiles::fmuGetOutputFlags(nullptr, nullptr);
    runfiles::fmuSetExperiment(nullptr, x);
    runfiles::fmuSetMethod(nullptr, m);
    runfiles::fmuSetOutputFlags(nullptr, &f);
    runfiles::setBeforeWriteHook(nullptr, &hookA);
    runfiles::setAfterLoadHook(nullptr, &hookA);
    EXPECT_EQ(runfiles::beforeWriteHook(nullptr), nullptr);
    EXPECT_EQ(runfiles::afterLoadHook(nullptr), nullptr);
    // Setting row kinds reports 1 for a null component, unlike the transfers between record and
    // kernel, which give 0 for a null record.
    EXPECT_EQ(runfiles::fmuSetRowKinds(nullptr, 1, 1), 1);

    KernelState component;
    runfiles::setBeforeWriteHook(&component, &hookA);
    runfiles::setAfterLoadHook(&component, &hookB);
    EXPECT_EQ(runfiles::beforeWriteHook(&component), &hookA);
    EXPECT_EQ(runfiles::afterLoadHook(&component), &hookB);
    // Null flags leave the component's own flags as they were.
    runfiles::fmuSetOutputFlags(&component, nullptr);
    EXPECT_EQ(component.files.run.flags.lx, 1);
}

// Parameter categories 1, 5 and 8 stay fixed with kind 0 in each case. Continuing turns the state,
// category 2, from 0 to 3. Categories 3, 4 and 6 go from 1 to 3 when steady and continuing are
// both set; steady alone changes nothing.
TEST(CosimRecords, RowKindsBySteadyAndContinuing) {
    const int categories[] = {1, 2, 3, 4, 5, 6, 8};
    struct Case {
        int steady, continuing;
        std::array<int, 7> kinds;  // in the order of categories
    };
    const Case cases[] = {
        {0, 0, {0, 0, 1, 1, 0, 1, 0}},
        {1, 0, {0, 0, 1, 1, 0, 1, 0}},
        {0, 1, {0, 3, 1, 1, 0, 1, 0}},
        {1, 1, {0, 3, 3, 3, 0, 3, 0}},
    };
    KernelState component;
    Atalsker& r = component.files.run;
    r.ni = 7;
    // The test builds the rows itself, because this component has no model. ni has to match the
    // length of the array.
    r.initialValues = std::make_unique<kernel::InitialValueRow[]>(7);
    for (int i = 0; i < 7; ++i) r.initialValues[i].category = static_cast<std::int8_t>(categories[i]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steady << c.continuing);
        // No case expects kind 2, so a row that the call leaves out shows up as a failure.
        for (int i = 0; i < 7; ++i) r.initialValues[i].kind = 2;
        EXPECT_EQ(runfiles::fmuSetRowKinds(&component, c.steady, c.continuing), 0);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(r.initialValues[i].kind, c.kinds[i]) << categories[i];
    }
    // Once the instance is initialized the kinds are closed: the call gives 1 and row 1 keeps the
    // 3 from the last case, where 0, 0 would have made it 0.
    component.files.initialized = 1;
    EXPECT_EQ(runfiles::fmuSetRowKinds(&component, 0, 0), 1);
    EXPECT_EQ(r.initialValues[1].kind, 3);
}

// A kernel table of one string parameter, whose value the kernel holds in
// its string-parameter block.
class StringParameterRecord : public testsupport::FreshKernelState {
protected:
    // Fills the kernel's signal table by hand with one row, and points the kernel's view of the
    // string parameters at the fixture's array. The fixture owns that array, so a change made
    // through the kernel can be seen in value().
    void SetUp() override {
        FreshKernelState::SetUp();
        auto& t = state().signals;
        t.stringParameterCount = 1;
        t.initialRows.assign(1, kernel::InitialValueRow{});
        t.initialRows[0].category = kernel::kCategoryStringParameter;
        t.initialNames = {"path"};
        t.initialNamesAllocated = true;
        t.initialDescriptions = {"table file"};
        t.initialDescriptionsAllocated = true;
        state().views.stringParameters = strings_.data();
    }
    // Gives the pointer itself, so tests can check which buffer it points to as well as the text.
    char*& value() { return strings_[0]; }

    char start_[16] = "beam.txt";
    std::array<char*, 1> strings_{start_};
};

TEST_F(StringParameterRecord, ValueTravelsAsTheRowsDescription) {
    Atalsker& r = state().files.run;
    ASSERT_EQ(runfiles::atalskerFromKernel(&r), 0);
    ASSERT_EQ(r.ni, 1);
    // A row's numeric value cannot hold text, so the string goes into the description and replaces
    // "table file" there.
    EXPECT_EQ(r.initialDescription[0], "beam.txt");

    r.initialDescription[0] = "other.txt";
    ASSERT_EQ(runfiles::atalskerToKernel(&r), 0);
    EXPECT_STREQ(value(), "other.txt");
    // The value outlives a refill of the record that it points into.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(runfiles::atalskerFinalValues(&r), 0);
        EXPECT_EQ(value(), r.initialDescription[0].data());
        EXPECT_STREQ(value(), "other.txt");
    }

    // With the instance's own buffer the text is copied, cut at 500.
    runfiles::runfilesGroup(state()).stringParameterBuffers.resize(1);
    // 600 characters go in and 500 come out, so the cut is made by the transfer and not by the
    // length of the input.
    r.initialDescription[0] = std::string(600, 'x');
    ASSERT_EQ(runfiles::atalskerToKernel(&r), 0);
    // The pointer now leads to the instance's buffer instead of the record's string, so later
    // changes to the record no longer move it.
    EXPECT_EQ(value(), runfiles::runfilesGroup(state()).stringParameterBuffers[0].data());
    EXPECT_EQ(std::string(value()), std::string(500, 'x'));
}

}  // namespace
