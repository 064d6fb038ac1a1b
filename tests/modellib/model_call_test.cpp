/*
 * Runs two evaluations against the shared temporary pools and checks what each leaves behind. The
 * first fails before it reaches startModelCall, so its elements and its string stay taken. The
 * second starts from that leftover and gets through startModelCall, which puts the marks checked
 * here back to their first places. The order matters, because the second evaluation has to clear
 * the first one's leftover too.
 */
#include "modellib/model_call.h"

#include <gtest/gtest.h>

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_construction.h"
#include "modellib/array_pools.h"
#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;

using ModelCall = arraytest::ArrayTest;

TEST_F(ModelCall, OnlyACompletedEvaluationEmptiesTheTemporaryPools) {
    const PoolPlaces initial = arrayPools().initialMark.place;
    char* strings = getStringMark();
    kernel::FunctionStackEntry entry;
    // An evaluation that unwinds keeps what it took.
    EXPECT_EQ(testsupport::evaluate([&] {
                  RealArray a;
                  RealArrayCreate(&a, 1, 10);
                  // Four characters and the terminating zero move the string mark by 5.
                  allocSimpleString(4);
                  RealScalar(a);  // fails: ten elements
                  startModelCall();
              }).status,
              1);
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, initial.Realbuffer + 10);
    EXPECT_EQ(getStringMark(), strings + 5);

    // The next one that completes resets the pools, the string area and the
    // function stack.
    EXPECT_EQ(testsupport::evaluate([&] {
                  IntegerArray i;
                  IntegerArrayCreate(&i, 1, 3);
                  // The entry is declared outside the lambda and is not popped here, so the
                  // function stack can be empty afterwards only through the reset.
                  kernel::pushFunction(entry, "f");
                  startModelCall();
              }).status,
              0);
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, initial.Realbuffer);
    EXPECT_EQ(arrayPools().currentMark.place.Integerbuffer, initial.Integerbuffer);
    EXPECT_EQ(arrayPools().currentMark.place.Sizebuffer, initial.Sizebuffer);
    EXPECT_EQ(getStringMark(), strings);
    EXPECT_EQ(kernel::functionStack().top, nullptr);
}

}  // namespace
