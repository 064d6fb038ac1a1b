#pragma once
// Fixture of the interpolation-table tests: a fresh kernel state, the
// model-service stand-ins with the recorded time events, and an empty table
// store before and after every test (the store is per process).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "modellib/tables.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_evaluation.h"
#include "tests/support/model_services_stub.h"

namespace tabletest {

class Tables : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        state().entry.table.registerTimeEvent = &teststub::registerTimeEvent;
        modellib::qorTableFreeFiles();
    }
    void TearDown() override {
        modellib::qorTableFreeFiles();
        FreshKernelState::TearDown();
    }

    // The error text of the call run as a model evaluation ("" without one);
    // information lines may come before it.
    static std::string errorOf(const std::function<void()>& call) {
        return errorText(testsupport::evaluate(call));
    }
    static std::string errorText(const testsupport::EvaluationOutcome& o) {
        if (o.status == 0) return "";
        for (std::size_t k = 0; k + 1 < o.entries.size(); ++k)
            if (o.entries[k].second.rfind("Error: The following error", 0) == 0)
                return o.entries[k + 1].second;
        return "<no text>";
    }
    // Creates a table from row-major data kept by the fixture. A table from
    // arguments has no name of its own; the name given is put in afterwards
    // for the texts.
    double create(int nipo, int nipoType, std::vector<double> rowMajor, int nrow, int ncol,
                  const char* name = "NoName") {
        kept_.push_back(std::move(rowMajor));
        const double id = modellib::qorTableInit(nipo, nipoType, "NoName", "NoName",
                                                 kept_.back().data(), nrow, ncol, 0);
        table(id).tableName = name;
        return id;
    }
    static modellib::QorTable& table(double id) {
        return modellib::tableStore().tables[static_cast<int>(id)];
    }

private:
    std::vector<std::vector<double>> kept_;
};

// Column-major copy of a row-major nrow x ncol matrix.
inline std::vector<double> columnMajor(const std::vector<double>& rowMajor, int nrow, int ncol) {
    std::vector<double> c(rowMajor.size());
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j) c[j * nrow + i] = rowMajor[i * ncol + j];
    return c;
}

}  // namespace tabletest
