#pragma once
// An independent reader and writer of MAT level-4 files for the tests:
// scipy.io.loadmat/savemat run by the system's Python. Scripts and files are
// the tests' own, in temporary paths they create.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// False where the tests cannot start the system's Python (a Windows build's
// tests under Wine); a test that needs it is skipped there.
inline bool pythonAvailable() { return MARVEK_PYTHON[0] != '\0'; }

struct PythonRun {
    int status = -1;
    std::string out;
};

// Runs the script with the arguments (paths the test made; single-quoted).
inline PythonRun runPython(const std::filesystem::path& dir, const std::string& script,
                           const std::vector<std::string>& args) {
    const std::filesystem::path scriptPath = dir / "helper_script.py";
    {
        std::ofstream s(scriptPath, std::ios::binary);
        s << script;
    }
    std::string command = std::string(MARVEK_PYTHON) + " '" + scriptPath.string() + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    PythonRun run;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    run.status = pclose(p);
    return run;
}

// One variable as scipy.io.loadmat sees it.
struct LoadedVar {
    std::string kind;  // numpy dtype name, or "char"
    int rows = 0;
    int cols = 0;
    std::vector<double> values;     // row-major
    std::vector<std::string> text;  // char arrays: one string per row
};

inline constexpr const char* kLoadScript = R"PY(
import json, sys
import numpy as np
import scipy.io
d = scipy.io.loadmat(sys.argv[1], appendmat=False)
for k in sorted(d):
    if k.startswith('__'):
        continue
    a = d[k]
    if a.dtype.kind == 'U':
        rows = [str(x) for x in a.reshape(-1)] if a.ndim > 0 else []
        print('VAR', k, 'char', len(rows), max([len(r) for r in rows] + [0]))
        for r in rows:
            print(json.dumps(r))
    else:
        a = np.atleast_2d(a)
        print('VAR', k, a.dtype.name, a.shape[0], a.shape[1])
        print(' '.join(repr(float(x)) for x in a.reshape(-1)))
)PY";

// Unquotes a json.dumps text of ASCII characters.
inline std::string jsonUnquote(const std::string& s) {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'u') {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
        } else {
            out += c;
        }
    }
    return out;
}

// Loads a MAT level-4 file with scipy; fails the test when scipy refuses it.
inline std::map<std::string, LoadedVar> loadMat(const std::filesystem::path& dir, const std::filesystem::path& file) {
    std::map<std::string, LoadedVar> vars;
    const PythonRun run = runPython(dir, kLoadScript, {file.string()});
    EXPECT_EQ(run.status, 0) << run.out;
    if (run.status != 0) return vars;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string tag, name;
        LoadedVar v;
        head >> tag >> name >> v.kind >> v.rows >> v.cols;
        if (tag != "VAR") continue;
        if (v.kind == "char") {
            for (int r = 0; r < v.rows && std::getline(in, line); ++r) v.text.push_back(jsonUnquote(line));
        } else if (std::getline(in, line)) {
            std::istringstream values(line);
            std::string token;
            while (values >> token) v.values.push_back(std::strtod(token.c_str(), nullptr));
        }
        vars[name] = v;
    }
    return vars;
}

// Runs a script that writes MAT files with scipy.io.savemat(..., format='4').
inline void saveMat(const std::filesystem::path& dir, const std::string& script, const std::filesystem::path& file) {
    const PythonRun run = runPython(dir, "import numpy as np\nimport scipy.io\nimport sys\n" + script, {file.string()});
    ASSERT_EQ(run.status, 0) << run.out;
}

}  // namespace testsupport
