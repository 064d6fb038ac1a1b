#pragma once
// The initial-value calculation (trimming): the start values of the run's
// initial-value table are checked against their ranges and sorted into tuners
// (free or desired parameters, states and inputs), residue equations (fixed
// state derivatives, outputs and auxiliary variables) and desired values
// (desired state derivatives, outputs and auxiliary variables). Then the
// model is evaluated once at the given point, or the residue equations are
// solved for the tuners, or a weighted least-squares problem is solved under
// them as equality constraints. The evaluation routines also serve the
// linearization.
//
// Every value a tuner, residue or desired variable stands for is reached by
// the storage index of its element in the kernel's vectors (parameters,
// states, state derivatives, inputs, outputs, auxiliaries); see
// kernel/storage/typed_storage.h.

#include <cstdint>
#include <memory>

namespace kernel {
struct Atalsker;
}

namespace solvers {

// The scale of a variable: its nominal value when positive, -nominal when
// negative, 1.0 when 0. Minimum and maximum play no part.
constexpr double dsNominalScale(double /*minimum*/, double /*maximum*/, double nominal) {
    if (nominal > 0) return nominal;
    if (nominal < 0) return -nominal;
    return 1.0;
}

// Storage index of one double element of the kernel's vectors; 0 for none.
using ValueReference = std::int64_t;

// Actions of a calculation.
inline constexpr int kActionEvaluate = 0;
inline constexpr int kActionNonlinear = 1;
inline constexpr int kActionOptimize = 2;

// Length of the record's message buffer.
inline constexpr int kIvcTextLength = 504;

// The working record of one calculation. The double vectors all lie in one
// block (tuner, tunerScale, tunerWeight, tunerFactor, tunerLower, tunerUpper,
// tunerMin, tunerMax, desiredTuner, residue, fixedOutput, residueScale,
// outputScale, outputWeight, desiredOutput), the references in a second; a
// block of size 0 is not made. Names point at the texts of the table.
struct InitialValueData {
    int action = kActionEvaluate;
    int nTuner = 0;
    int nResidue = 0;
    int nDesired = 0;
    int nFunction = 0;  // nResidue + 1: the residues, then the criterion
    double* tuner = nullptr;         // nTuner + 1
    double* residue = nullptr;       // nFunction: scaled residues, then the scaled criterion
    double* tunerScale = nullptr;    // nTuner
    double* residueScale = nullptr;  // nResidue
    double* outputScale = nullptr;   // nDesired
    double* tunerFactor = nullptr;   // nTuner, typical tuner magnitudes of the optimizer
    double* tunerWeight = nullptr;   // nTuner, 0 for free tuners
    double* outputWeight = nullptr;  // nDesired
    double* desiredTuner = nullptr;  // nTuner, the start value of each tuner
    double* desiredOutput = nullptr;  // nDesired
    double* fixedOutput = nullptr;   // nResidue, the required values
    double* tunerMin = nullptr;
    double* tunerMax = nullptr;
    double* tunerLower = nullptr;  // the optimizer's bounds on the scaled tuners
    double* tunerUpper = nullptr;
    ValueReference* tunerReference = nullptr;
    ValueReference* residueReference = nullptr;
    ValueReference* desiredReference = nullptr;
    std::unique_ptr<double[]> doubleBlock;
    std::unique_ptr<ValueReference[]> referenceBlock;
    std::unique_ptr<const char*[]> tunerNames;
    std::unique_ptr<const char*[]> residueNames;
    int tunerNameWidth = 1;
    int residueNameWidth = 1;
    char text[kIvcTextLength] = {};
    double tolerance = 1e-4;  // relative tolerance of the solve
};

// Counts and references zero or none, both name widths 1, tolerance 1e-4.
void initialValueDataInit(InitialValueData& record);
// Frees both blocks and both name arrays and clears every reference and count.
void initialValueDataFree(InitialValueData& record);
// Makes the two blocks and the two name arrays for the record's counts and
// points every vector into them. Returns 0, or 1 when storage could not be
// had (nothing is reported; the record is freed).
[[nodiscard]] int initialValueDataAllocate(InitialValueData& record);

// The calculation on the record's initial-value table. resetKinds gives rows
// whose kind is not the standard one of their category that kind and weight
// 0; keepRecord leaves the table as it was (the kernel holds the solution).
// Returns 0 success, 1 failure (reported; also for a null record), -1 the
// optimizer stopped at its iteration limit.
[[nodiscard]] int initialValueCalculation(kernel::Atalsker* record, int resetKinds,
                                          int keepRecord);
// The same with keepRecord 0.
[[nodiscard]] int initialValueCalculationRun(kernel::Atalsker* record, int resetKinds);

// The data-structure printout: headings as information, the vectors as
// one-column matrices on the kernel's output stream (skipped without one).
void initialValueDataPrint(InitialValueData& record);
// The solution table as information texts; mode 1 adds the scaled criterion.
void initialValueDataTable(int mode, InitialValueData& record);
// The largest length among the n texts (0 for n <= 0; a null text counts 0).
[[nodiscard]] int longestText(const char* const* texts, int n);

// ---------------------------------------------------------------------------
// Model evaluation. The vectors are the caller's, sized like the kernel's.

// Derivatives (NX > 0), outputs (NY > 0) and auxiliaries (NW > 0) at the
// current time. Derivative codes -995..-990 count as success. With startFlag a
// terminate request reports itself and is ignored when the continue flag is
// set; with startFlag and the continue flag the model's event routine runs
// once. Returns 0, or 1 after "error when evaluating model.".
[[nodiscard]] int ivcEvaluateModel(double* x, double* u, double* xd, double* y, double* w,
                                   int startFlag);
// Puts the tuners into the model (counting a change of values when startFlag
// is 0) and evaluates it with the kernel's vectors. 1 for a null record.
[[nodiscard]] int ivcEvaluateTuners(int startFlag, InitialValueData* record);
// The indicator functions at the current point, copied into the previous
// indicators. Returns the indicator routine's code.
int ivcSaveIndicators();
// Evaluates the tuners, then the indicators, and handles crossings since the
// previous indicators with the model's event routine (event := 1). Returns 0,
// the code of a failed evaluation, or 1 when the event routine asks for more
// states or indicator functions than the run has.
[[nodiscard]] int ivcHandleEvents(int* event, InitialValueData* record);
// The square problem with the nonlinear solver: 0 solved, 1 hard failure, -1
// no convergence.
[[nodiscard]] int ivcSolveNonlinear(InitialValueData* record);
// The tuning problem with the optimizer: 0 solved, 1 hard failure, -1
// iteration limit.
[[nodiscard]] int ivcOptimize(InitialValueData* record);
// Derivatives (NX > 0) and outputs (NY > 0) at the current time. 0 or 1.
[[nodiscard]] int evalDerivativesOutputs(double* x, double* u, double* xd, double* y);
// The model's analytic Jacobian as the (nx + ny) x (nx + nu) column-major
// matrix [A B; C D] (A alone without inputs and outputs); nothing when the
// run integrates no state. 0 or 1.
[[nodiscard]] int evalLinearSystemAnalytic(double* x, double* u, double* matrix, int nx, int nu,
                                           int ny);

}  // namespace solvers
