/*
 * Checks the life of an Atalsker record: creation with defaults, deep copy, clearing, resetting,
 * and what happens when storage runs out. filled() builds the populated record that the copy,
 * failure and clear tests work on. injectAtalskerStorageFailure(k) arms a hook that lets k storage
 * requests succeed and fails the next one, after which it is spent; a count that is not used up
 * stays armed, so such tests switch it off with -1. A failure shows as a null pointer plus a text
 * read through matfiles::amatMessage.
 */
#include "kernel/storage/atalsker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <variant>

#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"

namespace {

using kernel::Atalsker;

// The reason comes from strerror, whose wording differs between platforms, so the expected text is
// built at run time.
const std::string kNoStorage = std::string("Not possible to allocate enough storage for talsker input:\n") +
                               std::strerror(ENOMEM) + "\n";

// Variants let int and double settings share one table. Two variants are equal only when they hold
// the same type, so an int 0 does not match an expected 0.0 and a member that changes its type is
// noticed too.
struct Field {
    const char* name;
    std::variant<int, double> actual;
    std::variant<int, double> expected;
};

TEST(Atalsker, NewRecordCarriesTheDefaults) {
    const std::unique_ptr<Atalsker> r = kernel::atalskerNew();
    ASSERT_NE(r, nullptr);
    const auto& e = r->experiment;
    const auto& m = r->method;
    const auto& f = r->flags;
    const Field fields[] = {
        {"StartTime", e.StartTime, 0.0}, {"StopTime", e.StopTime, 0.0},
        {"Increment", e.Increment, 0.0}, {"nInterval", e.nInterval, 100},
        {"Tolerance", e.Tolerance, 1e-4}, {"MaxFixedStep", e.MaxFixedStep, 0.0},
        {"Algorithm", e.Algorithm, 8},
        {"grid", m.grid, 1}, {"nt", m.nt, 1}, {"dense", m.dense, 3}, {"evgrid", m.evgrid, 1},
        {"evu", m.evu, 1}, {"evuord", m.evuord, 0}, {"error", m.error, 0}, {"jac", m.jac, 0},
        {"xd0c", m.xd0c, 0}, {"f3", m.f3, 0}, {"f4", m.f4, 0}, {"f5", m.f5, 0},
        {"debug", m.debug, 0}, {"pdebug", m.pdebug, 100}, {"fmax", m.fmax, 0},
        {"ordmax", m.ordmax, 0}, {"hmax", m.hmax, 0.0}, {"hmin", m.hmin, 0.0}, {"h0", m.h0, 0.0},
        {"teps", m.teps, 2e-14}, {"eveps", m.eveps, 1e-10}, {"eviter", m.eviter, 20},
        {"delaym", m.delaym, 1e-6}, {"fexcep", m.fexcep, 1}, {"tscale", m.tscale, 1.0},
        {"shared", m.shared, 1}, {"memkey", m.memkey, 2473},
        {"lprec", f.lprec, 0}, {"lx", f.lx, 1}, {"lxd", f.lxd, 0}, {"lu", f.lu, 0},
        {"ly", f.ly, 1}, {"lz", f.lz, 0}, {"lw", f.lw, 1}, {"la", f.la, 1},
        {"lperf", f.lperf, 0}, {"levent", f.levent, 0}, {"lres", f.lres, 1},
        {"lshare", f.lshare, 0}, {"lform", f.lform, 1},
        {"ntgrid", r->ntgrid, 0}, {"ndp", r->ndp, 0}, {"nip", r->nip, 0}, {"nlp", r->nlp, 0},
        {"np", r->np, 0}, {"nx", r->nx, 0}, {"nu", r->nu, 0}, {"ny", r->ny, 0},
        {"nw", r->nw, 0}, {"ni", r->ni, 0},
    };
    for (const Field& c : fields) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(r->tgrid, nullptr);
    EXPECT_EQ(r->initialName, nullptr);
    EXPECT_EQ(r->initialDescription, nullptr);
    EXPECT_EQ(r->initialValues, nullptr);
}

// A record with a grid of two points and three rows, descriptions optional.
std::unique_ptr<Atalsker> filled(bool descriptions) {
    auto r = kernel::atalskerNew();
    // These three settings differ from the defaults 0, 1 and 1, so a copy that merely kept its
    // defaults would be noticed.
    r->experiment.StopTime = 2;
    r->method.grid = 2;
    r->flags.lres = 0;
    r->ntgrid = 2;
    r->tgrid = std::make_unique<double[]>(2);
    r->tgrid[0] = 0.5;
    r->tgrid[1] = 1.5;
    r->np = 2;
    r->nw = 1;
    r->ni = 3;
    r->initialName = std::make_unique<std::string[]>(3);
    r->initialValues = std::make_unique<kernel::InitialValueRow[]>(3);
    const char* names[] = {"F", "path", "y"};
    for (int i = 0; i < 3; ++i) {
        r->initialName[i] = names[i];
        r->initialValues[i].value = 10.0 + i;
        r->initialValues[i].nominal = -5;
        r->initialValues[i].kind = 2;
        r->initialValues[i].savedValue = 7;
    }
    r->initialValues[1].category = kernel::kCategoryStringParameter;
    if (descriptions) {
        r->initialDescription = std::make_unique<std::string[]>(3);
        // The third description stays an empty string; it still counts as one storage request when
        // the record is copied.
        r->initialDescription[0] = "force";
        r->initialDescription[1] = "/tmp/table.txt";
    }
    return r;
}

TEST(Atalsker, CopyIsDeepAndHasDescriptionsOnlyWhenTheSourceHas) {
    for (const bool descriptions : {true, false}) {
        SCOPED_TRACE(descriptions ? "with descriptions" : "without descriptions");
        const auto source = filled(descriptions);
        const auto copy = kernel::atalskerCopy(source.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->experiment.StopTime, 2);
        EXPECT_EQ(copy->method.grid, 2);
        EXPECT_EQ(copy->flags.lres, 0);
        EXPECT_EQ(copy->np, 2);
        EXPECT_EQ(copy->nw, 1);
        ASSERT_EQ(copy->ntgrid, 2);
        // Comparing the unique_ptrs compares addresses: the copy must hold an array of its own.
        ASSERT_NE(copy->tgrid, source->tgrid);
        EXPECT_EQ(copy->tgrid[1], 1.5);
        ASSERT_EQ(copy->ni, 3);
        ASSERT_NE(copy->initialValues, source->initialValues);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(copy->initialName[i], source->initialName[i]);
            // Comparing raw bytes covers every member of a row, including those not named in this
            // test, and any padding as well.
            EXPECT_EQ(std::memcmp(&copy->initialValues[i], &source->initialValues[i],
                                  sizeof(kernel::InitialValueRow)),
                      0);
        }
        if (descriptions) {
            ASSERT_NE(copy->initialDescription, nullptr);
            EXPECT_EQ(copy->initialDescription[1], "/tmp/table.txt");
            EXPECT_EQ(copy->initialDescription[2], "");
        } else {
            EXPECT_EQ(copy->initialDescription, nullptr);
        }
        // The copy owns its own texts.
        source->initialName[0] = "changed";
        EXPECT_EQ(copy->initialName[0], "F");
    }
}

TEST(Atalsker, NullSourceAndMissingArrays) {
    (void)matfiles::amatSetMessage("untouched");
    // A null source is not a storage failure, so it gives null without replacing the message.
    EXPECT_EQ(kernel::atalskerCopy(nullptr), nullptr);
    EXPECT_STREQ(matfiles::amatMessage(), "untouched");

    // Counts without arrays (a half-read record) copy the counts only.
    Atalsker source;
    source.ni = 4;
    source.ntgrid = 3;
    const auto copy = kernel::atalskerCopy(&source);
    // Copying must go by the array pointers and not by the counts: ni = 4 with null arrays may not
    // lead to reading four names.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ni, 4);
    EXPECT_EQ(copy->initialName, nullptr);
    EXPECT_EQ(copy->initialValues, nullptr);
    EXPECT_EQ(copy->tgrid, nullptr);
}

TEST(Atalsker, AnEmptyRecordNeedsOnlyTheRecordItself) {
    Atalsker source;
    source.experiment.StopTime = 3;
    // One storage request succeeds, any second one would fail.
    kernel::injectAtalskerStorageFailure(1);
    const auto copy = kernel::atalskerCopy(&source);
    // The copy used up the single allowed request, so the hook is still armed and would fail the
    // next request of a later test.
    kernel::injectAtalskerStorageFailure(-1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->experiment.StopTime, 3);
}

TEST(Atalsker, EveryStorageFailureGivesTheTextAndNoCopy) {
    const auto source = filled(true);
    // The record, the grid, the names array and 3 names, the rows, the
    // descriptions array and 3 descriptions.
    constexpr int kRequests = 11;
    // Each k fails a different request: k = 0 the record itself, k = 10 the eleventh and last.
    for (int k = 0; k < kRequests; ++k) {
        SCOPED_TRACE(k);
        (void)matfiles::amatSetMessage("No message.");
        kernel::injectAtalskerStorageFailure(k);
        EXPECT_EQ(kernel::atalskerCopy(source.get()), nullptr);
        EXPECT_EQ(matfiles::amatMessage(), kNoStorage);
    }
    // With 1 + 1 + 4 + 1 + 4 = 11 requests allowed the copy succeeds, so the count is exact: a
    // twelfth request would give null here, and a copy needing fewer would have succeeded inside
    // the loop.
    kernel::injectAtalskerStorageFailure(kRequests);
    EXPECT_NE(kernel::atalskerCopy(source.get()), nullptr);
    kernel::injectAtalskerStorageFailure(-1);

    kernel::injectAtalskerStorageFailure(0);
    EXPECT_EQ(kernel::atalskerNew(), nullptr);
    EXPECT_EQ(matfiles::amatMessage(), kNoStorage);
    EXPECT_NE(kernel::atalskerNew(), nullptr);  // the hook fired once
}

TEST(Atalsker, ClearKeepsTheValuesAndClearingTwiceIsHarmless) {
    auto r = filled(true);
    // filled() leaves these six counts at 0; setting them to 1 makes it visible that clearing
    // resets them.
    r->ndp = r->nip = r->nlp = r->nx = r->nu = r->ny = 1;
    for (int pass = 0; pass < 2; ++pass) {
        kernel::atalskerClear(r.get());
        EXPECT_EQ(r->experiment.StopTime, 2);
        EXPECT_EQ(r->method.grid, 2);
        EXPECT_EQ(r->flags.lres, 0);
        EXPECT_EQ(r->ntgrid + r->ndp + r->nip + r->nlp + r->np + r->nx + r->nu + r->ny + r->nw +
                      r->ni,
                  0);
        EXPECT_EQ(r->tgrid, nullptr);
        EXPECT_EQ(r->initialName, nullptr);
        EXPECT_EQ(r->initialDescription, nullptr);
        EXPECT_EQ(r->initialValues, nullptr);
    }
    kernel::atalskerClear(nullptr);

    // Unlike atalskerClear, atalskerDefaults also puts the settings back: StopTime from 2 to 0,
    // grid from 2 to 1 and lres from 0 to 1.
    auto d = filled(true);
    kernel::atalskerDefaults(d.get());
    EXPECT_EQ(d->experiment.StopTime, 0);
    EXPECT_EQ(d->method.grid, 1);
    EXPECT_EQ(d->flags.lres, 1);
    EXPECT_EQ(d->ni, 0);
    EXPECT_EQ(d->initialValues, nullptr);
    kernel::atalskerDefaults(nullptr);
}

}  // namespace
