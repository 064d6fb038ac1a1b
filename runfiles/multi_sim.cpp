// Multi-simulation files: the headers, one input line per run and one output
// line per run or output step.

#include "runfiles/multi_sim.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "base/text_c.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/messages.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace runfiles {
namespace {

constexpr int kInitialCapacity = 10;

void info(const char* text) { kernel::kernelMessage(kernel::kInfo, text); }

bool separator(int c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
bool lineEnd(int c) { return c == '\n' || c == '\r'; }

void skipSeparators(std::FILE* f) {
    int c = std::getc(f);
    while (separator(c)) c = std::getc(f);
    if (c != EOF) std::ungetc(c, f);
}

// "#n" as descriptor n; -1 for any other name.
int descriptorOf(const char* name) {
    if (name[0] != '#' || name[1] == '\0') return -1;
    long n = 0;
    for (const char* p = name + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > INT_MAX) return -1;
    }
    return static_cast<int>(n);
}

// Opens a file by name or descriptor; false after an error naming it.
bool openFile(const char* name, const char* mode, std::FILE*& stream, int& byName) {
    const int fd = descriptorOf(name);
    stream = fd >= 0 ? ::fdopen(fd, mode) : std::fopen(name, mode);
    byName = fd >= 0 ? 0 : 1;
    if (stream != nullptr) return true;
    const int e = errno;
    kernel::kernelMessage(kernel::kError,
                          base::formatC("Not possible to open file \"%.400s\" for multi-simulation:\n%s\n",
                                          name, std::strerror(e))
                              .c_str());
    byName = 0;
    return false;
}

void closeByName(std::FILE*& stream, int& byName) {
    if (stream != nullptr && byName != 0) std::fclose(stream);
    if (stream != nullptr && byName == 0) std::fflush(stream);
    if (byName != 0 || stream == nullptr) stream = nullptr;
    byName = 0;
}

void closeFiles(MultiSimState& m) {
    closeByName(m.input, m.inputByName);
    closeByName(m.header, m.headerByName);
    closeByName(m.output, m.outputByName);
}

// The input header: one column per name.
int readInputHeader(MultiSimState& m, const kernel::Atalsker& record) {
    char token[kMultiSimTokenSize];
    int rc = 0;
    while ((rc = multiSimReadToken(m.input, token, kMultiSimTokenSize, nullptr)) == kTokenRead) {
        int code = kMultiSimIgnored;
        if (std::strcmp(token, "linearize:") == 0) {
            m.linearize = 1;
            code = kMultiSimLinearize;
        } else {
            for (int r = 0; r < record.ni && record.initialName != nullptr; ++r) {
                if (record.initialName[r] == token) {
                    code = r;
                    break;
                }
            }
            if (code == kMultiSimIgnored) info("Ignoring unknown parameter for multi-simulation\n");
        }
        // More columns than table rows: the array grows.
        if (static_cast<std::size_t>(m.inputColumnCount) >= m.inputColumns.size())
            m.inputColumns.resize(2 * m.inputColumns.size() + 1);
        m.inputColumns[static_cast<std::size_t>(m.inputColumnCount++)] = code;
    }
    return rc;
}

// The output header: one column per name, each copied to the output.
int readOutputHeader(MultiSimState& m) {
    char token[kMultiSimTokenSize];
    int quoted = 0;
    int rc = 0;
    while ((rc = multiSimReadToken(m.header, token, kMultiSimTokenSize, &quoted)) == kTokenRead) {
        if (m.columnCount > 0) std::fputc(';', m.output);
        if (quoted != 0) {
            std::fprintf(m.output, "\"%s\"", token);
        } else {
            std::fputs(token, m.output);
        }
        MultiSimColumn column;
        if (std::strcmp(token, "terminal") == 0) {
            m.terminal = 1;
            column.code = kMultiSimTerminal;
        } else if (std::strcmp(token, "time") == 0) {
            column.code = kMultiSimTime;
        } else {
            int slot = -1, index = -1, sign = 1;
            kernel::findSignal(token, &slot, &index, &sign);
            if (slot < 0) {
                info("Ignoring unknown output for multi-simulation\n");
            } else {
                column = {slot, index, sign};
            }
        }
        if (m.columnCount >= m.capacity) {
            m.capacity = 2 * m.capacity + 1;
            m.outputColumns.resize(static_cast<std::size_t>(m.capacity));
        }
        m.outputColumns[static_cast<std::size_t>(m.columnCount++)] = column;
    }
    std::fputc('\n', m.output);
    return rc;
}

bool openAndReadHeaders(const char* inputName, const char* headerName, const char* outputName,
                        const kernel::Atalsker& record, MultiSimState& m) {
    m.inputColumns.assign(static_cast<std::size_t>(std::max(record.ni, 0)), kMultiSimIgnored);
    m.inputColumnCount = 0;
    m.capacity = kInitialCapacity;
    m.outputColumns.assign(static_cast<std::size_t>(m.capacity), MultiSimColumn{});
    m.columnCount = 0;
    if (!openFile(inputName, "r", m.input, m.inputByName) || !openFile(headerName, "r", m.header, m.headerByName) ||
        !openFile(outputName, "w", m.output, m.outputByName))
        return false;
    info("Files opened\n");
    if (readInputHeader(m, record) == kTokenTooLong || readOutputHeader(m) == kTokenTooLong) return false;
    return true;
}

// Every output and auxiliary row keeps its start value (save) or gets it back.
void startValues(kernel::Atalsker& record, bool save) {
    for (int r = 0; r < record.ni && record.initialValues != nullptr; ++r) {
        kernel::InitialValueRow& row = record.initialValues[r];
        if (row.category != kernel::kCategoryOutput && row.category != kernel::kCategoryAuxiliary) continue;
        if (save) {
            row.savedValue = row.value;
        } else {
            row.value = row.savedValue;
        }
    }
}

// The separators after a number; a line end ends the column.
void afterNumber(std::FILE* f) {
    int c = std::getc(f);
    while (separator(c) || c == '\r') c = std::getc(f);
    if (c != '\n' && c != EOF) std::ungetc(c, f);
}

int saturatedInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

bool readLine(MultiSimState& m, kernel::Atalsker& record) {
    // Without input columns no line can be told from the next.
    if (m.inputColumnCount == 0) return false;
    for (int k = 0; k < m.inputColumnCount; ++k) {
        double value = 0;
        if (base::fscanfDoubleC(m.input, &value) < 1) return false;
        const int code = m.inputColumns[static_cast<std::size_t>(k)];
        if (code == kMultiSimLinearize) {
            m.linearizationNumber = saturatedInt(value);
        } else if (code >= 0 && code < record.ni && record.initialValues != nullptr) {
            record.initialValues[code].value = value;
        }
        afterNumber(m.input);
    }
    return true;
}

// The current value of a signal by its value group.
double currentValue(const MultiSimColumn& c) {
    const kernel::KernelState& s = kernel::currentKernelState();
    std::int64_t block = 0;
    switch (c.code) {
        case kernel::kSlotX: block = s.layout.current.x; break;
        case kernel::kSlotU: block = s.layout.current.u; break;
        case kernel::kSlotY: block = s.layout.current.y; break;
        case kernel::kSlotW: block = s.layout.current.w; break;
        case kernel::kSlotD: block = s.layout.current.xd; break;
        case kernel::kSlotParameters: block = s.storage.realParameters; break;
        default: return 0;  // indicators
    }
    const std::span<double> v = kernel::storageDoubles(block);
    if (c.index < 0 || static_cast<std::size_t>(c.index) >= v.size()) return 0;
    return c.sign * v[static_cast<std::size_t>(c.index)];
}

}  // namespace

int multiSimReadToken(std::FILE* stream, char* buffer, int size, int* quoted) {
    if (quoted != nullptr) *quoted = 0;
    if (stream == nullptr || buffer == nullptr || size < 2) return kTokenLineEnd;
    buffer[0] = '\0';
    // Separators before a line's first name give no empty name.
    int c = std::getc(stream);
    while (separator(c)) c = std::getc(stream);
    if (c == EOF) return kTokenLineEnd;
    if (lineEnd(c)) {
        while (lineEnd(c)) c = std::getc(stream);
        if (c != EOF) std::ungetc(c, stream);
        return kTokenLineEnd;
    }
    const bool inQuotes = c == '"';
    if (inQuotes) {
        if (quoted != nullptr) *quoted = 1;
        c = std::getc(stream);
    }
    int n = 0;
    const int longest = size - 3;  // a name of size - 2 characters is too long
    while (c != EOF) {
        if (inQuotes ? c == '"' : (separator(c) || lineEnd(c))) break;
        if (n >= longest) {
            info("Too long variable name for multi-simulation\n");
            buffer[n] = '\0';
            return kTokenTooLong;
        }
        buffer[n++] = static_cast<char>(c);
        c = std::getc(stream);
    }
    buffer[n] = '\0';
    if (!inQuotes && c != EOF) std::ungetc(c, stream);
    skipSeparators(stream);
    return kTokenRead;
}

int multiSimNextRun(const char* inputName, const char* headerName, const char* outputName,
                    kernel::Atalsker* record, MultiSimState* state) {
    if (inputName == nullptr || headerName == nullptr || outputName == nullptr || record == nullptr ||
        state == nullptr)
        return kMultiSimEnd;
    MultiSimState& m = *state;
    if (m.initialized == 0) {
        if (!openAndReadHeaders(inputName, headerName, outputName, *record, m)) {
            closeFiles(m);
            return kMultiSimFailed;
        }
        m.initialized = 1;
        startValues(*record, true);
    } else {
        startValues(*record, false);
    }
    if (m.input == nullptr || !readLine(m, *record)) {
        closeFiles(m);
        return kMultiSimEnd;
    }
    return kMultiSimRow;
}

int multiSimWriteRow(int success, MultiSimState* state, int completed) {
    if (state == nullptr) return 0;
    if (completed != 0) info("Completed one simulation.\n");
    MultiSimState& m = *state;
    if (m.output == nullptr) return 0;
    const double time = kernel::currentKernelState().experiment.time;
    for (int k = 0; k < m.columnCount; ++k) {
        const MultiSimColumn& c = m.outputColumns[static_cast<std::size_t>(k)];
        double value = 0;
        if (c.code == kMultiSimTime) {
            value = time;
        } else if (c.code == kMultiSimTerminal) {
            value = success != 0 ? 1 : 0;
        } else if (c.code >= 0 && success != 0) {
            value = currentValue(c);
        }
        if (k > 0) std::fputc(';', m.output);
        base::fprintfC(m.output, "%.17g", value);
    }
    std::fputc('\n', m.output);
    if (m.outputByName == 0) std::fflush(m.output);
    return 1;
}

void multiSimFree(MultiSimState* state) {
    if (state == nullptr) return;
    closeFiles(*state);
    *state = MultiSimState{};
}

}  // namespace runfiles
