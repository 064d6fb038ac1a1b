#pragma once
// The counts of the beam model that size the model instance record. Every
// array of the record holds at least one element, so the record's layout is
// the same for a model without samples or crossing functions.

namespace model {

inline constexpr int kStates = 0;
inline constexpr int kAuxiliaries = 1;
inline constexpr int kRealParameters = 4;
inline constexpr int kCrossingFunctions = 0;
inline constexpr int kSamples = 0;
inline constexpr int kExternalObjects = 0;
inline constexpr int kStringVariables = 1;
inline constexpr int kProfilingBlocks = 0;

constexpr int atLeastOne(int n) { return n > 0 ? n : 1; }

inline constexpr int kCrossingFunctionCapacity = atLeastOne(kCrossingFunctions);
inline constexpr int kSampleCapacity = atLeastOne(kSamples);
inline constexpr int kExternalObjectCapacity = atLeastOne(kExternalObjects);
inline constexpr int kStringVariableCapacity = atLeastOne(kStringVariables);
inline constexpr int kProfilingBlockCapacity = atLeastOne(kProfilingBlocks);

}  // namespace model
