#pragma once
// The stand-alone simulator's command line: talsker [-ehilst] [-bdfoprvc]
// [file_in [file_out]]. One invocation runs one model, the beam of this
// build, on the process's own kernel state.

namespace talsker {

// Process results.
inline constexpr int kResultSuccess = 0;
inline constexpr int kResultNotFinished = 1;  // the run ended other than normally
inline constexpr int kResultFailure = 2;      // a failure, or an option error

// Runs the command line; returns one of the results above. Nothing escapes.
int talskerMain(int argc, char** argv) noexcept;

}  // namespace talsker
