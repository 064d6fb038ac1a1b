// The built marvektolenbusk.fmu in our own host: unpacked into a temporary
// folder and loaded by dlopen from binaries/linux64/<modelIdentifier>.so, as
// an importing tool does. Every logger call is compared as a whole list.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/fmu_host.h"

namespace {

constexpr fmi2ValueReference kF = 16777216, kE = 16777217;
constexpr fmi2ValueReference kY = 100663296, kTime = 268435455;

using Texts = std::vector<std::string>;

// A file that cannot be opened gives an empty text, so a comparison with expected contents fails
// instead of throwing. Binary mode keeps the bytes as they are.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The unit, loaded once per process (it is made to be instantiated once per
// process, and a library is not unloaded), and a fresh working folder per test.
class Unit : public ::testing::Test {
protected:
    // The static is constructed on the first call and shared by all tests of this fixture, so a
    // failed load is reported by each of them through ok() in SetUp.
    static host::FmuUnit& unit() {
        static host::FmuUnit u(MARVEK_FMU);
        return u;
    }
    void SetUp() override {
        // The first call loads the unit, and it comes before the folder is changed, so a relative
        // MARVEK_FMU would still be resolved from where the tests were started.
        ASSERT_TRUE(unit().ok()) << unit().error();
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char tmpl[] = "/tmp/unit_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Remembered before the change. The unit writes its status files into the current folder,
        // so a fresh one keeps files of earlier tests from being mistaken for this test's.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the folder first, then delete it; otherwise the process would be left in a working
        // folder that no longer exists.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    const host::Fmi2Functions& fmi() { return unit().fmi; }
    fmi2Component instantiate() {
        // Stored in a member because its address is handed to the unit, and the logger must stay
        // reachable after this function returns. The GUID is taken from the loaded unit, not from
        // a header of the source tree.
        callbacks_ = log_.callbacks();
        return fmi().instantiate("beam", fmi2CoSimulation, unit().guid().c_str(), "", &callbacks_, fmi2False,
                                 fmi2False);
    }
    double get(fmi2Component c, fmi2ValueReference vr) {
        // Shown by the caller's comparison if the read fails without writing a value.
        double v = -1;
        EXPECT_EQ(fmi().getReal(c, &vr, 1, &v), fmi2OK);
        return v;
    }
    fmi2Status set(fmi2Component c, fmi2ValueReference vr, double v) {
        return fmi().setReal(c, &vr, 1, &v);
    }
    // The messages since the last call, and forget them.
    Texts take() {
        // Texts only: clear() also drops the statuses and categories, so a test that needs those
        // reads log_.entries before it calls take().
        Texts t = log_.list();
        log_.clear();
        return t;
    }

    host::RecordingLogger log_;
    fmi2CallbackFunctions callbacks_{};
    std::filesystem::path dir_, previous_;
};

TEST_F(Unit, TheArchiveHoldsTheDescriptionAndTheLibrary) {
    // A set compared as a whole: an extra file in the archive fails the test just as a missing one
    // does. Folders are skipped, and names are relative to the unpacked folder.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(unit().folder()))
        if (e.is_regular_file())
            files.insert(std::filesystem::relative(e.path(), unit().folder()).string());
    EXPECT_EQ(files, (std::set<std::string>{"modelDescription.xml",
                                            "binaries/linux64/marvektolenbusk.so"}));
    EXPECT_EQ(unit().modelIdentifier(), "marvektolenbusk");
}

TEST_F(Unit, OnlyTheInterfaceIsExported) {
    std::vector<std::string> exported = unit().exportedSymbols();
    std::vector<std::string> expected = host::exportNames();
    // The order of the symbols means nothing, so both lists are sorted before they are compared.
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected);
    // Pins the length of the expected list itself, so that a function dropped from both the list
    // and the library is still noticed.
    EXPECT_EQ(expected.size(), 35u);
    EXPECT_STREQ(fmi().getVersion(), "2.0");
    EXPECT_STREQ(fmi().getTypesPlatform(), "default");
}

// The library shipped is stripped: no debug sections, no symbol table (the
// dynamic symbols a host binds stay, as the test above shows). It stays
// within 3 MB, which a host that unpacks the archive before every run pays
// for: of the optimized library only what the dense LU reaches is linked.
TEST_F(Unit, TheShippedLibraryIsStrippedAndSmall) {
    std::ifstream in(unit().libraryPath(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty image, which would pass the size limit and both
    // searches below without having shown anything.
    ASSERT_GT(image.size(), 1000u);
#ifndef __SANITIZE_ADDRESS__
    // Sanitizer instrumentation makes a library much larger, so the limit is left out of that
    // build.
    EXPECT_LE(image.size(), 3'000'000u);
#endif
    // An ELF file stores its section names as plain text, so searching the image for them tells
    // whether the sections are there.
    EXPECT_EQ(image.find(".debug_info"), std::string::npos);
    EXPECT_EQ(image.find(".symtab"), std::string::npos);
}

// What readelf says of a file, or an empty text.
std::string readelf(const char* option, const std::filesystem::path& file) {
    // Written to the current folder, which is the test's temporary one, so TearDown removes it.
    const std::filesystem::path out = std::filesystem::current_path() / "readelf.out";
    if (!host::runProgram({MARVEK_READELF, option, "--wide", file.string()}, out)) return "";
    return readFile(out);
}

// The library needs glibc and nothing else: no C++ runtime or libgcc of the
// host (they are linked in), and no glibc newer than README says.
TEST_F(Unit, TheLibraryNeedsGlibcAndNothingElse) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer build links its run-time libraries; the library as shipped "
                    "is checked in the default build";
#endif
    const std::string needs = readelf("--version-info", unit().libraryPath());
    ASSERT_NE(needs.find("Version needs section"), std::string::npos) << needs;
    const std::string readme = readFile(MARVEK_SOURCE_DIR "/README.md");
    std::smatch stated;
    // The stated version is read from the README instead of being repeated here, so the text and
    // the library cannot drift apart unnoticed.
    ASSERT_TRUE(std::regex_search(readme, stated, std::regex("needs glibc (\\d+)\\.(\\d+)")))
        << "README says which glibc the library needs";
    const int major = std::stoi(stated[1]), minor = std::stoi(stated[2]);
    // Everything before this heading is cut off, so that names in other sections of the output are
    // not taken for requirements.
    const std::string needsPart = needs.substr(needs.find("Version needs section"));
    // Splits a name at the underscore before the first digit: "GLIBC_2.17" gives GLIBC and 2.17.
    // GLIBCXX_3.4 or GCC_3.0 match as well, with another kind, and so fail the check below instead
    // of being passed over.
    const std::regex name("Name: ([A-Z_]*[A-Z])_([0-9][0-9.]*)");
    int newestMinor = 0;
    for (auto it = std::sregex_iterator(needsPart.begin(), needsPart.end(), name);
         it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1], version = (*it)[2];
        SCOPED_TRACE(kind + "_" + version);
        EXPECT_EQ(kind, "GLIBC");
        // Version numbers of another library cannot be compared with those of glibc.
        if (kind != "GLIBC") continue;
        int a = 0, b = 0;
        // Takes the first two parts; for "2.2.5" that is 2 and 2. Compared as numbers, 2.4 is
        // older than 2.17, while as text it would come after it.
        ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d", &a, &b), 2);
        EXPECT_TRUE(a < major || (a == major && b <= minor)) << "newer than README states";
        if (a == major) newestMinor = std::max(newestMinor, b);
    }
    // The loop rejects a requirement above the stated version; this rejects a statement above the
    // requirements. If the library needed 2.2.5 and 2.17, newestMinor would be 17 and the README
    // would have to say exactly 2.17.
    EXPECT_EQ(newestMinor, minor) << "README states a newer glibc than the library needs";
    const std::string dynamic = readelf("--dynamic", unit().libraryPath());
    // Picks the name between the brackets of each NEEDED entry, for example libc.so.6 from
    // "[libc.so.6]".
    const std::regex needed("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
    std::set<std::string> libraries;
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), needed);
         it != std::sregex_iterator(); ++it)
        libraries.insert((*it)[1]);
    // Compared as a set, so the order of the entries is free but an additional library fails the
    // test.
    EXPECT_EQ(libraries,
              (std::set<std::string>{"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}));
}

TEST_F(Unit, TheDescriptionAgreesWithTheLibrary) {
    const std::string& xml = unit().modelDescription();
    struct Attribute {
        const char* element;
        const char* name;
        const char* value;
    };
    // Values are compared as text, so "1e-4" and "0.0001" would count as different.
    const Attribute attributes[] = {
        {"fmiModelDescription", "fmiVersion", "2.0"},
        {"CoSimulation", "modelIdentifier", "marvektolenbusk"},
        {"CoSimulation", "canBeInstantiatedOnlyOncePerProcess", "true"},
        {"CoSimulation", "canHandleVariableCommunicationStepSize", "true"},
        {"CoSimulation", "canNotUseMemoryManagementFunctions", "true"},
        {"CoSimulation", "canGetAndSetFMUstate", "false"},
        {"CoSimulation", "canSerializeFMUstate", "false"},
        {"CoSimulation", "providesDirectionalDerivative", "false"},
        {"CoSimulation", "canInterpolateInputs", "true"},
        {"CoSimulation", "canRunAsynchronuously", "false"},
        {"CoSimulation", "needsExecutionTool", "false"},
        {"CoSimulation", "maxOutputDerivativeOrder", "1"},
        {"Category", "name", "Log"},
        {"fmiModelDescription", "version", "1.0"},
        {"fmiModelDescription", "generationTool", "marvektolenbusk"},
        // The run of our own host, with the tolerance the unit takes when
        // the host gives none.
        {"DefaultExperiment", "startTime", "0"},
        {"DefaultExperiment", "stopTime", "1"},
        {"DefaultExperiment", "stepSize", "0.1"},
        {"DefaultExperiment", "tolerance", "1e-4"},
    };
    for (const Attribute& a : attributes)
        EXPECT_EQ(host::xmlAttribute(xml, a.element, a.name), a.value) << a.element << " " << a.name;

    const std::vector<host::ScalarVariable> vars = host::scalarVariables(xml);
    std::vector<std::string> names;
    for (const auto& v : vars) names.push_back(v.name);
    // An ASSERT, because the checks below pick y and time by their positions 4 and 5.
    ASSERT_EQ(names, (Texts{"F", "E", "L", "I", "y", "time"}));
    EXPECT_EQ(vars[4].causality, "output");
    EXPECT_EQ(vars[5].causality, "independent");
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi().setupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    // Initialization mode is entered but not left: that is the earliest point at which the values
    // below are expected to be readable.
    ASSERT_EQ(fmi().enterInitializationMode(c), fmi2OK);
    // Values can be read from initialization on: the parameters at their
    // start values, and every other variable, time included.
    for (const auto& v : vars) {
        SCOPED_TRACE(v.name);
        if (v.causality == "parameter") {
            EXPECT_EQ(v.variability, "tunable");
            EXPECT_EQ(v.initial, "exact");
            ASSERT_TRUE(v.hasStart);
            // An exact comparison: the start value in the description and the one in the library
            // must be the same double.
            EXPECT_EQ(get(c, v.valueReference), v.start);
        }
    }
    EXPECT_EQ(get(c, vars[4].valueReference), 130208.33333333333);
    // Time reads as the start time given to setupExperiment, since no step has been made.
    EXPECT_EQ(get(c, vars[5].valueReference), 0);
    fmi().freeInstance(c);
}

TEST_F(Unit, TheBeamRun) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    // take() also empties the log, so each later comparison covers only what was logged since the
    // one before.
    EXPECT_EQ(take(), Texts{"beam started"});
    ASSERT_EQ(fmi().setupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    ASSERT_EQ(fmi().enterInitializationMode(c), fmi2OK);
    // Each message without the line ends it begins or ends with.
    EXPECT_EQ(take(), (Texts{"results will NOT be written since no file given.",
                             "Integration started at T = 0 using integration method DASSL\n"
                             "(DAE multi-step solver (dassl/dasslrt, modified))"}));
    ASSERT_EQ(fmi().exitInitializationMode(c), fmi2OK);
    const fmi2ValueReference refs[] = {kF, kE, 16777218, 16777219, kY};
    double v[5] = {};
    ASSERT_EQ(fmi().getReal(c, refs, 5, v), fmi2OK);
    EXPECT_EQ(v[0], 300);
    EXPECT_EQ(v[1], 3e9);
    EXPECT_EQ(v[2], 250);
    EXPECT_EQ(v[3], 4e-6);
    EXPECT_EQ(v[4], 130208.33333333333);

    // A single step from 0, so the time is exactly 0.1, with no rounding from adding up steps.
    ASSERT_EQ(fmi().doStep(c, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.1);
    ASSERT_EQ(set(c, kF, 600), fmi2OK);
    // No step lies between the write and this read, so the unit has to evaluate y for the new
    // input: 600 * 250^3 / 36000 = 260416.67, twice the value at 300, since y is proportional to
    // F.
    EXPECT_EQ(get(c, kY), 260416.66666666666);  // what F = 600 gives, before the step
    ASSERT_EQ(fmi().doStep(c, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kY), 260416.66666666666);
    // Neither the two steps nor the write between them may log anything.
    EXPECT_EQ(take(), Texts{});

    // Terminating before freeing is what makes the run count as finished; the next test leaves it
    // out and gets the failure file.
    ASSERT_EQ(fmi().terminate(c), fmi2OK);
    fmi().freeInstance(c);
    EXPECT_EQ(readFile("success."), "Finished\n\n");
    // The status file has the same text as the file named after the outcome.
    EXPECT_EQ(readFile("status."), "Finished\n\n");
    EXPECT_FALSE(std::filesystem::exists("failure."));
}

TEST_F(Unit, FreeWithoutTerminateIsAFailure) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi().setupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    ASSERT_EQ(fmi().enterInitializationMode(c), fmi2OK);
    // Initialization went well, so the missing terminate is the one thing that can turn this run
    // into a failure.
    fmi().freeInstance(c);
    EXPECT_EQ(readFile("failure."), "Failed\n\n");
    EXPECT_EQ(readFile("status."), "Failed\n\n");
    EXPECT_FALSE(std::filesystem::exists("success."));
}

TEST_F(Unit, ADivisionByZero) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    // The write itself succeeds, as nothing is evaluated yet. The zero matters at initialization,
    // where 3.0*(E*I) becomes 0 under a numerator of 300 * 250^3 = 4.6875e9.
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    ASSERT_EQ(fmi().setupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    // Drops "beam started", so the list below holds just the messages of the failed
    // initialization.
    take();
    EXPECT_EQ(fmi().enterInitializationMode(c), fmi2Error);
    // Collected before take(), which empties log_.entries.
    std::vector<fmi2Status> statuses;
    for (const auto& e : log_.entries) statuses.push_back(e.status);
    // An error is one logger call without the blank lines around it.
    EXPECT_EQ(take(), (Texts{"Error: The following error was detected at time: 0",
                             "Model error - division by zero: (F*L*L*L) / (3.0*(E*I)) = "
                             "(4.6875e+09) / (0)",
                             "Error: Integrator failed to start model.",
                             "Initialization Failed"}));
    // Each with the severity of what it says.
    EXPECT_EQ(statuses, (std::vector<fmi2Status>{fmi2Error, fmi2Error, fmi2Error, fmi2Error}));
    // The unit allows one instance per process, so this one must go before the second is made.
    fmi().freeInstance(c);

    // The same fault met later: the new instance has E at its start value again and initializes,
    // and the zero written afterwards is noticed by the step.
    c = instantiate();
    ASSERT_EQ(fmi().setupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    ASSERT_EQ(fmi().enterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi().exitInitializationMode(c), fmi2OK);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    take();
    EXPECT_EQ(fmi().doStep(c, 0, 0.1, fmi2True), fmi2Error);
    // Searched for within the joined messages, because this half checks just that the cause is
    // named, not the exact list.
    EXPECT_NE(log_.messages().find("division by zero"), std::string::npos) << log_.messages();
    fmi().freeInstance(c);
}

TEST_F(Unit, TheUnsupportedFunctions) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    // Drops the start message, so that entry k of the log belongs to case k below.
    take();
    const host::Fmi2Functions& f = fmi();
    fmi2FMUstate state = nullptr;
    std::size_t size = 0;
    fmi2FMUstate foreign = &size;  // a state the unit never gave
    fmi2Byte bytes[4] = {};
    fmi2Status status = fmi2OK;
    fmi2Real real = 0;
    fmi2Integer integer = 0;
    fmi2Boolean boolean = 0;
    fmi2String text = nullptr;
    struct Case {
        fmi2Status result;
        const char* message;
        fmi2Status expected = fmi2Error;
    };
    // The status inquiries discard what the unit cannot give; the run goes on.
    const Case cases[] = {
        {f.getFMUstate(c, &state), "fmi2GetFMUstate is not supported for Co-Simulation with Korvel libds Solvers"},
        {f.setFMUstate(c, state), "fmi2SetFMUstate is not supported for Co-Simulation with Korvel libds Solvers"},
        {f.freeFMUstate(c, &foreign), "fmi2FreeFMUstate is not supported for Co-Simulation with Korvel Solvers"},
        {f.serializedFMUstateSize(c, state, &size), "fmi2SerializedFMUstateSize is not supported for Co-Simulation with Korvel Solvers"},
        {f.serializeFMUstate(c, state, bytes, 4), "fmi2SerializeFMUstate is not supported for Co-Simulation with Korvel Solvers"},
        {f.deSerializeFMUstate(c, bytes, 4, &state), "fmi2DeSerializeFMUstate is not supported for Co-Simulation with Korvel Solvers"},
        {f.cancelStep(c), "fmiCancelStep is not supported"},
        {f.getStatus(c, fmi2DoStepStatus, &status), "fmi2GetStatus: marvektolenbusk gives no status of kind 0 (no step is ever pending)", fmi2Discard},
        {f.getRealStatus(c, fmi2LastSuccessfulTime, &real), "fmi2GetRealStatus: marvektolenbusk gives no status of kind 2 (the run is not initialized)", fmi2Discard},
        {f.getIntegerStatus(c, fmi2DoStepStatus, &integer), "fmi2GetIntegerStatus: marvektolenbusk gives no status of kind 0 (it has no integer status)", fmi2Discard},
        {f.getBooleanStatus(c, fmi2DoStepStatus, &boolean), "fmi2GetBooleanStatus: marvektolenbusk gives no status of kind 0 (only fmi2Terminated)", fmi2Discard},
        {f.getStringStatus(c, fmi2PendingStatus, &text), "fmi2GetStringStatus: marvektolenbusk gives no status of kind 1 (no step is ever pending)", fmi2Discard},
    };
    // The calls run while the array is initialized, and a braced list is evaluated from left to
    // right, so the log follows the order of the cases. The counts must match before the loop
    // indexes both: each call logs exactly one message.
    ASSERT_EQ(log_.entries.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].message);
        EXPECT_EQ(cases[k].result, cases[k].expected);
        EXPECT_EQ(log_.entries[k].message, cases[k].message);
        // The severity given to the logger must be the status the call returned: an error for the
        // state functions and cancelStep, a discard for the status inquiries.
        EXPECT_EQ(log_.entries[k].status, cases[k].expected);
        EXPECT_EQ(log_.entries[k].category, "Log");
    }
    fmi().freeInstance(c);
}

}  // namespace

// The resources folder as fmi2Instantiate takes it: a file URI whose bytes
// outside letters, digits and "/-._~:" are percent-encoded (UTF-8).
TEST(FmuUnitResources, TheLocationIsAPercentEncodedFileUri) {
    // The space and the percent sign both need encoding. The literal % must become %25, giving
    // "a%25b", or a reader would take "%b/" for an escape.
    const std::filesystem::path top = std::filesystem::temp_directory_path() / "marvek_uri a%b";
    // Five Greek letters of two UTF-8 bytes each, so each becomes two escapes: U+03A9 is the bytes
    // CE A9, written %CE%A9.
    const std::filesystem::path folder = top / std::filesystem::path(u8"\u03a9\u03bc\u03ad\u03b3\u03b1");
    std::filesystem::create_directories(folder);
    const host::FmuUnit unit(folder);  // no unit there: only its folder counts
    // The temporary folder's own path goes in unencoded, so this expectation holds where that path
    // needs no escapes.
    const std::string expected = "file://" + std::filesystem::absolute(top.parent_path()).generic_string() +
                                 "/marvek_uri%20a%25b/%CE%A9%CE%BC%CE%AD%CE%B3%CE%B1/resources";
    // Removed before the check, so the location must be available without the folder being there.
    std::filesystem::remove_all(top);
    EXPECT_EQ(unit.resourceLocation(), expected);
}
