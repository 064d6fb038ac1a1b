#pragma once
// Numbers computed by numpy for the solver tests: the test writes its data as
// text, a short script reads it (sys.argv[1]) and prints numbers, which come
// back in order.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"

namespace testsupport {

// Exact decimal form of every value, space-separated.
inline std::string numbersText(const std::vector<double>& values) {
    std::string s;
    char buf[40];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%.17g ", v);
        s += buf;
    }
    return s + "\n";
}

inline std::vector<double> numpyNumbers(const std::string& script, const std::string& input) {
    std::vector<double> out;
    TempDir dir;
    const std::filesystem::path data = dir.path() / "data.txt";
    {
        std::ofstream f(data, std::ios::binary);
        f << input;
    }
    const PythonRun run =
        runPython(dir.path(), "import sys\nimport numpy as np\n" + script, {data.string()});
    EXPECT_EQ(run.status, 0) << run.out;
    std::istringstream in(run.out);
    std::string token;
    while (in >> token) out.push_back(std::strtod(token.c_str(), nullptr));
    return out;
}

}  // namespace testsupport
