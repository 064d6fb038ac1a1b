/*
 * Hands the integrators' reports to the kernel: numbered messages with their values, or a fixed
 * text line.
 */
#include "integrators/common/input_errors.h"

#include <iterator>

#include "kernel/messages/numbered_messages.h"

namespace integrators {

void reportIllegalInput(int number, std::initializer_list<double> doubles,
                        std::initializer_list<int> ints) {
    // rpderr_ takes the counts by address, so they need variables.
    const int nd = static_cast<int>(doubles.size());
    const int ni = static_cast<int>(ints.size());
    (void)kernel::rpderr_(&number, std::data(doubles), &nd, std::data(ints), &ni);
}

void reportJacobianColumnRetry() { kernel::runLine("Failed to evaluate model for ODE-Jacobian"); }

}  // namespace integrators
