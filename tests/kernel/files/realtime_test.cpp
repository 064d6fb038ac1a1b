/*
 * Pins the answer of the realtime stubs in a build without that part: the three calls return 1,
 * the first logs the message with its exact line break, and null arguments to the hooks are
 * accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/files/realtime.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Realtime, StubsRefuseTheConnection) {
    CapturedLog log;
    EXPECT_EQ(kernel::realtimeNotAvailable(), 1);
    EXPECT_TRUE(contains(log.all(),
                         "The realtime-part of talsker is not available for the machine\nwhere "
                         "talsker is running (i.e., grid=5 is not possible).\n"));
    EXPECT_EQ(kernel::realtimeRowHook(nullptr), 1);
    EXPECT_EQ(kernel::realtimeRowParamHook(nullptr, nullptr, nullptr), 1);
}

}  // namespace
