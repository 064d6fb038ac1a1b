/*
 * Gives the unit and its hosts one shared binary contract with C linkage. A host looks an export
 * up by name and casts the address to a pointer to the matching signature type; these are function
 * types, not pointer types, so the host writes the star itself. The void* that the instantiate
 * signature returns is the handle the per-instance calls take first. Value calls pass parallel
 * arrays, where entry i of one belongs to entry i of the others. A lookup by name checks no types,
 * so a signature changed here without its export still compiles and breaks only at the call.
 */
#pragma once
// The FMI 2.0 co-simulation interface as this unit speaks it: the platform
// types, the host's callback record and the signatures of the exported
// functions. Hosts of our own (host/) include this header too; it holds
// declarations only.

#include <cstddef>

extern "C" {

using fmi2Component = void*;
using fmi2ComponentEnvironment = void*;
using fmi2FMUstate = void*;
using fmi2ValueReference = unsigned int;
using fmi2Real = double;
using fmi2Integer = int;
using fmi2Boolean = int;
using fmi2Char = char;
using fmi2String = const fmi2Char*;
using fmi2Byte = char;

// fmi2Boolean is a plain int, so a host can pass other nonzero numbers. fmi2SetBoolean hands a 2
// on as 2.0, while fmi2GetBoolean turns a stored 2.0 or 0.5 into exactly this 1.
inline constexpr fmi2Boolean fmi2True = 1;
inline constexpr fmi2Boolean fmi2False = 0;

// The enumerators cross the library boundary as the numbers 0 to 5, so their order is fixed. An
// fmi2Error from a value call need not mean that nothing happened: with three references of which
// the second is unknown, entries 0 and 2 are still read and entry 1 is left untouched. The value
// calls return fmi2Fatal when the forwarding slot they need is null.
enum fmi2Status { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending };
enum fmi2Type { fmi2ModelExchange, fmi2CoSimulation };
enum fmi2StatusKind { fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime, fmi2Terminated };

// The logger takes a printf-style message with its arguments.
using fmi2CallbackLogger = void (*)(fmi2ComponentEnvironment, fmi2String instanceName,
                                    fmi2Status, fmi2String category, fmi2String message, ...);
using fmi2CallbackAllocateMemory = void* (*)(std::size_t, std::size_t);
using fmi2CallbackFreeMemory = void (*)(void*);
using fmi2StepFinished = void (*)(fmi2ComponentEnvironment, fmi2Status);

// The host fills this record and the unit reads it by position, so reordering or inserting a
// member would make it call the wrong function.
struct fmi2CallbackFunctions {
    // Arguments after the message are variadic and unchecked: each must match its format
    // specifier, such as %u for a value reference.
    fmi2CallbackLogger logger;
    // Takes a count and an element size, as calloc does.
    fmi2CallbackAllocateMemory allocateMemory;
    // Memory from allocateMemory goes back through this and not through free, since the host may
    // use another heap.
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    // Opaque to the unit, which passes it back as the first argument of logger and stepFinished;
    // the two memory callbacks don't receive it.
    fmi2ComponentEnvironment componentEnvironment;
};

// The host clock of setTimerCounterCB: (start cell, elapsed flag).
using fmi2HostTimer = double (*)(double* start, int elapsed);

// Signatures of the exports, for hosts that bind them by name.
using fmi2GetVersionTYPE = const char* ();
using fmi2GetTypesPlatformTYPE = const char* ();
using fmi2SetDebugLoggingTYPE = fmi2Status(fmi2Component, fmi2Boolean, std::size_t,
                                           const fmi2String[]);
using fmi2InstantiateTYPE = fmi2Component(fmi2String, fmi2Type, fmi2String, fmi2String,
                                          const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean);
using fmi2FreeInstanceTYPE = void(fmi2Component);
using fmi2SetupExperimentTYPE = fmi2Status(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real,
                                           fmi2Boolean, fmi2Real);
using fmi2EnterInitializationModeTYPE = fmi2Status(fmi2Component);
using fmi2ExitInitializationModeTYPE = fmi2Status(fmi2Component);
using fmi2TerminateTYPE = fmi2Status(fmi2Component);
using fmi2ResetTYPE = fmi2Status(fmi2Component);
using fmi2GetRealTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                   fmi2Real[]);
using fmi2GetIntegerTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                      fmi2Integer[]);
using fmi2GetBooleanTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                      fmi2Boolean[]);
using fmi2GetStringTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                     fmi2String[]);
using fmi2SetRealTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                   const fmi2Real[]);
using fmi2SetIntegerTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                      const fmi2Integer[]);
using fmi2SetBooleanTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                      const fmi2Boolean[]);
using fmi2SetStringTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[], std::size_t,
                                     const fmi2String[]);
using fmi2GetFMUstateTYPE = fmi2Status(fmi2Component, fmi2FMUstate*);
using fmi2SetFMUstateTYPE = fmi2Status(fmi2Component, fmi2FMUstate);
using fmi2FreeFMUstateTYPE = fmi2Status(fmi2Component, fmi2FMUstate*);
using fmi2SerializedFMUstateSizeTYPE = fmi2Status(fmi2Component, fmi2FMUstate, std::size_t*);
using fmi2SerializeFMUstateTYPE = fmi2Status(fmi2Component, fmi2FMUstate, fmi2Byte[],
                                             std::size_t);
using fmi2DeSerializeFMUstateTYPE = fmi2Status(fmi2Component, const fmi2Byte[], std::size_t,
                                               fmi2FMUstate*);
using fmi2GetDirectionalDerivativeTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[],
                                                    std::size_t, const fmi2ValueReference[],
                                                    std::size_t, const fmi2Real[], fmi2Real[]);
using fmi2SetRealInputDerivativesTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[],
                                                   std::size_t, const fmi2Integer[],
                                                   const fmi2Real[]);
using fmi2GetRealOutputDerivativesTYPE = fmi2Status(fmi2Component, const fmi2ValueReference[],
                                                    std::size_t, const fmi2Integer[], fmi2Real[]);
using fmi2DoStepTYPE = fmi2Status(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
using fmi2CancelStepTYPE = fmi2Status(fmi2Component);
using fmi2GetStatusTYPE = fmi2Status(fmi2Component, fmi2StatusKind, fmi2Status*);
using fmi2GetRealStatusTYPE = fmi2Status(fmi2Component, fmi2StatusKind, fmi2Real*);
using fmi2GetIntegerStatusTYPE = fmi2Status(fmi2Component, fmi2StatusKind, fmi2Integer*);
using fmi2GetBooleanStatusTYPE = fmi2Status(fmi2Component, fmi2StatusKind, fmi2Boolean*);
using fmi2GetStringStatusTYPE = fmi2Status(fmi2Component, fmi2StatusKind, fmi2String*);
using setTimerCounterCBTYPE = void(fmi2HostTimer);

}  // extern "C"
