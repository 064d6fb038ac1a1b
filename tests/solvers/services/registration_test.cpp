/*
 * Checks that registering the solver services changes how the kernel prints a named vector, from
 * one brace list to one named line per value.
 */
#include "solvers/services/registration.h"

#include <gtest/gtest.h>

#include "kernel/driver/solver_services.h"
#include "tests/support/kernel_fixture.h"

namespace {

using SolverRegistrationTest = testsupport::FreshKernelState;

TEST_F(SolverRegistrationTest, TheKernelPrintsNamedVectorsThroughTheSolvers) {
    const double values[2] = {1.5, -2};
    const char* names[2] = {"a", "b"};
    {
        testsupport::CapturedLog log;
        kernel::printNamedVector(2, values, names, 3);
        EXPECT_EQ(log.all(), " = {1.5, -2}");  // before registration: one vector line
    }
    solvers::registerSolverServices();
    testsupport::CapturedLog log;
    kernel::printNamedVector(2, values, names, 3);
    EXPECT_EQ(log.all(), "   a = 1.5\n   b = -2\n");
    // Empties the service table again, so that later tests in this process start unregistered.
    kernel::solverServices() = kernel::SolverServices{};
}

}  // namespace
