#pragma once
// DSblock set-up, routers and the model's entry table.

namespace kernel {

struct EntryTableGroup {};

}  // namespace kernel
