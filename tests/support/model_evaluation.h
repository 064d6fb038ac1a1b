#pragma once
// Runs a call as one model evaluation, the way the model's DSblock entry does,
// and keeps what it reported: the status (0, or 1 when a model error unwound
// it) and the captured texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/dsblock/model_errors.h"
#include "tests/support/kernel_fixture.h"

namespace testsupport {

struct EvaluationOutcome {
    int status = 0;
    // The text after the error header ("" when nothing unwound).
    std::string error;
    std::vector<std::pair<int, std::string>> entries;
};

template <class Call>
EvaluationOutcome evaluate(Call&& call) {
    CapturedLog log;
    EvaluationOutcome outcome;
    outcome.status = kernel::runModelEvaluation([&] { call(); });
    outcome.entries = log.entries;
    if (outcome.status != 0)
        outcome.error = log.entries.size() >= 2 ? log.entries[1].second : "<no text>";
    return outcome;
}

// The text of a failed assertion.
inline std::string failedCondition(std::string_view message, std::string_view condition) {
    std::string s = "  ";
    s += message;
    s += "\n  Failed condition: ";
    s += condition;
    s += "\n";
    return s;
}

}  // namespace testsupport
