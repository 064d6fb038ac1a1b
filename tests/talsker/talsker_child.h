#pragma once
// The program talsker run as a child in the current folder, and the small
// file helpers its tests share.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace talskertest {

inline constexpr double kBeamY = 130208.33333333333;  // F L^3 / (3 E I) of the beam's parameters

inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

struct Child {
    int exit = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts talsker with the arguments; each extra descriptor {n, file} is
// opened on descriptor n of the child (reading, or writing when the name
// begins with '>'). Standard output goes to "child.out", or to the
// descriptor output when it is given. Returns the child's process id, or -1.
inline pid_t startTalsker(const std::vector<std::string>& args,
                          const std::vector<std::pair<int, std::string>>& descriptors = {}, int output = -1) {
    std::vector<std::string> all = {"talsker"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "child.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& [fd, name] : descriptors) {
        if (!name.empty() && name[0] == '>')
            posix_spawn_file_actions_addopen(&actions, fd, name.c_str() + 1, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_addopen(&actions, fd, name.c_str(), O_RDONLY, 0);
    }
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, MARVEK_TALSKER, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

// Waits for the child: its exit code (-1 when it did not exit) and streams.
inline Child waitTalsker(pid_t pid) {
    Child c;
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        c.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    c.out = fileText("child.out");
    c.err = fileText("child.err");
    return c;
}

// Runs talsker with the arguments to its end (descriptors as startTalsker).
inline Child talsker(const std::vector<std::string>& args,
                     const std::vector<std::pair<int, std::string>>& descriptors = {}) {
    return waitTalsker(startTalsker(args, descriptors));
}

// The files of the current folder by name, each with a checksum of its bytes
// (FNV-1a), less the names given.
inline std::map<std::string, std::uint64_t> folderFiles(const std::set<std::string>& except = {}) {
    std::map<std::string, std::uint64_t> files;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || except.count(name) != 0) continue;
        std::uint64_t h = 1469598103934665603ull;
        for (const unsigned char c : fileText(e.path())) h = (h ^ c) * 1099511628211ull;
        files[name] = h;
    }
    return files;
}

// The status files a run writes, and the files of a child's own streams.
inline const std::set<std::string> kRunStatusFiles = {"success.", "failure.", "status.", "child.out", "child.err"};

// One value of a generated input file replaced, by its row comment.
inline void setValue(const std::string& file, const std::string& comment, const std::string& value) {
    std::string text = fileText(file);
    const std::regex row("\\n *[^ \\n]+( +# " + comment + " )");
    text = std::regex_replace(text, row, "\n " + value + "$1", std::regex_constants::format_first_only);
    writeText(file, text);
}

// dsin.txt of the beam for StopTime 1, nInterval 10 with DASSL.
inline void beamInput() {
    ASSERT_EQ(talsker({"-i"}).exit, 0);
    setValue("dsin.txt", "StopTime", "1");
    setValue("dsin.txt", "nInterval", "10");
    setValue("dsin.txt", "Algorithm", "8");
}

// Runs talsker with args in a small file system of its own (a tmpfs of 256
// KiB, mounted in a private mount namespace) that holds a copy of dsin.txt
// and, when prepared, what fill does there first (a shell command). The
// folder's files afterwards are copied to "after". False when no such file
// system can be had here.
inline bool runInSmallFileSystem(const std::string& args, const std::string& fill, Child& child) {
    writeText("small.sh",
              "mkdir -p small after && mount -t tmpfs -o size=256k tmpfs small || exit 77\n"
              "cd small && cp ../dsin.txt . && " + (fill.empty() ? std::string("true") : fill) + "\n"
              "'" MARVEK_TALSKER "' " + args + " > ../child.out 2> ../child.err\n"
              "echo $? > ../exit\ncp -a . ../after\n");
    const int status = std::system("unshare -m sh small.sh > small.log 2>&1");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists("exit")) return false;
    child.exit = std::stoi(fileText("exit"));
    child.out = fileText("child.out");
    child.err = fileText("child.err");
    return true;
}

}  // namespace talskertest
