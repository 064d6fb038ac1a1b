#pragma once
// Diagnostics files and the event log.

namespace kernel {

struct DiagnosticsGroup {};

}  // namespace kernel
