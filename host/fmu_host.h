#pragma once
// A small FMI 2.0 co-simulation host: unpacks a .fmu into a temporary folder,
// reads the model identifier from its model description, loads
// binaries/linux64/<modelIdentifier>.so and binds every export by name, as
// an importing tool does. The unit under test is reached only through these
// bindings.

#include <filesystem>
#include <string>
#include <vector>

#include "fmu/fmi2_types.h"

namespace host {

// The exports of a unit, bound by name; null where the library lacks one.
struct Fmi2Functions {
    fmi2GetVersionTYPE* getVersion = nullptr;
    fmi2GetTypesPlatformTYPE* getTypesPlatform = nullptr;
    fmi2SetDebugLoggingTYPE* setDebugLogging = nullptr;
    fmi2InstantiateTYPE* instantiate = nullptr;
    fmi2FreeInstanceTYPE* freeInstance = nullptr;
    fmi2SetupExperimentTYPE* setupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE* enterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE* exitInitializationMode = nullptr;
    fmi2TerminateTYPE* terminate = nullptr;
    fmi2ResetTYPE* reset = nullptr;
    fmi2GetRealTYPE* getReal = nullptr;
    fmi2GetIntegerTYPE* getInteger = nullptr;
    fmi2GetBooleanTYPE* getBoolean = nullptr;
    fmi2GetStringTYPE* getString = nullptr;
    fmi2SetRealTYPE* setReal = nullptr;
    fmi2SetIntegerTYPE* setInteger = nullptr;
    fmi2SetBooleanTYPE* setBoolean = nullptr;
    fmi2SetStringTYPE* setString = nullptr;
    fmi2GetFMUstateTYPE* getFMUstate = nullptr;
    fmi2SetFMUstateTYPE* setFMUstate = nullptr;
    fmi2FreeFMUstateTYPE* freeFMUstate = nullptr;
    fmi2SerializedFMUstateSizeTYPE* serializedFMUstateSize = nullptr;
    fmi2SerializeFMUstateTYPE* serializeFMUstate = nullptr;
    fmi2DeSerializeFMUstateTYPE* deSerializeFMUstate = nullptr;
    fmi2GetDirectionalDerivativeTYPE* getDirectionalDerivative = nullptr;
    fmi2SetRealInputDerivativesTYPE* setRealInputDerivatives = nullptr;
    fmi2GetRealOutputDerivativesTYPE* getRealOutputDerivatives = nullptr;
    fmi2DoStepTYPE* doStep = nullptr;
    fmi2CancelStepTYPE* cancelStep = nullptr;
    fmi2GetStatusTYPE* getStatus = nullptr;
    fmi2GetRealStatusTYPE* getRealStatus = nullptr;
    fmi2GetIntegerStatusTYPE* getIntegerStatus = nullptr;
    fmi2GetBooleanStatusTYPE* getBooleanStatus = nullptr;
    fmi2GetStringStatusTYPE* getStringStatus = nullptr;
    setTimerCounterCBTYPE* setTimerCounterCB = nullptr;
};

// Runs a program with an argument vector (no shell; argv[0] looked up in
// PATH), its standard output into the file output. True when it ran and
// exited with 0.
bool runProgram(const std::vector<std::string>& argv, const std::filesystem::path& output);

// The 35 names a unit of this kind exports, in the order of Fmi2Functions.
const std::vector<std::string>& exportNames();

// One ScalarVariable of a model description.
struct ScalarVariable {
    std::string name;
    fmi2ValueReference valueReference = 0;
    std::string causality;
    std::string variability;
    std::string initial;
    bool hasStart = false;
    double start = 0;
};

// The value of attribute `name` of the first element `element` in the XML
// text, or an empty text.
std::string xmlAttribute(const std::string& xml, const std::string& element,
                         const std::string& name);
// The ScalarVariables of a model description, in their order.
std::vector<ScalarVariable> scalarVariables(const std::string& xml);

class FmuUnit {
public:
    // Unpacks (unless given the folder of an unpacked unit) and loads; ok()
    // tells whether everything worked, error() why not.
    explicit FmuUnit(const std::filesystem::path& fmuFile);
    ~FmuUnit();
    FmuUnit(const FmuUnit&) = delete;
    FmuUnit& operator=(const FmuUnit&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& libraryPath() const { return library_; }
    const std::string& modelDescription() const { return description_; }
    const std::string& modelIdentifier() const { return identifier_; }
    // The resources folder as the file URI that fmi2Instantiate takes
    // (UTF-8, percent-encoded).
    std::string resourceLocation() const;
    // The guid of the model description, which fmi2Instantiate expects.
    const std::string& guid() const { return guid_; }
    // The names the library exports (its dynamic symbol table).
    std::vector<std::string> exportedSymbols() const;

    Fmi2Functions fmi;

private:
    std::filesystem::path folder_;
    bool ownsFolder_ = false;
    std::filesystem::path library_;
    std::string description_;
    std::string identifier_;
    std::string guid_;
    std::string error_;
    void* handle_ = nullptr;
};

// A logger that keeps every message, formatted, with its status and
// category. One per process is active at a time (its address goes to the
// unit as the component environment).
struct LogEntry {
    fmi2Status status;
    std::string category;
    std::string message;
};
struct RecordingLogger {
    std::vector<LogEntry> entries;
    bool echo = false;  // also print each message on standard error
    fmi2CallbackFunctions callbacks();
    std::string messages() const;  // all messages, joined
    std::vector<std::string> list() const;
    void clear() { entries.clear(); }
};

}  // namespace host
