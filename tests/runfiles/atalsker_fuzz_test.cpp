// A bounded loop of hostile input files for the reader, in both modes:
// mutated files of every layout and form, truncations, NaN and huge values,
// very long names, wrong categories. Each read gives a record or none with a
// text, never a crash, a leak or undefined behaviour (the sanitizer build
// runs it); a record it gives is written and read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/storage/atalsker.h"
#include "matfiles/amat.h"
#include "runfiles/atalsker_files.h"
#include "tests/runfiles/input_file_builder.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::Atalsker;

std::string fileBytes(const char* name) { return testsupport::readFile(name); }

void writeBytes(const char* name, const std::string& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The record of a full 1.4 file: one row of every category.
std::unique_ptr<Atalsker> seedRecord() {
    auto r = kernel::atalskerNew();
    const char* names[] = {"p", "x", "der(x)", "y", "u", "w", "s"};
    const int categories[] = {1, 2, 3, 4, 5, 6, 8};
    r->ni = 7;
    r->initialName = std::make_unique<std::string[]>(7);
    r->initialDescription = std::make_unique<std::string[]>(7);
    r->initialValues = std::make_unique<kernel::InitialValueRow[]>(7);
    for (int i = 0; i < 7; ++i) {
        r->initialName[i] = names[i];
        r->initialDescription[i] = std::string("about ") + names[i];
        r->initialValues[i].category = static_cast<std::int8_t>(categories[i]);
        r->initialValues[i].kind = static_cast<std::int8_t>(i % 4);
        r->initialValues[i].value = i + 0.5;
    }
    r->ntgrid = 2;
    r->tgrid = std::make_unique<double[]>(2);
    r->tgrid[1] = 1;
    return r;
}

std::vector<std::string> seedFiles() {
    std::vector<std::string> seeds;
    auto r = seedRecord();
    for (int format : {0, 1}) {
        EXPECT_EQ(runfiles::atalskerWrite("seed", format, r.get(), "seed"), 0);
        seeds.push_back(fileBytes("seed"));
        EXPECT_EQ(runfiles::atalskerWriteOld("seed", format, r.get(), "seed"), 0);
        seeds.push_back(fileBytes("seed"));
    }
    // Hand-made text files: NaN and huge values, a long name, a wrong category.
    const std::string longName(5000, 'n');
    seeds.push_back(testfiles::InputFile("1.3")
                        .vector("experiment", {0, 1e300, -1e300, 1e300, 1e-4, 0, 1e300})
                        .vector("method", std::vector<double>(27, 1e300))
                        .table({{longName, 1e300, -1e300, 0, 0, 1, 1e300}, {"x", -2, 0, 0, 0, 9, 0}})
                        .text());
    seeds.push_back(testfiles::InputFile("1.2")
                        .vector("experiment", {0, 1, 0, 10, 1e-4, 8})
                        .table({{"x", 0, 0, 0, 0, 2, 0}, {"der(x)", 0, 0, 0, 0, 3, 0}}, true)
                        .text());
    return seeds;
}

// Text-minded edits: bytes, cuts, numbers and words a file might carry.
std::string mutate(std::string s, std::mt19937& rng) {
    static const char* tokens[] = {"NaN", "1e300", "-1.5", "2147483648", "-7", "999999999", "(", ")", ",",
                                   "\n", "char", "double", "int", "1.4", "initialValue", "Atalsker"};
    const int edits = 1 + static_cast<int>(rng() % 5);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 6) {
            case 0: s[at] = static_cast<char>(rng()); break;
            case 1: s.resize(at); break;
            case 2: s.insert(at, tokens[rng() % std::size(tokens)]); break;
            case 3: {  // a hostile 32-bit word for the binary headers
                static const std::uint32_t words[] = {0x7fffffffu, 0x80000000u, 0xffffffffu, 0u, 5000u};
                const std::uint32_t w = words[rng() % std::size(words)];
                for (std::size_t k = 0; k < 4 && at + k < s.size(); ++k) s[at + k] = static_cast<char>(w >> (8 * k));
                break;
            }
            case 4: s[at] = "0123456789.-+eE \n"[rng() % 17]; break;
            default: s.erase(at, 1 + rng() % 16); break;
        }
    }
    return s;
}

// The invariants of any record the reader gives.
void checkRecord(const Atalsker& r) {
    ASSERT_GE(r.ni, 0);
    ASSERT_GE(r.ntgrid, 0);
    if (r.ni > 0) {
        ASSERT_NE(r.initialName, nullptr);
        ASSERT_NE(r.initialValues, nullptr);
    }
    if (r.ntgrid > 0) {
        ASSERT_NE(r.tgrid, nullptr);
    }
}

class HostileFiles : public testsupport::FreshKernelState {};

TEST_F(HostileFiles, GiveARecordOrATextAndNothingElse) {
    testsupport::TempDir dir;
    testsupport::CapturedLog log;  // the notes about unknown names
    const std::vector<std::string> seeds = seedFiles();
    for (const std::string& seed : seeds) {
        writeBytes("fuzz", seed);
        std::unique_ptr<Atalsker> r(runfiles::atalskerRead("fuzz", nullptr));
        EXPECT_TRUE(r != nullptr || std::string(matfiles::amatMessage()).find("initial") != std::string::npos)
            << matfiles::amatMessage();
    }
    std::mt19937 rng(20261219u);
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    int records = 0;
    for (; runs < 20000; ++runs) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
        const std::string input = mutate(seeds[static_cast<std::size_t>(runs) % seeds.size()], rng);
        writeBytes("fuzz", input);
        const bool model = runs % 2 == 1;
        std::unique_ptr<Atalsker> owned = model ? testfiles::smallModel() : nullptr;
        Atalsker* r = runfiles::atalskerRead("fuzz", owned.get());
        if (r == nullptr) {
            EXPECT_GT(std::string(matfiles::amatMessage()).size(), 0u);
        } else {
            ++records;
            if (!model) owned.reset(r);
            checkRecord(*owned);
            // What was read can be written, and read again (a record of
            // the old layout may then lack its unnamed derivatives).
            EXPECT_EQ(runfiles::atalskerWrite("again", runs % 4 < 2 ? 0 : 1, owned.get(), "x"), 0)
                << matfiles::amatMessage();
            std::unique_ptr<Atalsker> back(runfiles::atalskerRead("again", nullptr));
        }
        log.entries.clear();
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "input " << runs << " of " << input.size() << " bytes";
            break;
        }
    }
    EXPECT_GT(runs, 100);
    EXPECT_GT(records, 0);
    std::printf("%d inputs, %d records\n", runs, records);
}

}  // namespace
