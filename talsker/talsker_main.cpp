// The stand-alone simulator: options, the run set-up on the process's own
// kernel state, one of the actions (generate an input file, trim, simulate)
// and the end of run, which every path goes through.

#include "talsker/talsker_main.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "base/whole_file.h"
#include "kernel/driver/input_signals.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/files/run_control.h"
#include "kernel/messages/messages.h"
#include "kernel/run/console.h"
#include "kernel/run/run_reset.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"
#include "model/model_instance.h"
#include "runfiles/atalsker_files.h"
#include "runfiles/linearize.h"
#include "runfiles/model_libraries.h"
#include "runfiles/multi_sim.h"
#include "runfiles/run_owner.h"
#include "runfiles/runfiles_state.h"

namespace talsker {
namespace {

using kernel::KernelState;

// Actions, by the letters "ehilst" (m and M simulate too).
enum Action : int {
    kNoAction = -1,
    kExamples = 0,
    kUsage = 1,
    kGenerate = 2,
    kLinearize = 3,
    kTrim = 4,
    kSimulate = 5,
};

// The spare space held while rows are written: the log's rest, the final
// states and the status files (and their new files beside them).
constexpr long long kSpareBytes = 128 * 1024;

// What the end of run is told, as the status files read it.
constexpr int kStatusFailed = 2;
constexpr int kStatusFinished = 1;

constexpr const char* kUsageText =
    "  Usage: %s [-ehilst] [-bdfoprvc] [file_in [file_out]]\n"
    "         simulate, trim, linearize a model with talsker\n"
    "  Use at most ONE of the ACTION options (default: -s)\n"
    "    -e       list command examples\n"
    "    -h       list this command summary\n"
    "    -i       generate Talsker input file\n"
    "    -l       linearize at initial value\n"
    "    -s       simulate\n"
    "    -t       trim (= implicit for -l,-s; initial value calculation)\n"
    "    -m       multi-simulation\n"
    "    -M       multi-simulation and stdout redirected to nul\n"
    "    -R       with -m or -M: one output row per output point instead of one per run\n"
    "  Use any of the additional options\n"
    "    -1 file  set default input file for multi-simulation (default multIn.csv) #5 means "
    "file-descriptor 5\n"
    "    -2 file  set default output header file for multi-simulation (default multOutHeader.csv)\n"
    "    -3 file  set default output file for multi-simulation (default multOut.csv)\n"
    "    -b       generate file in binary format (only for -i, -t)\n"
    "    -c cmd   execute command cmd after simulation end\n"
    "    -d file  use input defaults from \"file\"\n"
    "    -f file  store final states on \"file\" (default: \"dsfinal.txt\"; no log for "
    "file=\"nolog\" only for -s)\n"
    "    -n       if -t successful, use default weights in output file (only for -t)\n"
    "    -o       generate input file in old format (only for -i)\n"
    "    -p       precede output lines by program name (useful for multi-processes)\n"
    "    -r       generate Talsker input file using timer defaults (only for -i)\n"
    "    -u file  read input signals from \"file\" (default: \"dsu.txt\")\n"
    "    -v       verify input (store complete input in \"dsinver.txt\")\n"
    "    -w file  write log output (default: \"dslog.txt\"; no log for file=\"nolog\")";

constexpr const char* kExamplesText =
    "  Examples for using talsker:\n"
    "\n"
    "    talsker -i                     -- generate talsker input file dsin.txt\n"
    "    talsker -ib dsin.mat           -- generate talsker input file dsin.mat\n"
    "                                   -- in Matlab binary format\n"
    "    talsker -s                     -- simulate (read from dsin.txt and\n"
    "                                   -- write on dsres.mat or dsres.txt)\n"
    "    talsker -tn dsin.txt dsin2.txt -- perform initial value calculation\n"
    "                                   -- (read from dsin.txt, write to dsin2.txt)\n"
    "    talsker -s  dsin2.txt res.mat  -- perform simulation\n"
    "                                   -- (read from dsin2.txt, write to res.mat)\n"
    "    talsker -s -u u.mat            -- perform simulation using input signals\n"
    "                                   -- from u.mat\n";

struct Options {
    int action = kNoAction;
    bool multi = false;
    bool multiToNull = false;
    bool rowPerStep = false;
    bool binary = false;
    bool resetKinds = false;
    bool oldFormat = false;
    bool prefix = false;
    bool timerDefaults = false;
    bool verify = false;
    bool runCommand = false;
    std::string command;
    std::string defaults;
    std::string finalStates = "dsfinal.txt";
    std::string inputSignals;  // empty: "dsu.txt"
    std::string logFile = "dslog.txt";
    std::string multiIn = "multIn.csv";
    std::string multiHeader = "multOutHeader.csv";
    std::string multiOut = "multOut.csv";
    std::vector<std::string> files;
    std::string error;  // the first option error's text; empty for none
    bool failed = false;
};

// The missing-argument text of a letter that takes an argument; the
// multi-simulation files' letters name a file.
const char* missingArgumentText(char letter) {
    switch (letter) {
        case '1': case '2': case '3': return "%s: file name for option -%c is missing.\n";
        default: return "%s: argument for option -%c is missing.\n";
    }
}

bool takesArgument(char letter) { return std::strchr("123cdfuw", letter) != nullptr; }

std::string* argumentField(Options& o, char letter) {
    switch (letter) {
        case '1': return &o.multiIn;
        case '2': return &o.multiHeader;
        case '3': return &o.multiOut;
        case 'c': return &o.command;
        case 'd': return &o.defaults;
        case 'f': return &o.finalStates;
        case 'u': return &o.inputSignals;
        default: return &o.logFile;
    }
}

void optionError(Options& o, std::string text) {
    if (o.failed) return;
    o.failed = true;
    o.error = std::move(text);
}

void setAction(Options& o, int action) {
    if (o.action != kNoAction) {
        optionError(o, "only ONE of the action options \"ehilst\" is allowed.\n");
        return;
    }
    o.action = action;
}

// A flag letter; false for an illegal one.
bool flagLetter(Options& o, char letter) {
    switch (letter) {
        case 'e': setAction(o, kExamples); return true;
        case 'h': setAction(o, kUsage); return true;
        case 'i': setAction(o, kGenerate); return true;
        case 'l': setAction(o, kLinearize); return true;
        case 's': setAction(o, kSimulate); return true;
        case 't': setAction(o, kTrim); return true;
        case 'm': setAction(o, kSimulate); o.multi = true; return true;
        case 'M': setAction(o, kSimulate); o.multi = o.multiToNull = true; return true;
        case 'R': o.rowPerStep = true; return true;
        case 'b': o.binary = true; return true;
        case 'n': o.resetKinds = true; return true;
        case 'o': o.oldFormat = true; return true;
        case 'p': o.prefix = true; return true;
        case 'r': o.timerDefaults = true; return true;
        case 'v': o.verify = true; return true;
        default: return false;
    }
}

Options parseOptions(int argc, char** argv, const char* program) {
    Options o;
    for (int i = 1; i < argc && !o.failed; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            o.files.emplace_back(arg);
            continue;
        }
        for (const char* p = arg + 1; *p != '\0' && !o.failed; ++p) {
            const char letter = *p;
            if (takesArgument(letter)) {
                if (i + 1 >= argc) {
                    optionError(o, base::formatC(missingArgumentText(letter), program, letter));
                    break;
                }
                *argumentField(o, letter) = argv[++i];
                if (letter == 'c') o.runCommand = true;
                break;  // the argument ends the group
            }
            if (!flagLetter(o, letter))
                optionError(o, base::formatC("%s: illegal option \"%c\".\n", program, letter));
        }
    }
    return o;
}

// One file: the same device and inode when both exist, else the same
// normalized path ("./a" and "a" alike) by the file system's rules of names
// (on Windows "dsres.MAT" is "dsres.mat").
bool sameFile(const std::string& a, const std::string& b) {
    if (const int same = base::platform::sameExistingFile(a.c_str(), b.c_str()); same >= 0)
        return same == 1;
    // Names are UTF-8: as paths by that form, not by the runtime's code page
    // (on Windows "ω.mat" is "Ω.mat" only so).
    const auto path = [](const std::string& p) {
        return std::filesystem::path(std::u8string(p.begin(), p.end()));
    };
    std::error_code ea, eb;
    const auto normalized = [](const std::filesystem::path& p, std::error_code& e) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, e), e);
    };
    const std::filesystem::path pa = normalized(path(a), ea);
    const std::filesystem::path pb = normalized(path(b), eb);
    if (ea || eb) return base::platform::samePathNames(path(a), path(b));
    return base::platform::samePathNames(pa, pb);
}

// A file the run reads or writes, by what it is for.
struct FileRole {
    const char* role;
    std::string name;
};

constexpr const char* kLogRole = "log file";
constexpr const char* kResultRole = "result file";
constexpr const char* kLinearizationRole = "linearization file";
constexpr const char* kStatusRole = "status file";

// The status files another program reads; each is replaced at the end of
// the run, so one that is another file of the run (a link to it) would
// take that file's place.
void addStatusRoles(std::vector<FileRole>& roles) {
    for (const char* name : {"success.", "failure.", "status."}) roles.push_back({kStatusRole, name});
}

// The refusal of the first two roles that name one file; empty when none do.
// Two roles on one file would have the later write destroy the earlier file.
std::string sameFileRefusal(const std::vector<FileRole>& roles) {
    for (std::size_t i = 0; i < roles.size(); ++i) {
        for (std::size_t j = i + 1; j < roles.size(); ++j) {
            // Status files are replaced, never written through: two of them
            // may well be links to one file.
            if (roles[i].role == kStatusRole && roles[j].role == kStatusRole) continue;
            if (!sameFile(roles[i].name, roles[j].name)) continue;
            return base::formatC(
                "The %s \"%.400s\" and the %s \"%.400s\" are the same file.\nGive each its own name; no "
                "file was read, written or deleted.\n",
                roles[i].role, roles[i].name.c_str(), roles[j].role, roles[j].name.c_str());
        }
    }
    return {};
}

void info(const std::string& text) { kernel::kernelMessage(kernel::kInfo, text.c_str()); }
void error(const char* text) { kernel::kernelMessage(kernel::kError, text); }

// One invocation: the options, the record and what the end of run needs.
class Run {
public:
    Run(int argc, char** argv) : argc_(argc), argv_(argv) {}
    int main();

private:
    int usagePath();
    int endBeforeSetUp(int status, int result);
    // The files of this action by their roles; with resultKnown the result
    // named by default is the one the input's lform chose.
    std::vector<FileRole> fileRoles(bool resultKnown) const;
    const char* resultRole() const { return o_.action == kLinearize ? kLinearizationRole : kResultRole; }
    // The result names a default may take before the input tells which.
    std::vector<std::string> defaultResultNames() const;
    // The same-file check before anything is opened; empty when it passes.
    std::string namedFilesRefusal() const;
    // The refusal of a simulation's result named on a device or a pipe; empty when none.
    std::string streamResultRefusal(const std::string& name) const;
    int refuseBeforeSetUp(const std::string& text);
    // Opens the log of the run; the refusal when it cannot be written, else empty.
    std::string openRunLog() const;
    int runPath();
    int generate();
    // The generated input file written beside fileIn_ takes its name; an
    // earlier file that differs is kept as fileIn_ + ".old" (".old.2" and on
    // when that is taken). False after a reported refusal (nothing changed).
    bool takeGeneratedFile(const std::string& written);
    int simulateOrTrim();
    int runOnce(int& status);
    int simulate(int& status, runfiles::RunInitialization& init);
    int linearizeOnce(int& status, const std::string& file);
    int multiSimulation();
    // The end of one run of a multi-simulation: terminal section, its output
    // line, the release of the run's model state.
    void endMultiSimulationRun(int status);
    std::string linearizationFile() const;
    // The end of run with its result.
    int finish(int status, int result);
    void removeOldFiles();
    std::string resultFileName() const;
    const char* programPath() const { return argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "talsker"; }

    int argc_;
    char** argv_;
    Options o_;
    std::string program_;
    std::string fileIn_ = "dsin.txt";
    std::string fileOut_;  // empty: none given
    int indexFlag_ = 0;
    bool stopped_ = false;  // the run ended at a requested stop
    runfiles::MultiSimState multi_;
};

int Run::main() {
    kernel::resetRun(0);
    program_ = kernel::fileNamePart(programPath());
    kernel::setProgramName(program_);
    (void)kernel::dsInstallConsoleHandlers();
    o_ = parseOptions(argc_, argv_, program_.c_str());
    if (o_.failed || o_.action == kExamples || o_.action == kUsage) return usagePath();
    if (o_.action == kNoAction) o_.action = kSimulate;
    return runPath();
}

int Run::usagePath() {
    // A help request leaves the folder as it was: no log, no status files.
    const bool asked = !o_.failed && (o_.action == kExamples || o_.action == kUsage);
    (void)kernel::openLog(programPath(), asked ? "nolog" : o_.logFile.c_str());
    info(base::formatC("%.400s started\n", program_.c_str()));
    if (o_.failed && !o_.error.empty()) error(o_.error.c_str());
    if (o_.action == kExamples && !o_.failed) {
        info(kExamplesText);
    } else {
        info(base::formatC(kUsageText, program_.c_str()));
    }
    if (asked) {
        kernel::closeLog(0);
        return kResultSuccess;
    }
    return endBeforeSetUp(0, kResultFailure);
}

std::vector<std::string> Run::defaultResultNames() const {
    if (!fileOut_.empty() || o_.multi || o_.action == kGenerate) return {};
    if (o_.action == kLinearize) return {"dslin.mat", "dslin.txt"};
    if (o_.action == kTrim) return {o_.binary ? "dsres.mat" : "dsres.txt"};
    return {"dsres.mat", "dsres.txt"};
}

std::vector<FileRole> Run::fileRoles(bool resultKnown) const {
    std::vector<FileRole> roles;
    roles.push_back({o_.action == kGenerate ? "generated input file" : "input file", fileIn_});
    if (o_.logFile != "nolog") roles.push_back({kLogRole, o_.logFile});
    // Only a simulation writes final states.
    if (o_.action == kSimulate && o_.finalStates != "nolog") roles.push_back({"final-states file", o_.finalStates});
    if (o_.multi) {
        // A descriptor ("#n") is no file of the folder.
        for (const FileRole& r : {FileRole{"multi-simulation input file", o_.multiIn},
                                  FileRole{"multi-simulation output header file", o_.multiHeader},
                                  FileRole{"multi-simulation output file", o_.multiOut}})
            if (r.name.empty() || r.name[0] != '#') roles.push_back(r);
        addStatusRoles(roles);
        return roles;
    }
    addStatusRoles(roles);
    if (o_.action == kGenerate) return roles;
    const char* result = resultRole();
    if (!fileOut_.empty()) {
        roles.push_back({result, fileOut_});
    } else if (o_.action == kTrim) {
        roles.push_back({result, defaultResultNames().front()});
    } else if (resultKnown) {
        roles.push_back({result, o_.action == kLinearize ? linearizationFile() : resultFileName()});
    }
    return roles;
}

std::string Run::streamResultRefusal(const std::string& name) const {
    if (o_.action != kSimulate || o_.multi || name.empty() ||
        base::platform::fileKind(name.c_str()) != base::platform::FileKind::kOther)
        return {};
    return base::formatC("The result file \"%.400s\" is a device or a pipe, which cannot hold a result: its "
                         "header is written last.\nName a file of a folder; no file was read, written or "
                         "deleted.\n",
                         name.c_str());
}

std::string Run::namedFilesRefusal() const {
    const std::vector<FileRole> roles = fileRoles(false);
    if (std::string text = sameFileRefusal(roles); !text.empty()) return text;
    if (std::string text = streamResultRefusal(fileOut_); !text.empty()) return text;
    // The log opens before the input tells the result's form: it may be neither default.
    if (o_.logFile == "nolog") return {};
    for (const std::string& name : defaultResultNames()) {
        if (std::string text = sameFileRefusal({{kLogRole, o_.logFile}, {resultRole(), name}}); !text.empty())
            return text;
    }
    return {};
}

std::string Run::openRunLog() const {
    if (o_.logFile == "nolog") {
        (void)kernel::openLog(programPath(), "nolog");
        return {};
    }
    // A log that cannot be written would leave an old one looking current.
    const bool readOnly = base::platform::fileIsReadOnly(o_.logFile.c_str());
    errno = 0;
    if (!readOnly && kernel::openLog(programPath(), o_.logFile.c_str()) == 1) return {};
    const std::string reason = readOnly ? "the file is read-only" : std::strerror(errno != 0 ? errno : EIO);
    return base::formatC("The log file \"%.400s\" cannot be written: %.200s.\nThe run is not started.\n",
                         o_.logFile.c_str(), reason.c_str());
}

int Run::refuseBeforeSetUp(const std::string& text) {
    (void)kernel::openLog(programPath(), "nolog");
    info(base::formatC("%.400s started\n", program_.c_str()));
    error(text.c_str());
    return endBeforeSetUp(0, kResultFailure);
}

int Run::endBeforeSetUp(int status, int result) {
    // No model was set up: the end of run has nothing to close but the log.
    (void)kernel::closeLog(0);
    // A file the user named, called like a status file, is no status file
    // of this run: the refusal leaves it as it was. Every argument counts,
    // also those after an option error.
    std::vector<std::string> named;
    for (int i = 1; i < argc_; ++i)
        if (argv_[i] != nullptr && argv_[i][0] != '-' && argv_[i][0] != '#') named.emplace_back(argv_[i]);
    kernel::writeFinalStatus(&status, [&](const char* status) {
        return std::any_of(named.begin(), named.end(), [&](const std::string& n) { return sameFile(n, status); });
    });
    return result;
}

int Run::finish(int status, int result) {
    // The rows are done: the last files may need the room of the spare space.
    base::platform::releaseSpareSpace();
    runfiles::RunEnd end;
    end.status = status;
    end.action = o_.action;
    end.command = o_.runCommand ? o_.command.c_str() : nullptr;
    const int files = runfiles::endRun(kernel::currentKernelState(), end);
    // A file the run was asked to write and could not is a failed run.
    return files == runfiles::kRunOk ? result : kResultFailure;
}

void Run::removeOldFiles() {
    // A file this run reads or keeps (input, log, final states) is never an old one.
    std::vector<FileRole> kept = fileRoles(true);
    std::erase_if(kept, [](const FileRole& r) {
        return r.role == kResultRole || r.role == kLinearizationRole;
    });
    auto remove = [&](const std::string& name) {
        for (const FileRole& r : kept)
            if (sameFile(name, r.name)) return;
        // A device or a pipe is no old result: it stays.
        if (base::platform::fileKind(name.c_str()) == base::platform::FileKind::kOther) return;
        (void)base::platform::removeFile(name.c_str());
    };
    if (!fileOut_.empty()) {
        remove(fileOut_);
    } else if (o_.action == kLinearize) {
        remove("dslin.txt");
        remove("dslin.mat");
    } else {
        remove("dsres.txt");
        remove("dsres.mat");
    }
    for (const char* name : {"dsshare.txt", "diagnostics.txt", "diagnostics_summary.txt", "eventlog.txt"})
        (void)base::platform::removeFile(name);
}

std::string Run::resultFileName() const {
    if (!fileOut_.empty()) return fileOut_;
    return kernel::currentKernelState().files.run.flags.lform != 0 ? "dsres.mat" : "dsres.txt";
}

int Run::runPath() {
    KernelState& s = kernel::currentKernelState();
    // -M sends descriptor 1 to the null device: a file named "#1" would go there unseen.
    if (o_.multiToNull) {
        for (const std::string* name : {&o_.multiIn, &o_.multiHeader, &o_.multiOut}) {
            if (*name != "#1") continue;
            return refuseBeforeSetUp(
                base::formatC("The multi-simulation file \"#1\" is standard output, which -M sends to the null "
                              "device.\nUse -m to keep standard output; the run is not started.\n"));
        }
    }
    // -M: nothing of the run on standard output, from its first line on.
    const bool outputReady = !o_.multiToNull || std::freopen(base::platform::kNullDevice, "w", stdout) != nullptr;
    if (o_.files.size() <= 2) {
        if (!o_.files.empty()) fileIn_ = o_.files[0];
        if (o_.files.size() == 2) fileOut_ = o_.files[1];
        if (const std::string text = namedFilesRefusal(); !text.empty()) return refuseBeforeSetUp(text);
    }
    if (const std::string text = openRunLog(); !text.empty()) return refuseBeforeSetUp(text);
    info(base::formatC("%.400s started\n", program_.c_str()));
    if (!outputReady) {
        error("standard output could not be redirected to the null device\n");
        return endBeforeSetUp(0, kResultFailure);
    }
    const kernel::ModelEntryTable* table = model::modelEntryTable();
    if (table->version >= 3 && table->modelIdentifier != nullptr)
        info(base::formatC("Model: %.400s\n", table->modelIdentifier));
    if (o_.prefix) kernel::setLinePrefix();
    if (o_.files.size() > 2) {
        // A refusal: an error, seen on standard error too.
        error(base::formatC("%.400s: more than two file names given\n\n", program_.c_str()).c_str());
        info(base::formatC(kUsageText, program_.c_str()));
        return endBeforeSetUp(0, kResultFailure);
    }
    runfiles::RunSetup setup;
    setup.table = table;
    const std::string finalStates = o_.finalStates == "nolog" ? "" : o_.finalStates;
    setup.finalStatesName = finalStates.c_str();
    setup.timerDefaults = o_.timerDefaults;
    if (runfiles::startRun(s, setup) != runfiles::kRunOk) return finish(0, kResultFailure);
    kernel::Atalsker& record = runfiles::runRecord(s);
    if (!o_.defaults.empty()) {
        info(base::formatC("... \"%.400s\" loading (talsker default input file)\n", o_.defaults.c_str()));
        if (runfiles::atalskerRead(o_.defaults.c_str(), &record) == nullptr) {
            error(matfiles::amatMessage());
            return finish(0, kResultFailure);
        }
    }
    if (o_.action == kGenerate) return generate();
    return simulateOrTrim();
}

int Run::generate() {
    KernelState& s = kernel::currentKernelState();
    kernel::Atalsker& record = runfiles::runRecord(s);
    const std::span<double> scales = kernel::storageDoubles(s.experiment.xScale);
    runfiles::atalskerStateScales(&record, scales.data(), static_cast<int>(scales.size()));
    (void)kernel::stepInputSignals(o_.inputSignals.c_str(), &record, 0, &indexFlag_);
    // A file of the folder is written beside its name first: an edited one is kept.
    const bool beside = base::platform::fileKind(fileIn_.c_str()) == base::platform::FileKind::kRegular;
    const std::string written = beside ? base::replacementName(fileIn_) : fileIn_;
    int rc = 0;
    if (!o_.oldFormat) {
        info(base::formatC("... \"%.400s\" creating (talsker input file).\n", fileIn_.c_str()));
        rc = runfiles::atalskerWrite(written.c_str(), o_.binary ? 1 : 0, &record, "Generated by Talsker");
    } else {
        info(base::formatC("... \"%.400s\" creating (talsker input file of talsker version 4.1).\n",
                             fileIn_.c_str()));
        rc = runfiles::atalskerWriteOld(written.c_str(), o_.binary ? 1 : 0, &record,
                                          "Generated by Talsker");
    }
    if (rc != 0) {
        error(matfiles::amatMessage());
        if (beside) (void)base::platform::removeFile(written.c_str());
        return finish(0, kResultFailure);
    }
    if (beside && !takeGeneratedFile(written)) return finish(0, kResultFailure);
    removeOldFiles();
    kernel::freeInitialTable();
    return finish(kStatusFinished, kResultSuccess);
}

namespace {

// The bytes of a file; false when it cannot be read.
bool fileBytes(const std::string& name, std::string& bytes) {
    std::FILE* f = base::platform::openFile(name.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    char chunk[8192];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

bool Run::takeGeneratedFile(const std::string& written) {
    std::string before, after;
    const bool same = fileBytes(fileIn_, before) && fileBytes(written, after) && before == after;
    if (same) {
        (void)base::platform::removeFile(written.c_str());
        return true;
    }
    // The user's edits are kept: the file moves beside, under a name that
    // says what it is, never over another file (an earlier one kept).
    constexpr int kKeptNames = 99;
    std::string old;
    for (int k = 1; k <= kKeptNames && old.empty(); ++k) {
        const std::string name = fileIn_ + (k == 1 ? std::string(".old") : base::formatC(".old.%d", k));
        if (base::platform::fileKind(name.c_str()) == base::platform::FileKind::kNone) old = name;
    }
    if (old.empty() || base::platform::renameFile(fileIn_.c_str(), old.c_str()) != 0) {
        (void)base::platform::removeFile(written.c_str());
        const std::string reason = old.empty() ? base::formatC("\"%.400s.old\" to \".old.%d\" are taken", fileIn_.c_str(), kKeptNames)
                                               : base::formatC("\"%.400s\" cannot be made", old.c_str());
        error(base::formatC("The input file \"%.400s\" differs from the one -i writes and is kept; %s.\nRemove or "
                            "rename it, or generate another file: %.400s -i new.txt\n",
                            fileIn_.c_str(), reason.c_str(), program_.c_str())
                  .c_str());
        return false;
    }
    if (const int e = base::replaceWith(written, fileIn_); e != 0) {
        (void)base::platform::renameFile(old.c_str(), fileIn_.c_str());
        error(base::formatC("The input file \"%.400s\" could not be written: %.200s.\n", fileIn_.c_str(),
                            std::strerror(e))
                  .c_str());
        return false;
    }
    info(base::formatC("... \"%.400s\" differed from the generated file: the earlier one is kept as \"%.400s\".\n",
                       fileIn_.c_str(), old.c_str()));
    return true;
}

int Run::simulateOrTrim() {
    KernelState& s = kernel::currentKernelState();
    kernel::Atalsker& record = runfiles::runRecord(s);
    runfiles::loadRunLibraries(s, programPath());
    (void)kernel::dsInstallConsoleHandlers();
    info(base::formatC("... \"%.400s\" loading (talsker input file)\n", fileIn_.c_str()));
    if (runfiles::atalskerRead(fileIn_.c_str(), &record) == nullptr) {
        error(matfiles::amatMessage());
        return finish(0, kResultFailure);
    }
    // The input's lform names the default result: it may be no other file of the run.
    std::string text = sameFileRefusal(fileRoles(true));
    if (text.empty()) text = streamResultRefusal(resultFileName());
    if (!text.empty()) {
        error(text.c_str());
        return finish(0, kResultFailure);
    }
    // Old results go only now that the input was read and the names checked.
    removeOldFiles();
    // From here only a run that ends leaves an end status.
    kernel::writeRunningStatus(record.experiment.StartTime);
    if (o_.multi) return multiSimulation();
    int status = 0;
    const int result = runOnce(status);
    if (result != kResultSuccess) return finish(status, result);
    // A requested stop ends normally, short of StopTime.
    if (stopped_) return finish(status, kResultNotFinished);
    return finish(status, status == kStatusFinished ? kResultSuccess : kResultNotFinished);
}

// Step by step through one run; kResultSuccess when it got to its end
// (status tells how), else kResultFailure.
int Run::runOnce(int& status) {
    KernelState& s = kernel::currentKernelState();
    kernel::Atalsker& record = runfiles::runRecord(s);
    status = 0;
    runfiles::RunInitialization init;
    init.inputSignals = o_.inputSignals.c_str();
    init.resetKinds = o_.resetKinds ? 1 : 0;
    init.indexFlag = indexFlag_;
    const int loaded = runfiles::loadRun(s, init);
    indexFlag_ = init.indexFlag;
    if (loaded != runfiles::kRunOk) return kResultFailure;
    if (o_.verify) {
        info("... \"dsinver.txt\" creating (talsker verify input file)\n");
        const int rc = o_.oldFormat
                           ? runfiles::atalskerWriteOld("dsinver.txt", 0, &record, "Generated by Talsker")
                           : runfiles::atalskerWrite("dsinver.txt", 0, &record, "Generated by Talsker");
        if (rc != 0) {
            error(matfiles::amatMessage());
            return kResultFailure;
        }
    }
    const int calculation = runfiles::calculateInitialValues(s, init);
    if (calculation >= 1 && o_.multi && multi_.terminal != 0) {
        status = kStatusFailed;  // this run fails, the next one follows
        return kResultFailure;
    }
    if (calculation >= 1) {
        runfiles::writeFailedInitialPoint(s, resultFileName());
        return kResultFailure;
    }
    if (o_.action == kTrim) {
        const std::string file = !fileOut_.empty() ? fileOut_ : (o_.binary ? "dsres.mat" : "dsres.txt");
        info(base::formatC("... \"%.400s\" creating (initial value result file)\n", file.c_str()));
        if (runfiles::atalskerWrite(file.c_str(), o_.binary ? 1 : 0, &record,
                                      "Generated by initial value calculation of Talsker") != 0) {
            error(matfiles::amatMessage());
            return kResultFailure;
        }
        status = calculation == -1 ? kStatusFailed : kStatusFinished;
        return kResultSuccess;
    }
    if (o_.action == kLinearize || (o_.multi && multi_.linearize != 0))
        return linearizeOnce(status, linearizationFile());
    if (o_.action != kSimulate) {
        error("internal error of talsker (unknown action).\n");
        return kResultFailure;
    }
    init.resultFileName = resultFileName();
    return simulate(status, init);
}

std::string Run::linearizationFile() const {
    const bool mat = kernel::currentKernelState().files.run.flags.lform != 0;
    if (o_.multi) return base::formatC("dslin%d%s", multi_.linearizationNumber, mat ? ".mat" : ".txt");
    if (!fileOut_.empty()) return fileOut_;
    return mat ? "dslin.mat" : "dslin.txt";
}

int Run::multiSimulation() {
    KernelState& s = kernel::currentKernelState();
    kernel::Atalsker& record = runfiles::runRecord(s);
    runfiles::prepareMultiSimulation(s, o_.rowPerStep);
    if (o_.rowPerStep) multi_.rowPerStep = 1;
    info(base::formatC("Multi-simulation: no result file is written; each run's results go to \"%.400s\".\n",
                       o_.multiOut.c_str()));
    // Room for the last files (log, status) should the output fill the disk.
    (void)base::platform::holdSpareSpace(".", kSpareBytes);
    for (;;) {
        const int next = runfiles::multiSimNextRun(o_.multiIn.c_str(), o_.multiHeader.c_str(),
                                                     o_.multiOut.c_str(), &record, &multi_);
        if (next != runfiles::kMultiSimRow) {
            runfiles::multiSimFree(&multi_);
            if (next == runfiles::kMultiSimFailed) return finish(0, kResultFailure);
            runfiles::markUninitialized(s);
            return finish(kStatusFinished, kResultSuccess);
        }
        int status = 0;
        const int result = runOnce(status);
        const bool failed = result != kResultSuccess;
        if (failed && !(status == kStatusFailed && multi_.terminal != 0)) {
            runfiles::multiSimFree(&multi_);
            return finish(status, kResultFailure);
        }
        endMultiSimulationRun(failed ? kStatusFailed : status);
        // A row the output could not take ends the multi-simulation as failed.
        if (multi_.outputFailed != 0) {
            runfiles::multiSimFree(&multi_);
            return finish(kStatusFailed, kResultFailure);
        }
    }
}

void Run::endMultiSimulationRun(int status) {
    KernelState& s = kernel::currentKernelState();
    int terminal = status;
    // A failed run's model would only repeat its error in the terminal section.
    (void)runfiles::terminateRun(s, &terminal, status != kStatusFailed);
    // A row the output cannot take is reported and marked in multi_.
    if (multi_.rowPerStep == 0)
        (void)runfiles::multiSimWriteRow(status != kStatusFailed && terminal == 1 ? 1 : 0, &multi_, 1);
    runfiles::closeRun(s);
    kernel::resetModelInstance();
}

int Run::linearizeOnce(int& status, const std::string& file) {
    KernelState& s = kernel::currentKernelState();
    runfiles::AlinearSystem system;
    if (runfiles::linearize(s.files.run, system) != 0) return kResultFailure;
    info(base::formatC("... \"%.400s\" creating (result of linearization)\n", file.c_str()));
    if (runfiles::linearizeWrite(file.c_str(), s.experiment.lform, system, "Generated by Talsker") != 0) {
        error(matfiles::amatMessage());
        return kResultFailure;
    }
    runfiles::setIntegrationState(s, 1);
    status = kStatusFinished;
    return kResultSuccess;
}

int Run::simulate(int& status, runfiles::RunInitialization& init) {
    KernelState& s = kernel::currentKernelState();
    init.sayResultsUnwritten = !o_.multi;  // a multi-simulation says it once, at its start
    init.spareBytes = kSpareBytes;
    init.shareDescription = true;
    init.reportStart = !o_.multi;
    const int begun = runfiles::beginIntegration(s, init);
    if (begun == runfiles::kRunGridFailed) status = kStatusFailed;
    if (begun != runfiles::kRunOk) return kResultFailure;
    // One multOut row per output point, like the result rows (the last call ends the run).
    // A row the output could not take ends the run as failed.
    std::function<bool()> multiRow;
    if (o_.multi && multi_.rowPerStep != 0)
        multiRow = [this] { return runfiles::multiSimWriteRow(1, &multi_, 0) != runfiles::kMultiSimWriteFailed; };
    status = runfiles::integrateToEnd(s, multiRow);
    // A stop asked for by "stop." or a "Stop" request ends the run where it is.
    stopped_ = status == kStatusFailed && s.requests.stopRequested != 0;
    if (stopped_) {
        status = kStatusFinished;
        info(base::formatC("Integration stopped by request at T = %.10g\n", s.experiment.time));
    }
    // The terminal section stores the end point once more.
    if (!o_.multi)
        runfiles::reportRunEnd(s, !stopped_ && status == kStatusFinished, s.experiment.evgrid == 1);
    return status == kStatusFailed ? kResultFailure : kResultSuccess;
}

}  // namespace

int talskerMain(int argc, char** argv) noexcept {
    try {
        Run run(argc, argv);
        return run.main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talsker: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "talsker: unexpected failure\n");
    }
    return kResultFailure;
}

}  // namespace talsker
