/*
 * Carries information, warnings and errors to the log callback, the log file or the console.
 * kernelMessage frames a warning or error with a header and a closing line end; the counted and
 * line forms cut the text and add its newline before they call it. Below them writeMessageText
 * picks the destination from the current state at each call. openLog sets the streams of that
 * state, and closeLog gives them back to the console once the log file is closed.
 */
#include "kernel/messages/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "kernel/state/files.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/output.h"

namespace kernel {
namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr int kMaxLine = 998;

// The prefix goes out before the first character and after each line end that has text behind it,
// so a closing newline leaves no lone prefix: "a\nb\n" under the name sim becomes "sim | a\nsim |
// b\n".
void writePrefixed(std::FILE* stream, const std::string& name, const char* text) {
    const auto prefix = [&] {
        std::fputs(name.c_str(), stream);
        std::fputs(" | ", stream);
    };
    prefix();
    for (const char* p = text; *p != '\0'; ++p) {
        std::fputc(*p, stream);
        if (*p == '\n' && p[1] != '\0') prefix();
    }
}

// Information gets no header. The longest header is 26 + 480 + 1 characters and the NUL, 508
// bytes, which fits kHeaderSize.
void writeHeader(int type) {
    const char* format = nullptr;
    if (type == kWarning) format = "\n... Warning message from %.480s\n";
    if (type == kError) format = "\n... Error message from %.480s\n";
    if (format == nullptr) return;
    char header[kHeaderSize];
    // The name is cut so that the header keeps its line end inside 512 bytes.
    base::sprintfC(header, sizeof header, format, currentGroup<OutputGroup>().programName.c_str());
    writeMessageText(type, header);
}

// The header, the text and the closing line end as one text for the log
// callback; the text itself is unchanged.
void writeWholeMessage(int type, const char* text) {
    const char* format = type == kWarning ? "\n... Warning message from %.480s\n"
                                          : "\n... Error message from %.480s\n";
    char header[kHeaderSize];
    base::sprintfC(header, sizeof header, format, currentGroup<OutputGroup>().programName.c_str());
    std::string whole = header;
    whole += text;
    whole += '\n';
    writeMessageText(type, whole.c_str());
}

// Closes the file openLog opened; streams that referred to it go to the
// console, so that a text after the end (a fatal signal's) is still seen.
// 0, or the errno of the log's first failed write or of its close.
int closeLogFile(OutputGroup& out) {
    if (out.logFile == nullptr) return 0;
    // The first failed write, noted by writeMessageText, takes precedence over what the close
    // reports. ferror has to be asked before fclose, after which the stream may no longer be used.
    int e = out.logWriteError;
    const bool failed = std::ferror(out.logFile) != 0;
    // Cleared so that a value left by an earlier call is not taken for the reason of a failing
    // fclose; if fclose sets none, EIO stands in.
    errno = 0;
    if (std::fclose(out.logFile) != 0 && e == 0) e = errno != 0 ? errno : EIO;
    if (failed && e == 0) e = EIO;
    if (e != 0) e = base::platform::writeErrorCode(e);
    if (out.outputStream == out.logFile) out.outputStream = stdout;
    if (out.errorStream == out.logFile) out.errorStream = stderr;
    out.logFile = nullptr;
    out.logWriteError = 0;
    return e;
}

}  // namespace

void writeMessageText(int type, const char* text) {
    KernelState& s = currentKernelState();
    const ModelViews& views = groupOf<ModelViews>(s);
    if (text == nullptr) text = "";
    if (views.logCallback != nullptr) {
        views.logCallback(type, text, nullptr);
        return;
    }
    if (groupOf<FilesGroup>(s).fmuMode != 0) return;
    OutputGroup& out = groupOf<OutputGroup>(s);
    const bool isFailure = type == kWarning || type == kError;
    std::FILE* stream = isFailure ? out.errorStream : out.outputStream;
    if (stream == nullptr) return;
    const int callersErrno = errno;  // a caller may report it after this text
    // Zeroed so that a failed write finds its own reason here or none, in which case EIO is noted.
    errno = 0;
    if (out.linePrefix != 0) {
        writePrefixed(stream, out.programName, text);
    } else {
        std::fputs(text, stream);
    }
    // The log's writes are checked like any file's: at its close.
    if (stream == out.logFile && out.logWriteError == 0 && std::ferror(stream) != 0)
        out.logWriteError = errno != 0 ? errno : EIO;
    errno = callersErrno;
    // Prefixed output has one destination. Without the prefix a text that went to the log is
    // repeated on the console, information on stdout and the rest on stderr; a stream that already
    // is that console is not written twice.
    if (out.linePrefix != 0) return;
    std::FILE* console = type == kInfo ? stdout : stderr;
    if (stream != console) std::fputs(text, console);
}

void kernelMessage(int type, const char* text) {
    const ModelViews& views = currentGroup<ModelViews>();
    // With wholeMessages set the callback gets header, text and line end in one call; otherwise
    // the same message reaches it in three.
    if ((type == kWarning || type == kError) && views.logCallback != nullptr &&
        views.wholeMessages != 0) {
        writeWholeMessage(type, text != nullptr ? text : "");
        return;
    }
    writeHeader(type);
    writeMessageText(type, text);
    if (type != kInfo) writeMessageText(type, "\n");
}

void infoMessage(const char* text) { kernelMessage(kInfo, text); }

void messageTyped(const int* type, const char* text, int length) {
    const int t = type != nullptr ? *type : kInfo;
    char line[kMaxLine + 2];
    std::size_t n = 0;
    if (text != nullptr && length > 0) {
        // A counted text need not be NUL-terminated: never look past its count.
        n = strnlen(text, static_cast<std::size_t>(std::min(length, kMaxLine)));
        std::memcpy(line, text, n);
    }
    line[n] = '\n';
    line[n + 1] = '\0';
    kernelMessage(t, line);
}

void messageCounted(const char* text, int length) {
    const int type = kInfo;
    messageTyped(&type, text, length);
}

void messageLine(const char* text) {
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    // Limited before the cast, so that a length beyond the range of int cannot turn negative.
    messageCounted(text, static_cast<int>(std::min<std::size_t>(n, kMaxLine)));
}

// A warning or error gets no header here. Without a callback only information is cut at 998
// characters; the other types are written in full.
void messageTypedCallback(int type, const char* text) {
    const ModelViews& views = currentGroup<ModelViews>();
    if (text == nullptr) text = "";
    if (views.logCallback != nullptr) {
        views.logCallback(type, text, const_cast<char*>(text));
        return;
    }
    if (type == kInfo) {
        messageLine(text);
        return;
    }
    writeMessageText(type, text);
    writeMessageText(type, "\n");
}

int openLog(const char* programPath, const char* logFileName) {
    OutputGroup& out = currentGroup<OutputGroup>();
    // Set first, so that both streams are usable even when no log can be opened and are already
    // off an older log file when closeLogFile runs below.
    out.outputStream = stdout;
    out.errorStream = stderr;
    out.programName = programPath != nullptr ? fileNamePart(programPath) : "";
    out.logFileName = logFileName != nullptr ? logFileName : "";
    // A log file of an earlier openLog is closed, not leaked unflushed.
    (void)closeLogFile(out);
    if (logFileName == nullptr || std::strcmp(logFileName, "nolog") == 0) return 0;
    std::FILE* log = base::platform::openFile(logFileName, "w");
    if (log == nullptr) return 0;
    out.logFile = log;
    out.outputStream = log;
    out.errorStream = log;
    const std::time_t now = std::time(nullptr);
    char when[64] = "";
    struct tm local {};
    if (base::platform::localTime(now, local)) {
        // The runtime's fixed 24-character form, its newline replaced by ')'.
        base::platform::formatTime(when, sizeof when, "%a %b %e %H:%M:%S %Y)", local,
                                   base::cLocale());
    }
    base::fprintfC(log, "Log-file of program %s\n(generated: %s\n\n",
             programPath != nullptr ? programPath : "", when);
    return 1;
}

int closeLog(int mode) {
    const int e = closeLogFile(currentGroup<OutputGroup>());
    if (mode != 2) std::fflush(nullptr);
    return e;
}

void setLinePrefix() { currentGroup<OutputGroup>().linePrefix = 1; }

void setProgramName(const std::string& name) { currentGroup<OutputGroup>().programName = name; }

const char* programName() { return currentGroup<OutputGroup>().programName.c_str(); }

std::FILE* logStream() { return currentGroup<OutputGroup>().outputStream; }

// Returns a pointer into the argument, not a copy: "run/sim.exe" gives "sim.exe", and a path that
// ends in a separator gives an empty text.
const char* fileNamePart(const char* path) {
    if (path == nullptr) return nullptr;
    const char* part = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') part = p + 1;
    }
    return part;
}

std::unique_ptr<char16_t[]> utf8ToWide(const char* text) {
    if (text == nullptr) text = "";
    const std::size_t n = std::strlen(text);
    // One unit per byte is enough, since a sequence of one to three bytes yields a single unit.
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[n + 1]);
    if (!wide) return nullptr;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned lead = in[i];
        if (lead < 0x80) {
            wide[k++] = static_cast<char16_t>(lead);
        } else if ((lead & 0xE0) == 0xC0) {
            // The zero at in[n] stops a sequence cut off at the end, so nothing past the text is
            // read and the characters before it are kept. The bytes C3 A9 give 3 * 64 + 41 = 233,
            // the unit 00E9.
            if (in[i + 1] == 0) break;
            wide[k++] = static_cast<char16_t>(((lead & 0x1F) << 6) | (in[i + 1] & 0x3F));
            i += 1;
        } else {
            if (in[i + 1] == 0 || in[i + 2] == 0) break;
            wide[k++] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                              (in[i + 2] & 0x3F));
            i += 2;
        }
    }
    wide[k] = 0;
    return wide;
}

}  // namespace kernel
