// The persistent pools are never reset, so filling them is a test program of
// its own: no other test of the process could allocate from them afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modellib/array_pools.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using testsupport::evaluate;
using testsupport::failedCondition;

using PersistentPools = testsupport::FreshKernelState;

// Addresses are carried as integers so that pools of different element types can go through one
// loop; elementSize turns a count of elements into a distance in bytes.
struct PoolCase {
    const char* name;
    int size;
    std::function<std::uintptr_t(int)> allocate;
    std::size_t elementSize;
    const char* messageStart;
    const char* condition;
};

// The first line of the refusal text; the temporary pools' test checks the
// whole texts, which both sets share.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Each pool is filled in steps within one test, because what it hands out cannot be taken back.
// The steps therefore depend on their order, and each size is chosen from what the previous ones
// left.
TEST_F(PersistentPools, AFullPoolStillServesWhatFitsInLaterEvaluations) {
    auto addr = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::vector<PoolCase> cases = {
        {"reals", kRealBufferSizeNon, [=](int n) { return addr(RealAllocateNon(n)); },
         sizeof(double), "  Out of memory for reals",
         "currentMarkNon.place.Realbuffer<EndRealbufferNon"},
        {"integers", kIntegerBufferSize, [=](int n) { return addr(IntegerAllocateNon(n)); },
         sizeof(int), "  Out of memory for integers",
         "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon"},
        {"sizes", kSizeBufferSize, [=](int n) { return addr(SizeAllocateNon(n)); }, sizeof(int),
         "  Out of memory for array dimensions",
         "currentMarkNon.place.Sizebuffer<EndSizebufferNon"},
        {"strings", kStringBufferSize, [=](int n) { return addr(StringAllocateNon(n)); },
         sizeof(String), "  Out of memory for strings",
         "currentMarkNon.place.Stringbuffer<EndStringbufferNon"},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uintptr_t start = 0;
        // A request for zero elements takes nothing and reveals where the next block will start.
        EXPECT_EQ(evaluate([&] { start = c.allocate(0); }).status, 0);
        // The condition wants the place after the allocation to lie strictly before the end, so
        // asking for the full size fails by one element. A negative count is refused with the same
        // text.
        for (int n : {c.size, -1}) {
            const auto refused = evaluate([&] { c.allocate(n); });
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(firstLine(refused.error), c.messageStart);
            EXPECT_NE(refused.error.find(std::string("Failed condition: ") + c.condition + "\n"),
                      std::string::npos);
        }
        std::uintptr_t p = 0;
        // Starting at the same address shows that neither refusal moved the place. One element can
        // still be handed out after this.
        EXPECT_EQ(evaluate([&] { p = c.allocate(c.size - 2); }).status, 0);
        EXPECT_EQ(p, start);
        resetTemporaryPools();  // the persistent set is not affected
        // Two elements would reach the end, yet this refusal must not spoil the pool: the request
        // for one that follows still fits.
        EXPECT_NE(evaluate([&] { c.allocate(2); }).status, 0);
        EXPECT_EQ(evaluate([&] { p = c.allocate(1); }).status, 0);
        EXPECT_EQ(p, start + (c.size - 2) * c.elementSize);
        EXPECT_NE(evaluate([&] { c.allocate(1); }).status, 0);
        EXPECT_EQ(evaluate([&] { c.allocate(0); }).status, 0);
    }
}

TEST_F(PersistentPools, TheStringAreaRefusesAStringThatDoesNotFit) {
    const std::string refused =
        failedCondition("Room to allocate string", "startstringmarkNon+len+1<EndsimplestringNon");
    // The source lives in the temporary area, so making it persistent requires a copy rather than
    // returning the pointer.
    char* text = allocSimpleString(60000);
    std::string long60k(60000, 'a');
    std::copy(long60k.begin(), long60k.end(), text);
    text[60000] = '\0';
    const char* first = nullptr;
    EXPECT_EQ(evaluate([&] { first = makeStringPersistent(text); }).status, 0);
    EXPECT_EQ(std::string(first), long60k);
    // The text is still temporary, so a second call needs another 60001 bytes, which the
    // persistent area no longer has.
    EXPECT_EQ(evaluate([&] { makeStringPersistent(text); }).error, refused);
    // What fits is still served.
    char* small = concatSimpleStrings("fits", "");
    const char* kept = nullptr;
    EXPECT_EQ(evaluate([&] { kept = makeStringPersistent(small); }).status, 0);
    EXPECT_STREQ(kept, "fits");
    // The first copy took 60000 characters and a terminator; the refused one in between took
    // nothing.
    EXPECT_EQ(kept, first + 60001);
}

}  // namespace
