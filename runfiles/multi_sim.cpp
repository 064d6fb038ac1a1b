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
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/run/console.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/run.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"

namespace runfiles {
namespace {

constexpr int kInitialCapacity = 10;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

void info(const std::string& text) { kernel::kernelMessage(kernel::kInfo, text.c_str()); }

bool separator(int c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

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

// Opens a file by name or descriptor; false after an error naming it. An
// output file of the folder is opened for reading too, so that a failed
// row can be cut off (a device or a pipe is written as a stream).
bool openFile(const char* name, const char* mode, std::FILE*& stream, int& byName) {
    const int fd = descriptorOf(name);
    const bool output = mode[0] == 'w';
    const bool regular = fd < 0 && base::platform::fileKind(name) != base::platform::FileKind::kOther;
    stream = fd >= 0 ? ::fdopen(fd, mode) : base::platform::openFile(name, output && regular ? "w+" : mode);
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
    if (m.output != nullptr) kernel::dsSignalCutToLines(-1);
    closeByName(m.input, m.inputByName);
    closeByName(m.header, m.headerByName);
    closeByName(m.output, m.outputByName);
}

// One line without its line end (LF, CR or CR LF); false at the end of the file.
bool readLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = std::getc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && c != '\r') {
        line.push_back(static_cast<char>(c));
        c = std::getc(f);
    }
    if (c == '\r') {
        const int next = std::getc(f);
        if (next != '\n' && next != EOF) std::ungetc(next, f);
    }
    return true;
}

// A line that cannot be read, as an error naming where.
void lineError(const std::string& file, int line, int column, const std::string& reason) {
    kernel::kernelMessage(kernel::kError, base::formatC("Multi-simulation file \"%.400s\", line %d, column %d%s\n",
                                                        file.c_str(), line, column, reason.c_str())
                                              .c_str());
}

// A text for a message: a NUL character inside it shown as "\0", not ending it.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out.push_back(c);
        }
    }
    return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

// The first line of a header file as its names, a UTF-8 byte-order mark
// before it dropped (an editor's, invisible, would spoil the first name);
// false after a reported refusal.
bool readHeader(std::FILE* f, const char* file, std::vector<MultiSimField>& names) {
    names.clear();
    std::string line;
    const bool read = readLine(f, line);
    if (read && line.starts_with(kUtf8Mark)) line.erase(0, kUtf8Mark.size());
    if (const int column = multiSimSplitLine(line, names); column != 0) {
        lineError(file, 1, column, ": a quote must enclose a whole name on its line.");
        return false;
    }
    // A blank first line would run nothing, or write rows of nothing, as if all went well.
    if (names.empty()) {
        lineError(file, 1, 1, ": the header names no column; its first line must name the columns.");
        return false;
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::size_t length = names[k].text.size();
        if (length < static_cast<std::size_t>(kMultiSimTokenSize - 2)) continue;
        info("Too long variable name for multi-simulation\n");
        lineError(file, 1, static_cast<int>(k) + 1,
                  base::formatC(": a name of %zu characters; names are at most %d long.", length,
                                kMultiSimTokenSize - 3));
        return false;
    }
    return true;
}

// The output header file is its first line: a further line would be
// ignored unseen. Read to its end only when named (a pipe's writer may keep it open).
bool headerEndsAfterFirstLine(std::FILE* f, int byName, const char* file) {
    if (byName == 0) return true;
    std::string line;
    std::vector<MultiSimField> fields;
    for (int number = 2; readLine(f, line); ++number) {
        (void)multiSimSplitLine(line, fields);
        if (fields.empty() && line.find('"') == std::string::npos) continue;
        lineError(file, number, 1, ": the header file holds its names on its first line only.");
        return false;
    }
    return true;
}

// The value group of a column's signal and the index within it; null when
// the column names no variable.
const double* valueOf(const MultiSimColumn& c) {
    const kernel::KernelState& s = kernel::currentKernelState();
    const kernel::SignalLayout& layout = kernel::groupOf<kernel::SignalLayout>(s);
    std::int64_t block = 0;
    switch (c.code) {
        case kernel::kSlotX: block = layout.current.x; break;
        case kernel::kSlotU: block = layout.current.u; break;
        case kernel::kSlotY: block = layout.current.y; break;
        case kernel::kSlotW: block = layout.current.w; break;
        case kernel::kSlotD: block = layout.current.xd; break;
        case kernel::kSlotParameters:
            block = kernel::groupOf<kernel::StorageGroup>(s).realParameters;
            break;
        default: return nullptr;  // indicators
    }
    const std::span<double> v = kernel::storageDoubles(block);
    if (c.index < 0 || static_cast<std::size_t>(c.index) >= v.size()) return nullptr;
    return &v[static_cast<std::size_t>(c.index)];
}

bool holdsValue(const MultiSimColumn& c) { return valueOf(c) != nullptr; }

// The current value of a signal by its value group (0 for none).
double currentValue(const MultiSimColumn& c) {
    const double* v = valueOf(c);
    return v != nullptr ? c.sign * *v : 0.0;
}

// The input header: one column per name.
bool readInputHeader(MultiSimState& m, const kernel::Atalsker& record, const char* file) {
    std::vector<MultiSimField> names;
    if (!readHeader(m.input, file, names)) return false;
    m.inputLine = 1;
    for (const MultiSimField& name : names) {
        int code = kMultiSimIgnored;
        if (name.text == "linearize:") {
            m.linearize = 1;
            code = kMultiSimLinearize;
        } else {
            for (int r = 0; r < record.ni && record.initialName != nullptr; ++r) {
                if (record.initialName[r] == name.text) {
                    code = r;
                    break;
                }
            }
            // A warning: a sweep that does not vary what was asked for must be seen.
            if (code == kMultiSimIgnored)
                kernel::kernelMessage(
                    kernel::kWarning,
                    base::formatC("Ignoring unknown parameter \"%s\" (column %d) for multi-simulation\nin "
                                  "file \"%.400s\": no parameter or start value has that name.\n",
                                  shown(name.text).c_str(), m.inputColumnCount + 1, file)
                        .c_str());
        }
        // More columns than table rows: the array grows.
        if (static_cast<std::size_t>(m.inputColumnCount) >= m.inputColumns.size())
            m.inputColumns.resize(2 * m.inputColumns.size() + 1);
        m.inputColumns[static_cast<std::size_t>(m.inputColumnCount++)] = code;
        m.inputNames.push_back(name.text);
    }
    return true;
}

// The output header: one column per name.
bool readOutputHeader(MultiSimState& m, const char* file, std::vector<MultiSimField>& names) {
    if (!readHeader(m.header, file, names) || !headerEndsAfterFirstLine(m.header, m.headerByName, file))
        return false;
    for (const MultiSimField& name : names) {
        MultiSimColumn column;
        if (name.text == "terminal") {
            m.terminal = 1;
            column.code = kMultiSimTerminal;
        } else if (name.text == "time") {
            column.code = kMultiSimTime;
        } else {
            int slot = -1, index = -1, sign = 1;
            kernel::findSignal(name.text.c_str(), &slot, &index, &sign);
            // A column of zeros would be made-up data: a name found outside
            // every variable ("Time", which stands before the states) is none.
            if (slot < 0 || (slot != kernel::kSlotZ && !holdsValue({slot, index, sign}))) {
                lineError(file, 1, m.columnCount + 1,
                          base::formatC(": no variable is called \"%s\" (names are compared exactly).",
                                        shown(name.text).c_str()));
                return false;
            }
            column = {slot, index, sign};
        }
        if (m.columnCount >= m.capacity) {
            m.capacity = 2 * m.capacity + 1;
            m.outputColumns.resize(static_cast<std::size_t>(m.capacity));
        }
        m.outputColumns[static_cast<std::size_t>(m.columnCount++)] = column;
    }
    return true;
}

// One line onto the output, flushed: a line the file cannot take is cut
// off again (a file of the folder keeps its whole lines) and named in an
// error. False then.
bool writeOutputLine(MultiSimState& m, const std::string& line, const std::string& where) {
    errno = 0;
    if (std::fputs(line.c_str(), m.output) != EOF && std::fflush(m.output) == 0) return true;
    const int e = base::platform::writeErrorCode(errno != 0 ? errno : EIO);
    const bool cut = base::platform::cutToLastLineInSignal(base::platform::fileDescriptor(m.output));
    kernel::kernelMessage(kernel::kError,
                          base::formatC("The multi-simulation output file \"%.400s\" could not take %s: %.200s.\n%s"
                                        "The multi-simulation ends as failed.\n",
                                        m.outputName.c_str(), where.c_str(), std::strerror(e),
                                        cut ? "The file is cut back to its whole lines. " : "")
                              .c_str());
    m.outputFailed = 1;
    return false;
}

// The output header's names, quoted as they were, joined by ';'.
bool writeOutputHeader(MultiSimState& m, const std::vector<MultiSimField>& names) {
    std::string line;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) line += ';';
        if (names[k].quoted != 0) line += '"';
        line += names[k].text;
        if (names[k].quoted != 0) line += '"';
    }
    return writeOutputLine(m, line + '\n', "its header line");
}

// Both headers are read before the output is opened: a refused header
// leaves an earlier output file as it was.
bool openAndReadHeaders(const char* inputName, const char* headerName, const char* outputName,
                        const kernel::Atalsker& record, MultiSimState& m) {
    m.inputColumns.assign(static_cast<std::size_t>(std::max(record.ni, 0)), kMultiSimIgnored);
    m.inputColumnCount = 0;
    m.inputNames.clear();
    m.inputName = inputName;
    m.capacity = kInitialCapacity;
    m.outputColumns.assign(static_cast<std::size_t>(m.capacity), MultiSimColumn{});
    m.columnCount = 0;
    std::vector<MultiSimField> outputNames;
    if (!openFile(inputName, "r", m.input, m.inputByName) || !openFile(headerName, "r", m.header, m.headerByName) ||
        !readInputHeader(m, record, inputName) || !readOutputHeader(m, headerName, outputNames) ||
        !openFile(outputName, "w", m.output, m.outputByName))
        return false;
    m.outputName = outputName;
    // A fatal signal cuts a row in the making off a file of the folder.
    if (m.outputByName != 0) kernel::dsSignalCutToLines(base::platform::fileDescriptor(m.output));
    info("Files opened\n");
    return writeOutputHeader(m, outputNames);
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

int saturatedInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// " (\"name\")" of an input column (0-based), empty beyond the header.
std::string columnName(const MultiSimState& m, std::size_t k) {
    if (k >= m.inputNames.size()) return {};
    return base::formatC(" (\"%s\")", shown(m.inputNames[k]).c_str());
}

// A whole field as a number in the "C" locale, by the input file's rule of
// numbers ("2e", "0x10" and "1e+" are none).
bool numberOf(const std::string& text, double& value) {
    return matfiles::amatDecimalNumber(text) && base::sscanfDoubleC(text.c_str(), &value) == 1;
}

// The next line of values: exactly one number per header column, checked
// whole before any goes into the record. kMultiSimRow, kMultiSimEnd, or
// kMultiSimFailed after an error naming the line and column.
int readValues(MultiSimState& m, kernel::Atalsker& record) {
    // Without input columns no line can be told from the next.
    if (m.inputColumnCount == 0) return kMultiSimEnd;
    const std::size_t count = static_cast<std::size_t>(m.inputColumnCount);
    std::string line;
    std::vector<MultiSimField> fields;
    int quote = 0;
    do {
        if (!readLine(m.input, line)) {
            if (m.runs > 0) return kMultiSimEnd;
            // No run at all is no multi-simulation that went well.
            lineError(m.inputName, m.inputLine + 1, 1, ": no line of values; each run needs one after the header.");
            return kMultiSimFailed;
        }
        ++m.inputLine;
        quote = multiSimSplitLine(line, fields);
    } while (quote == 0 && fields.empty());  // blank lines
    for (std::size_t k = 0; quote == 0 && k < fields.size(); ++k)
        if (fields[k].quoted != 0) quote = static_cast<int>(k) + 1;
    if (quote != 0) {
        lineError(m.inputName, m.inputLine, quote,
                  columnName(m, static_cast<std::size_t>(quote - 1)) + ": a quote in a line of values.");
        return kMultiSimFailed;
    }
    if (fields.size() != count) {
        const std::size_t k = std::min(fields.size(), count);
        const std::string reason =
            fields.size() < count ? columnName(m, k) + base::formatC(": no value; every line needs the header's %zu values.", count)
                                  : base::formatC(": a value beyond the header's %zu columns.", count);
        lineError(m.inputName, m.inputLine, static_cast<int>(k) + 1, reason);
        return kMultiSimFailed;
    }
    std::vector<double> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (numberOf(fields[k].text, values[k])) continue;
        const bool nul = fields[k].text.find('\0') != std::string::npos;
        lineError(m.inputName, m.inputLine, static_cast<int>(k) + 1,
                  columnName(m, k) + base::formatC(": \"%s\" is not a number%s.", shown(fields[k].text).c_str(),
                                                   nul ? " (it holds a NUL character)" : ""));
        return kMultiSimFailed;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const int code = m.inputColumns[k];
        if (code == kMultiSimLinearize) {
            m.linearizationNumber = saturatedInt(values[k]);
        } else if (code >= 0 && code < record.ni && record.initialValues != nullptr) {
            record.initialValues[code].value = values[k];
        }
    }
    ++m.runs;
    return kMultiSimRow;
}

}  // namespace

int multiSimSplitLine(std::string_view line, std::vector<MultiSimField>& fields) {
    fields.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && separator(line[i])) ++i;
        if (i >= n) return 0;
        const int column = static_cast<int>(fields.size()) + 1;
        MultiSimField field;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return column;
            field.text = line.substr(i + 1, close - i - 1);
            field.quoted = 1;
            i = close + 1;
            if (i < n && !separator(line[i])) return column;
        } else {
            const std::size_t start = i;
            while (i < n && !separator(line[i])) {
                if (line[i] == '"') return column;
                ++i;
            }
            field.text = line.substr(start, i - start);
        }
        fields.push_back(std::move(field));
    }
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
    const int rc = m.input != nullptr ? readValues(m, *record) : kMultiSimEnd;
    if (rc != kMultiSimRow) closeFiles(m);
    return rc;
}

int multiSimWriteRow(int success, MultiSimState* state, int completed) {
    if (state == nullptr) return 0;
    if (completed != 0) info("Completed one simulation.\n");
    MultiSimState& m = *state;
    if (m.output == nullptr) return 0;
    if (m.outputFailed != 0) return kMultiSimWriteFailed;
    const double time = kernel::currentGroup<kernel::ExperimentGroup>().time;
    std::string line;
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
        if (k > 0) line += ';';
        line += base::formatC("%.17g", value);
    }
    line += '\n';
    ++m.rowsWritten;
    if (!writeOutputLine(m, line, base::formatC("row %d (T = %.10g)", m.rowsWritten, time)))
        return kMultiSimWriteFailed;
    return 1;
}

void multiSimFree(MultiSimState* state) {
    if (state == nullptr) return;
    closeFiles(*state);
    *state = MultiSimState{};
}

}  // namespace runfiles
