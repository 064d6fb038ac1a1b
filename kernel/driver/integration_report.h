#pragma once
// The texts that frame a run: the start line with the method, the status
// probe of the console and the end report with the outcome, the event
// warnings, the CPU time and the statistics the integration driver counted.
// Also the process-wide CPU timer and three small text helpers of the
// numerical core.

namespace kernel {

// Modes of reportIntegration.
inline constexpr int kReportStart = 0;
inline constexpr int kReportEnd = 1;      // end after normal completion
inline constexpr int kReportFailure = 2;  // any other end
inline constexpr int kReportProbe = 3;

// mode 0: the start text, the CPU timer restarted and the integration marked
// as started. 3: the probe line and the statistics. 1 (or Grid > 3): run
// status 1 and "terminated successfully"; any other value: run status 2,
// "terminated before reaching", and the states unless quiet. The end report
// adds the integrator's running counts to the run totals (once per run) and
// writes the CPU time of the run. Returns 0.
int reportIntegration(const int* mode);
// flag 0 restarts the timer and returns 0; otherwise the seconds since the
// last restart.
double cpuTimer(int flag);
// Forgets the timer's start (with the run's state).
void resetCpuTimer();
// Copies the first length characters of source without their trailing
// blanks into destination (length + 1 characters) and terminates it.
void trimCopy(char* destination, const char* source, int length);
// "%-*d" of the value into text, which holds width + 1 characters (a longer
// number is cut). Returns 0.
int formatIntField(const int* value, char* text, int width);
// "%-*.*e" of the value with width and precision into text (width + 1
// characters, cut the same way). The second argument is not read. Returns 0.
int formatRealField(const double* value, const void* ignored, const int* precision, char* text,
                    int width);
// The model's step of a model-controlled grid (Grid 4) into the block
// settings.
void setModelGridStep(double step);

}  // namespace kernel
