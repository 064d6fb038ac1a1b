#pragma once
// Reports of code that runs inside a model evaluation: information, warnings,
// errors and assertions, the stack of active model functions, terminate
// requests and the model-side elapsed time.
//
// A model error is reported and then unwinds as kernel::ModelError, the one
// exception type of the system, to the model's DSblock entry, which runs the
// evaluation through runModelEvaluation and turns it into IERR 1. Temporary
// pool memory is left as it is until the next completed evaluation. Every
// exported entry of the library also catches everything as a last line, so a
// model error raised outside an evaluation becomes that entry's error status.

#include <cstdarg>
#include <type_traits>
#include <utility>

#include "base/text_c.h"  // BASE_PRINTF_LIKE

namespace kernel {

// The model-error exception. Thrown only by the model-error path.
class ModelError {
public:
    explicit ModelError(int status = 1) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One entry of the stack of active model functions; it lives in the frame of
// the function that pushed it.
struct FunctionStackEntry {
    const char* name = nullptr;
    FunctionStackEntry* next = nullptr;  // the entry below
};

// The per-process function stack: the top entry (null when empty) and the word
// that pushers save before and restore after their call.
struct FunctionStack {
    FunctionStackEntry* top = nullptr;
    void* saved = nullptr;
};
namespace detail {
// Per process: the function stack, the start cell of elapsedTime and the count
// of evaluations in progress. Inline, as the stack and the count are touched
// on every evaluation.
struct ModelErrorsProcessState {
    FunctionStack stack;
    double elapsedStart = 0;
    int elapsedStarted = 0;
    int evaluationDepth = 0;
};
inline constinit ModelErrorsProcessState modelErrorsProcess;
}  // namespace detail

inline FunctionStack& functionStack() { return detail::modelErrorsProcess.stack; }
// Pushes the entry (its next becomes the old top).
void pushFunction(FunctionStackEntry& entry, const char* name);
// Pops the entry when it is the top; a stack already emptied by an error
// report stays empty.
void popFunction(FunctionStackEntry& entry);
// Empties the stack (top and saved word); called when an evaluation completes.
inline void clearFunctionStack() {
    FunctionStack& st = functionStack();
    st.top = nullptr;
    st.saved = nullptr;
}

// Pushes a named entry for the lifetime of the object; unwinding pops it too.
class FunctionScope {
public:
    explicit FunctionScope(const char* name) { pushFunction(entry_, name); }
    ~FunctionScope() { popFunction(entry_); }
    FunctionScope(const FunctionScope&) = delete;
    FunctionScope& operator=(const FunctionScope&) = delete;

private:
    FunctionStackEntry entry_;
};

// Nonzero while runModelEvaluation runs a model evaluation.
int modelEvaluationDepth();

namespace detail {
// Counts the evaluations in progress for modelEvaluationDepth.
class EvaluationScope {
public:
    EvaluationScope() { ++modelErrorsProcess.evaluationDepth; }
    ~EvaluationScope() { --modelErrorsProcess.evaluationDepth; }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;
};
}  // namespace detail

// Runs one model evaluation. Returns the callable's status (0 for a callable
// without a result), or the model error's status (1) when one unwinds it.
template <class Evaluate>
int runModelEvaluation(Evaluate&& evaluate) {
    detail::EvaluationScope scope;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Evaluate&>>) {
            evaluate();
            return 0;
        } else {
            return static_cast<int>(evaluate());
        }
    } catch (const ModelError& e) {
        return e.status();
    }
}

// Value printers (information unless a type is given): "%.160s %.16G",
// "%.160s %i", "  %.160s[%i, %i] = %G".
void printValueAs(int type, const char* name, double value);
void printValue(const char* name, double value);
int printValueResult(const char* name, double value);  // printValue; returns 0
void printInteger(const char* name, int value);
void printMatrixElement(const char* name, int row, int column, double value);
// "name = {v1, v2}" in "%G"; lines longer than 200 characters are split.
void printVector(const char* name, const double* values, int count);
// "name = {", "", one "{...}" line per row (split past 200 characters), "", "};".
void printMatrix(const char* name, const double* values, int rows, int columns,
                 int leadingDimension);

// Reports the text with the model time and the function stack at level 1
// (warning: returns) or 2 (error: status 1, then unwinds). The quiet flag 0x400
// of the flags word suppresses the texts.
void reportWithTimeAndStack(const char* text, int level);
[[noreturn]] void modelError(const char* text);
// modelError with a formatted text, cut to 3999 characters.
[[noreturn]] void modelErrorFormat(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
// Flag 0: "  %.400s\n  Failed condition: %.400s\n" (message, condition) as an error.
void assertModel(int condition, const char* conditionText, const char* message);
// Flag 0: level 1 warns (once when a once-cell is given), other levels raise.
void assertModelLevel(int condition, const char* conditionText, const char* message, int level,
                      int* once);
// terminate(): the first call writes two information lines and sets the model
// status to -999.
void modelTerminate(const char* text);
// Sets the model status to -998 (evaluate again).
void modelRequestAgain();
// Called at the start of every model call; nothing to do in this system.
inline void modelCallHook(void* /*instance*/) {}
void emptyModelHook();
// First call: the start clock value in milliseconds; later calls: the seconds
// since then (or the host timer's answers).
double elapsedTime(const void* ignored1 = nullptr, const void* ignored2 = nullptr);
// Increments *column, fills that column (1-based, column-major) of the pointer
// matrix with the first n sources (null beyond sourceCount); returns n.
// n above the leading dimension raises a model error.
int fillPointerColumn(const void** matrix, int leadingDimension, int n, int* column,
                      const void* const* sources, int sourceCount);

}  // namespace kernel

// The utility functions that model code and external functions call by name.
extern "C" {
void ModelicaMessage(const char* text);
void ModelicaFormatMessage(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
void ModelicaVFormatMessage(const char* format, va_list args);
void ModelicaWarning(const char* text);
void ModelicaFormatWarning(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
void ModelicaVFormatWarning(const char* format, va_list args);
[[noreturn]] void ModelicaError(const char* text);
[[noreturn]] void ModelicaFormatError(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
[[noreturn]] void ModelicaVFormatError(const char* format, va_list args);
}
