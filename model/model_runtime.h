#pragma once
// The model-side runtime as the generated model sees it: the model instance
// record, time events, sample() and the crossing step prediction.
//
// The whole model-side runtime lives in model/ (namespace model), below the
// co-simulation unit and the stand-alone simulator that both use it: the
// model needs nothing of the layers above it. The record's model-sized part
// is sized by the counts of this model (model/beam_sizes.h).

#include "kernel/state/model_entry_table.h"
#include "model/beam_sizes.h"

namespace model {

inline constexpr double kUndefinedTime = -1e33;
inline constexpr int kEventMemorySlots = 10000;
inline constexpr int kStringBufferLength = 500;
inline constexpr int kResourcesFolderLength = 1024;

// Event-iteration phases of the DSblock driver.
inline constexpr int kPhaseNormal = 0;
inline constexpr int kPhaseContinue = 3;  // the iteration goes on at the next call
inline constexpr int kPhaseRestart = 4;
inline constexpr int kPhaseResume = 5;
inline constexpr int kPhaseLeave = -1;

// An external object of the model with its destructor.
struct ExternalObject {
    void* object = nullptr;
    void (*destructor)(void*) = nullptr;
};

// The arguments of a seeded Jacobian evaluation in progress.
struct JacobianArgs {
    double* a = nullptr;
    double* b = nullptr;
    double* c = nullptr;
    double* d = nullptr;
    int nx = 0;
    int nu = 0;
    int ny = 0;
    double* values = nullptr;
    int* rows = nullptr;
    int* columns = nullptr;
    int count = 0;
    int statusAsked = 0;  // 1 when the caller gave a status pointer
};

// Per sample of the model.
struct SampleSlot {
    double counter = 0;   // tick index of the next tick
    double nextTick = 0;  // the copy the positive and shifted samples count on
    int active = 0;       // 1 once handled at the current event
};

// Per crossing function of the model.
struct CrossingSlot {
    int hysteresis = 0;  // 1 while the function takes part in crossing detection
    int stateWord = 0;
    double atEvent[2] = {};  // its two values at the last event
    // Three generations of its two values for the step prediction.
    double current[2] = {};
    double previous[2] = {};
    double older[2] = {};
};

// The generated model's own state. One default record per process serves
// every call; a second co-simulation instance of a process shares it.
struct ModelInstance {
    double* timeEvents = nullptr;  // null: the kernel's TimeEventBlock
    int phase = kPhaseNormal;
    int eventOccurred = 0;
    int crossingCheck = 0;
    double time = 0;
    double initialTime = 0;
    int eventFlag = 0;
    int extraIteration = 0;
    int iteration = 0;
    int maxIterations = 25;
    double eventTolerance = 1e-10;
    int firstCall = 0;
    int initialCalls = 0;
    int homotopyReduced = 0;
    int status = 0;
    int iterateAgain = 0;
    double lambda = 0;
    double lastLambda = 0;
    // Without a start value the step that moves lambda would be 0 and the
    // homotopy would never advance.
    double lambdaStep = 0.1;
    int useHomotopy = 0;
    int homotopyRunning = 0;
    double earliestTimeEvent = 0;
    double undefinedTimes[2] = {kUndefinedTime, kUndefinedTime};
    kernel::ModelProfilingRecord profiling[kProfilingBlockCapacity];
    int profilingCount = kProfilingBlocks;

    // Model-sized part.
    double eventMemory[kEventMemorySlots] = {};
    CrossingSlot crossings[kCrossingFunctionCapacity];
    SampleSlot samples[kSampleCapacity];
    int sampleFlag = 0;
    ExternalObject externals[kExternalObjectCapacity];
    int externalCount = 0;
    int homotopyStartMarker = 0;    // initialCalls when the homotopy line was last written
    int parameterChangeMarker = 0;  // the host-write count seen at the last call
    int initial = 0;                // the initial section runs
    int parametersChanged = 0;      // in the current call
    int crossingChanged = 0;
    int secondChange = 0;
    int restartFlags[3] = {};
    double moreUndefinedTimes[3] = {kUndefinedTime, kUndefinedTime, kUndefinedTime};
    int sectionGuard = 0;  // the guard of the section that runs
    int modelFlag = 0;     // first flag of modelSetPointers
    int eventCount = 0;
    double scratch[2] = {};
    int dimensions[11] = {};  // the model's size counts, set at the initial call
    // Crossing step prediction, per instance.
    double lastEventTime = 0;
    double step = 0;
    double scaledStep = 0;
    int generations = 0;  // crossing generations shifted since the initial call
    JacobianArgs jacobian;
    char stringBuffers[kStringVariableCapacity][kStringBufferLength] = {};
    char* stringPointers[kStringVariableCapacity] = {};
    char resourcesFolder[kResourcesFolderLength] = {};
    double realSetting5 = 1e-4;
};

namespace detail {
// Per process: the default instance. Inline: every model call takes it.
inline constinit ModelInstance defaultInstance;
}  // namespace detail
// The default instance of the process.
inline ModelInstance& defaultModelInstance() { return detail::defaultInstance; }
// The record's TimeEventBlock: its own when set, else the kernel's.
double* modelTimeEventBlock(ModelInstance* instance);

// Lowers the next time event in the instance's TimeEventBlock to t; requests
// closer than the time tolerance merge, keeping the later one. Returns the
// time that was kept: t when it was taken or lies after the registered event,
// the registered event when an earlier request stands, the earliest request
// plus the tolerance for a request between the two.
double registerTimeEventOf(double t, ModelInstance* instance);

// ceil((t - start) / interval) + 1.
double sampleTickIndex(double t, double start, double interval);
// 1 when sample k (0-based) fires at this call; registers its next tick.
int sampleEvent(ModelInstance* instance, double t, double start, double interval, int k,
                int initial, int event);
// As sampleEvent; mode 0 normal, 1 initial, 2 answers 0 at once. An interval
// <= 0 raises a model error.
int samplePositive(ModelInstance* instance, double t, double start, double interval, int k,
                   int mode, int event);
// Fires on every factor-th tick of the base sample, shifted by shift ticks.
// An interval or factor <= 0 raises a model error.
int sampleShifted(ModelInstance* instance, double t, double start, double interval, int shift,
                  int factor, int k, int mode, int event);
// Clears the active flags of every sample.
void clearSampleFlags(ModelInstance* instance);
// Shrinks the next fixed step so that it ends just after a predicted crossing
// of the n crossing functions (2n values c): TimeEventBlock[1] := the step
// factor, and the m derivatives are scaled by it.
void predictCrossingStep(ModelInstance* instance, double t, int initial, int event,
                         const double* c, int n, double* derivatives, int m,
                         double* timeEventBlock);

}  // namespace model
