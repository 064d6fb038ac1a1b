/*
 * Formats and writes the messages that running model code produces, keeps the stack of active
 * model functions, and turns failures into a ModelError exception. The error entry points bring
 * their text to modelError, which goes through reportWithTimeAndStack; there the time, the text
 * and the stack are written, the status word is set and the exception is thrown. Level 1
 * assertions share that path but return, while the ModelicaWarning family ends in plain
 * information messages. The function stack and the start of the elapsed time are kept in one
 * per-process state.
 */
#include "kernel/dsblock/model_errors.h"
#include "kernel/dsblock/model_services.h"

#include <cstdio>
#include <string>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/messages.h"
#include "kernel/state/model_views.h"

namespace kernel {
namespace {

constexpr const char* kWarningHeader = "Warning: The following was detected at time:";
constexpr const char* kErrorHeader = "Error: The following error was detected at time:";
constexpr const char* kStackHeader = "The stack of functions is:";
// Both texts are cut at 400 characters, so the result is at most 824 characters long and fits the
// 4000-character buffer whole.
constexpr const char* kFailedCondition = "  %.400s\n  Failed condition: %.400s\n";
constexpr std::size_t kFormatBuffer = 4000;  // the Modelica utility functions' buffer
constexpr std::size_t kSplitColumn = 200;    // printed lines are split past this length

detail::ModelErrorsProcessState& processState() { return detail::modelErrorsProcess; }

bool quiet() {
    const int* flags = getRunFlagsBlock();
    return flags != nullptr && (flags[runflag::kFlagsWord] & kFlagQuiet) != 0;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The model-side printers and assertion texts follow the process locale, so
// they format with std::snprintf, not with the "C"-locale formatter.
std::string formatG(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%G", value);
    return buf;
}

// Cut at 160, the name and its " = {" take at most 164 characters, so the first value of a vector
// never triggers a split at column 200.
std::string cutName(const char* name) {
    char buf[161];
    std::snprintf(buf, sizeof buf, "%.160s", orEmpty(name));
    return buf;
}

void emitLine(const std::string& line) { messageTypedCallback(kInfo, line.c_str()); }

// Appends ", " and the value to the line; a line that has grown past the split
// column is written first and the values continue on a new line.
void appendValue(std::string& line, bool first, double value) {
    if (!first) line += ", ";
    // The length is tested before the value is added, so a written line can run somewhat past 200
    // characters; the separator stays at its end.
    if (line.size() > kSplitColumn) {
        emitLine(line);
        line.clear();
    }
    line += formatG(value);
}

void vformatInto(char (&buf)[kFormatBuffer], const char* format, va_list args) {
    // vsnprintf cuts the text at kFormatBuffer - 1 and keeps it terminated; the
    // model's texts follow the process locale (see formatG).
    if (format == nullptr) {
        buf[0] = '\0';
        return;
    }
    std::vsnprintf(buf, kFormatBuffer, format, args);
}

void formatFailedCondition(char (&buf)[kFormatBuffer], const char* message,
                           const char* conditionText) {
    std::snprintf(buf, kFormatBuffer, kFailedCondition, orEmpty(message), orEmpty(conditionText));
}

}  // namespace


void pushFunction(FunctionStackEntry& entry, const char* name) {
    auto& st = functionStack();
    entry.name = name;
    entry.next = st.top;
    st.top = &entry;
}

// The comparison matters after an error: the report has already set the top to null, so scopes
// destroyed during unwinding match nothing and leave the stack empty.
void popFunction(FunctionStackEntry& entry) {
    auto& st = functionStack();
    if (st.top == &entry) st.top = entry.next;
}

int modelEvaluationDepth() { return processState().evaluationDepth; }

void printValueAs(int type, const char* name, double value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.160s %.16G", orEmpty(name), value);
    messageTypedCallback(type, buf);
}

void printValue(const char* name, double value) { printValueAs(kInfo, name, value); }

int printValueResult(const char* name, double value) {
    printValue(name, value);
    return 0;
}

void printInteger(const char* name, int value) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%.160s %i", orEmpty(name), value);
    messageTypedCallback(kInfo, buf);
}

void printMatrixElement(const char* name, int row, int column, double value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "  %.160s[%i, %i] = %G", orEmpty(name), row, column, value);
    messageTypedCallback(kInfo, buf);
}

void printVector(const char* name, const double* values, int count) {
    std::string line = cutName(name) + " = {";
    for (int i = 0; values != nullptr && i < count; ++i) appendValue(line, i == 0, values[i]);
    line += "}";
    emitLine(line);
}

void printMatrix(const char* name, const double* values, int rows, int columns,
                 int leadingDimension) {
    emitLine(cutName(name) + " = {");
    emitLine("");
    for (int i = 0; values != nullptr && i < rows; ++i) {
        std::string line = "{";
        // Storage is column-major: with a leading dimension of 3, row 1 and column 2 (both from 0)
        // read values[1 + 3 * 2], element 7. The product is taken in ptrdiff_t so that large
        // matrices do not overflow int.
        for (int j = 0; j < columns; ++j)
            appendValue(line, j == 0,
                        values[i + static_cast<std::ptrdiff_t>(leadingDimension) * j]);
        line += "}";
        if (i + 1 < rows) line += ",";
        emitLine(line);
    }
    emitLine("");
    emitLine("};");
}

// Level 1 is the warning; any other level takes the error path. The quiet flag drops only the
// texts, so a quiet error still sets the status and throws.
void reportWithTimeAndStack(const char* text, int level) {
    const bool warning = level == 1;
    const int type = warning ? kWarning : kError;
    FunctionStack& st = functionStack();
    if (!quiet()) {
        printValueAs(type, warning ? kWarningHeader : kErrorHeader, modelTime());
        messageTypedCallback(type, orEmpty(text));
        if (st.top != nullptr) {
            messageTypedCallback(type, kStackHeader);
            for (const FunctionStackEntry* e = st.top; e != nullptr; e = e->next)
                messageTypedCallback(type, orEmpty(e->name));
        }
    }
    // A warning leaves the stack alone: its functions are still running.
    if (warning) return;
    // The entries live in stack frames that the throw is about to destroy, so the list is dropped
    // first to keep no dangling pointers.
    st.top = nullptr;
    *modelStatusAddress() = kModelErrorStatus;
    throw ModelError(1);
}

void modelError(const char* text) {
    reportWithTimeAndStack(text, 2);
    throw ModelError(1);  // not reached: the report unwinds
}

void modelErrorFormat(const char* format, ...) {
    char buf[kFormatBuffer];
    va_list args;
    va_start(args, format);
    vformatInto(buf, format, args);
    va_end(args);
    modelError(buf);
}

void assertModel(int condition, const char* conditionText, const char* message) {
    if (condition != 0) return;
    char buf[kFormatBuffer];
    formatFailedCondition(buf, message, conditionText);
    modelError(buf);
}

void assertModelLevel(int condition, const char* conditionText, const char* message, int level,
                      int* once) {
    if (condition != 0) return;
    char buf[kFormatBuffer];
    formatFailedCondition(buf, message, conditionText);
    // modelError does not return, so the code below handles warnings only.
    if (level != 1) modelError(buf);
    // The cell is set to 1 before the report, so a repeated failure stays silent even when the
    // quiet flag suppressed the first text.
    if (once != nullptr) {
        if (*once == 1) return;
        *once = 1;
    }
    reportWithTimeAndStack(buf, 1);
}

void modelTerminate(const char* text) {
    int* status = modelStatusAddress();
    // The status doubles as the marker that the lines are out: further calls return here until
    // something else overwrites it.
    if (*status == kModelTerminate) return;
    messageLine("Simulation successfully terminated");
    messageLine(orEmpty(text));
    *status = kModelTerminate;
}

void modelRequestAgain() { *modelStatusAddress() = kModelEvaluateAgain; }

void emptyModelHook() {}

double elapsedTime(const void*, const void*) {
    auto& p = processState();
    // The flag is 0 only on the first call, which asks timerCounter to record the start; later
    // calls pass 1 and measure against it.
    const double t = timerCounter(&p.elapsedStart, p.elapsedStarted);
    p.elapsedStarted = 1;
    return t;
}

int fillPointerColumn(const void** matrix, int leadingDimension, int n, int* column,
                      const void* const* sources, int sourceCount) {
    // More rows than the leading dimension would write into the next column.
    if (n > leadingDimension)
        modelErrorFormat("fillPointerColumn: %d rows do not fit the leading dimension %d\n", n,
                         leadingDimension);
    // The counter holds the columns filled so far: from 0 the first call writes at offset 0, the
    // next at leadingDimension. It moves only after the size check, so a refused call leaves it
    // unchanged.
    const int c = ++*column;
    const void** col = matrix + static_cast<std::ptrdiff_t>(c - 1) * leadingDimension;
    for (int i = 0; i < n; ++i) col[i] = (sources != nullptr && i < sourceCount) ? sources[i] : nullptr;
    return n;
}

}  // namespace kernel

extern "C" {

void ModelicaMessage(const char* text) { kernel::infoMessage(kernel::orEmpty(text)); }

void ModelicaFormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatMessage(format, args);
    va_end(args);
}

void ModelicaVFormatMessage(const char* format, va_list args) {
    char buf[kernel::kFormatBuffer];
    kernel::vformatInto(buf, format, args);
    kernel::infoMessage(buf);
}

// The text goes in as an argument, not as the format, so percent signs in it are printed as they
// are.
void ModelicaWarning(const char* text) { ModelicaFormatWarning("%s", kernel::orEmpty(text)); }

void ModelicaFormatWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatWarning(format, args);
    va_end(args);
}

// A warning is written as information and does not stop the evaluation.
void ModelicaVFormatWarning(const char* format, va_list args) {
    char buf[kernel::kFormatBuffer];
    kernel::vformatInto(buf, format, args);
    ModelicaFormatMessage("Warning: %s\n", buf);
}

void ModelicaError(const char* text) { kernel::modelError(text); }

// The text is formatted and the argument list ended before the error unwinds.
void ModelicaFormatError(const char* format, ...) {
    char buf[kernel::kFormatBuffer];
    va_list args;
    va_start(args, format);
    kernel::vformatInto(buf, format, args);
    va_end(args);
    kernel::modelError(buf);
}

void ModelicaVFormatError(const char* format, va_list args) {
    char buf[kernel::kFormatBuffer];
    kernel::vformatInto(buf, format, args);
    kernel::modelError(buf);
}

}  // extern "C"
