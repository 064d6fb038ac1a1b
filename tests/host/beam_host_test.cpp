// Our own host's run of the beam, as a user starts it: every row at the
// point t0 + k*h, with what the host set at that point.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/fmu_host.h"

namespace {

std::vector<std::string> lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs our host with one argument in a fresh folder; the lines it printed and
// the files it left there beside them.
struct HostRun {
    bool ran = false;
    std::vector<std::string> rows;
    std::vector<std::string> files;
};

HostRun runHost(const std::string& argument, bool copyUnit = false) {
    char tmpl[] = "/tmp/beam_host_XXXXXX";
    HostRun run;
    if (mkdtemp(tmpl) == nullptr) return run;
    const std::filesystem::path dir = tmpl, previous = std::filesystem::current_path();
    if (copyUnit) std::filesystem::copy_file(MARVEK_FMU, dir / argument);
    std::filesystem::current_path(dir);
    run.ran = host::runProgram({MARVEK_BEAM_HOST, argument}, dir / "rows.txt");
    run.rows = lines(dir / "rows.txt");
    std::filesystem::current_path(previous);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "rows.txt" && name != argument) run.files.push_back(name);
    }
    std::filesystem::remove_all(dir);
    return run;
}

TEST(BeamHost, HelpIsAUsageTextAndRunsNothing) {
    const HostRun run = runHost("-h");
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.rows.empty());
    EXPECT_EQ(run.rows[0].rfind("usage: ", 0), 0u) << run.rows[0];
    EXPECT_NE(run.rows[0].find("<file.fmu or its unpacked folder> [step]"), std::string::npos);
    EXPECT_EQ(run.files, std::vector<std::string>{});  // no unit ran: no status files
}

TEST(BeamHost, AUnitWhoseNameBeginsWithADashIsUnpackedAsAFile) {
    const HostRun run = runHost("-beam.fmu", true);
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.rows.size(), 12u);
    EXPECT_EQ(run.rows[0], "time F E L I y");
}

TEST(BeamHost, PrintsEachPointWithWhatItSetThere) {
    const HostRun run = runHost(MARVEK_FMU);
    const std::vector<std::string>& rows = run.rows;
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "time F E L I y");
    const std::string start = " 3000000000 250 3.9999999999999998e-06 ";
    const std::string y300 = "130208.33333333333", y600 = "260416.66666666666";
    const std::vector<std::string> expected = {
        "0 300" + start + y300,
        "0.10000000000000001 300" + start + y300,
        "0.20000000000000001 300" + start + y300,
        "0.30000000000000004 300" + start + y300,
        "0.40000000000000002 300" + start + y300,
        // F = 600 from here on; y with it, in the same row.
        "0.5 600" + start + y600,
        "0.60000000000000009 600" + start + y600,
        "0.70000000000000007 600" + start + y600,
        "0.80000000000000004 600" + start + y600,
        "0.90000000000000002 600" + start + y600,
        "1 600" + start + y600,
    };
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()), expected);
}

}  // namespace
