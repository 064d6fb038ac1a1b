#pragma once
// Block settings, DSblock description and the signal and parameter definitions.

namespace kernel {

struct SettingsGroup {};
struct DsblockDefinitionGroups {};

}  // namespace kernel
