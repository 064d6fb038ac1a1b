#include "kernel/files/run_control.h"

#include "base/platform/platform.h"
#include "kernel/storage/signal_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/text_c.h"
#include "base/whole_file.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/messages.h"
#include "kernel/state/files.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/requests.h"
#include "kernel/state/signals.h"

namespace kernel {
namespace {

constexpr int kOpenAttempts = 100;
constexpr int kCallsPerCheck = 10;
constexpr std::int64_t kCheckIntervalMs = 1000;
constexpr std::size_t kControlLine = 100;  // characters read of a taken one-line file
constexpr double kMaxCheckedRate = 10;     // fixed-step rates above this skip the check

// Per process: the clock base of the timed check and the request-line callback.
struct RunControlProcessState {
    bool baseTaken = false;
    std::int64_t base = 0;
    RequestLineCallback callback = nullptr;
};

RunControlProcessState& processState() {
    static RunControlProcessState s;
    return s;
}

std::string takenName(const char* fileName) {
    char buf[200];
    base::sprintfC(buf, sizeof buf, "%.190sbak", fileName != nullptr ? fileName : "");
    return buf;
}

// Renames the control file to its taken name; false when there was none.
bool take(const char* fileName, std::string& taken) {
    if (fileName == nullptr) return false;
    taken = takenName(fileName);
    (void)base::platform::removeFile(taken.c_str());
    return base::platform::renameFile(fileName, taken.c_str()) == 0;
}

// A status file replaced whole, never written through a link: another
// program may hold it open for a moment, which the replacement waits out.
bool replaceStatusFile(const char* fileName, const std::string& text) {
    int e = 0;
    for (int i = 0; i < kOpenAttempts; ++i) {
        e = base::writeWholeFile(fileName, text);
        if (e == 0) return true;
    }
    errno = e;
    return false;
}

// A status file with the text: replaced whole, or, where the folder takes
// no new file, written in place; where neither can be done, the stand-alone
// program says so on standard error (a watching program would read an old
// status; a host's process is not written to). False then.
bool tellStatus(const char* fileName, const std::string& text) {
    if (replaceStatusFile(fileName, text)) return true;
    const int replaced = errno;
    int e = base::writeInPlace(fileName, text);
    if (e == 0) return true;
    if (e == ENOENT || e == EINVAL) e = replaced != 0 ? replaced : e;
    if (currentGroup<FilesGroup>().fmuMode == 0)
        std::fprintf(stderr, "The status file \"%s\" could not be written: %s.\n", fileName, std::strerror(e));
    return false;
}

// A status file that must not tell its story: removed, or, where the folder
// keeps its files, given the text instead.
void clearStatus(const char* fileName, const std::string& text) {
    if (base::platform::removeFile(fileName) != 0 &&
        base::platform::fileKind(fileName) != base::platform::FileKind::kNone)
        (void)tellStatus(fileName, text);
}

// Reads one line with its line end; false at end of file. *length counts the
// whole line without its line end, but only its first kRequestLineLength
// characters are kept: a file without line ends must not fill the memory.
bool readLine(std::FILE* f, std::string& line, std::size_t& length) {
    line.clear();
    length = 0;
    bool any = false;
    char chunk[kRequestLineLength];
    while (std::fgets(chunk, sizeof chunk, f) != nullptr) {
        any = true;
        const std::size_t n = std::strlen(chunk);
        const bool ended = n > 0 && chunk[n - 1] == '\n';
        length += ended ? n - 1 : n;
        if (line.size() < kRequestLineLength)
            line.append(chunk, std::min(n, kRequestLineLength - line.size()));
        if (ended) return true;
    }
    return any;
}

bool isSpace(char c) { return base::isspaceC(static_cast<unsigned char>(c)) != 0; }

void skipSpace(std::string_view& s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

bool consume(std::string_view& s, std::string_view literal) {
    if (s.substr(0, literal.size()) != literal) return false;
    s.remove_prefix(literal.size());
    return true;
}

std::string_view token(std::string_view& s) {
    skipSpace(s);
    std::size_t n = 0;
    while (n < s.size() && !isSpace(s[n])) ++n;
    const std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

bool parseUnsigned(std::string_view& s, std::uint32_t& value) {
    skipSpace(s);
    consume(s, "+");
    std::uint64_t v = 0;
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(s[n] - '0');
        if (v > 0xFFFFFFFFu) return false;
        ++n;
    }
    if (n == 0) return false;
    s.remove_prefix(n);
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool parseDouble(std::string_view text, double& value) {
    const std::string t(text);
    return base::sscanfDoubleC(t.c_str(), &value) == 1;
}

// "tscale_=<v>" and "realtime_=<v>": accepted, not used further.
bool isSettingCommand(std::string_view command) {
    double v = 0;
    for (std::string_view key : {std::string_view("tscale_="), std::string_view("realtime_=")}) {
        std::string_view rest = command;
        if (consume(rest, key) && parseDouble(rest, v)) return true;
    }
    return false;
}

struct SetCommand {
    std::uint32_t number = 0;
    std::string name;
    double value = 0;
};

// "set <n>l <name> <value>"; the value must be a number.
bool parseSetCommand(std::string_view command, SetCommand& set) {
    std::string_view s = command;
    if (!consume(s, "set")) return false;
    if (!parseUnsigned(s, set.number) || !consume(s, "l")) return false;
    const std::string_view name = token(s);
    const std::string_view value = token(s);
    if (name.empty() || value.empty()) return false;
    set.name.assign(name);
    return parseDouble(value, set.value);
}

// Stores a poke; false when the slot or the element is not one a request may set.
bool poke(const SetCommand& set, double* states, double* parameters, double* auxiliaries) {
    int slot = -1, index = -1, sign = 1;
    findSignal(set.name.c_str(), &slot, &index, &sign);
    const SignalGroup& signals = currentGroup<SignalGroup>();
    double* target = nullptr;
    int count = 0;
    if (slot == kSlotX) {
        target = states;
        count = signals.elementCount[kSlotX];
    } else if (slot == kSlotW) {
        target = auxiliaries;
        count = signals.elementCount[kSlotW];
    } else if (slot == kSlotParameters) {
        target = parameters;
        count = signals.parameterCount;
    }
    if (target == nullptr || index < 0 || index >= count) return false;
    RequestsGroup& r = currentGroup<RequestsGroup>();
    r.highestRequest = std::max(r.highestRequest, set.number);
    messageLine(base::formatC("Poke: %s = %g\n", set.name.c_str(), set.value).c_str());
    target[index] = set.value * sign;
    return true;
}

}  // namespace

int reportProgressAndCheckStop(const double* time) {
    KernelState& s = currentKernelState();
    RequestsGroup& r = groupOf<RequestsGroup>(s);
    RunControlProcessState& p = processState();
    ++r.statusCallCounter;
    if (!p.baseTaken) {
        p.base = base::monotonicMs();
        p.baseTaken = true;
    }
    if (r.pollEveryCall == 0) {
        const int* flags = getRunFlagsBlock();
        if (r.statusCallCounter < kCallsPerCheck || r.statusSuppressed != 0 ||
            (flags != nullptr && flags[runflag::kIntegrationMode] != 0 &&
             !(r.fixedStepRate <= kMaxCheckedRate)))
            return 0;
    }
    bool due = false;
    if (r.statusCallCounter >= kCallsPerCheck) {
        const std::int64_t now = base::monotonicMs();
        due = now >= p.base + kCheckIntervalMs || now < p.base;
        if (due) p.base = now;
        r.statusCallCounter = 0;
    }
    if (!due && r.pollEveryCall == 0) return 0;

    const double t = time != nullptr ? *time : 0.0;
    const std::string progress =
        r.highestRequest != 0 ? base::formatC("%ul Simulating: Time= %-10.4g\n", r.highestRequest, t)
                              : base::formatC("Simulating: Time= %-10.4g\n", t);
    if (r.resultRowWritten != 0) (void)replaceStatusFile("status.", progress + "\n");
    processRequestFile("request.", nullptr, nullptr, nullptr, nullptr, p.callback, &stopLineCheck);
    if (r.stopRequested != 0) return 1;
    if (!due) return 0;
    char line[kControlLine + 1];
    if (takeOneLineFile("stop.", line, sizeof line) == 0) return 0;
    // The run's end can tell a requested stop from a failure.
    r.stopRequested = 1;
    return 1;
}

int checkStopRequest(double* first, double* states, double* parameters, double* auxiliaries) {
    processRequestFile("request.", first, states, parameters, auxiliaries, processState().callback,
                       &stopLineCheck);
    return currentGroup<RequestsGroup>().stopRequested;
}

void writeFinalStatus(const int* status, const StatusFileKept& kept) {
    const bool success = status != nullptr && *status == 1;
    const std::string text = std::string(success ? "Finished\n" : "Failed\n") + "\n";
    const auto touchable = [&](const char* name) { return !kept || !kept(name); };
    // The two outcomes exclude each other: an earlier run's file would tell the other story.
    const char* other = success ? "failure." : "success.";
    if (touchable(other)) clearStatus(other, text);  // where it stays, it tells the same
    for (const char* name : {success ? "success." : "failure.", "status."})
        if (touchable(name)) (void)tellStatus(name, text);
}

void writeRunningStatus(double time) {
    // Only a run that ended leaves an end status: one killed leaves this.
    for (const char* name : {"success.", "failure."}) clearStatus(name, "");
    (void)tellStatus("status.", base::formatC("Simulating: Time= %-10.4g\n", time) + "\n");
}

int processRequestFile(const char* fileName, double* first, double* states, double* parameters,
                       double* auxiliaries, RequestLineCallback callback,
                       StopLineCheck stopCheck) {
    std::string taken;
    if (!take(fileName, taken)) return 0;
    std::FILE* f = base::platform::openFile(taken.c_str(), "r");
    if (f == nullptr) return 1;  // left in place
    std::string line;
    std::size_t length = 0;
    bool firstLine = true;
    while (readLine(f, line, length)) {
        // An editor's UTF-8 byte-order mark is no part of the first command.
        if (firstLine && line.starts_with("\xEF\xBB\xBF")) {
            line.erase(0, 3);
            length -= 3;
        }
        firstLine = false;
        // A longer line would reach the parser in pieces, each read as a command.
        if (length > kRequestLineLength - 1) {
            messageLine(base::formatC("Ignoring a request line of %zu characters (at most %zu are read)",
                                length, kRequestLineLength - 1)
                            .c_str());
            continue;
        }
        if (callback != nullptr) callback(line.c_str(), first, states, parameters, auxiliaries);
        if (stopCheck != nullptr) stopCheck(line.c_str());
    }
    std::fclose(f);
    (void)base::platform::removeFile(taken.c_str());
    return 1;
}

void requestLineParser(const char* line, double* first, double* states, double* parameters,
                       double* auxiliaries) {
    if (first == nullptr) {
        if (line != nullptr)
            messageLine(base::formatC("Ignoring message %s since no vectors\n", line).c_str());
        return;
    }
    if (line == nullptr) return;
    const std::string_view text(line);
    bool sawSet = false;
    int pokes = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::string_view command = text.substr(start, end - start);
        start = end + 1;
        std::string_view rest = command;
        skipSpace(rest);
        if (rest.empty()) continue;
        SetCommand set;
        if (isSettingCommand(command)) continue;
        if (parseSetCommand(command, set)) {
            sawSet = true;
            if (poke(set, states, parameters, auxiliaries))
                ++pokes;
            else
                messageLine(base::formatC("Unknown parameter %s\n", set.name.c_str()).c_str());
            continue;
        }
        messageLine("Incorrectly formatted\n");
    }
    RequestsGroup& r = currentGroup<RequestsGroup>();
    if (sawSet || text.find(';') != std::string_view::npos) r.pollEveryCall = 1;
    if (pokes > 0)
        if (int* flags = getRunFlagsBlock()) flags[runflag::kChangeCounter] += 1;
}

void setRequestCallback(RequestLineCallback callback) { processState().callback = callback; }

void stopLineCheck(const char* line) {
    if (line == nullptr) return;
    if (std::strcmp(line, "Stop\n") == 0 || std::strcmp(line, "Stop") == 0)
        currentGroup<RequestsGroup>().stopRequested = 1;
}

int writeOneLineFile(const char* fileName, const char* text) {
    if (fileName == nullptr) return 0;
    return replaceStatusFile(fileName, std::string(text != nullptr ? text : "") + "\n") ? 1 : 0;
}

int takeOneLineFile(const char* fileName, char* buffer, std::size_t bufferSize) {
    if (buffer != nullptr && bufferSize > 0) buffer[0] = '\0';
    std::string taken;
    if (!take(fileName, taken)) return 0;
    std::FILE* f = base::platform::openFile(taken.c_str(), "r");
    if (f == nullptr) return 1;  // left in place
    if (buffer != nullptr && bufferSize > 1) {
        const std::size_t room = std::min(bufferSize, kControlLine + 1);
        if (std::fgets(buffer, static_cast<int>(room), f) == nullptr) buffer[0] = '\0';
    }
    std::fclose(f);
    (void)base::platform::removeFile(taken.c_str());
    return 1;
}

}  // namespace kernel
