#pragma once
// Shared helpers of the DSblock utilities (settings, names, signal and
// parameter definitions): blank-padded arguments and the usage messages.
//
// Each utility family is one master routine with a selector (blo3Settings,
// blo3Signals, blo3Parameters, dsblockNames, dsblockDescription) taking the
// union of its entries' arguments as one record; every named entry fills that
// record and passes its selector. Arguments follow the numerical core:
// scalars and vectors by pointer, blank-padded texts with their lengths as
// trailing arguments, 1-based TYPE codes as the model uses them.

#include <initializer_list>
#include <span>
#include <string_view>

#include "base/padded_text.h"

namespace kernel {

namespace detail {
// Reports DSblock usage message `number` (dserru_) with the type and lists;
// each text is printed up to its first textLength characters (a NUL ends it
// earlier), without trailing white space.
void usageMessage(int type, int number, std::span<const int> ints,
                  std::span<const double> doubles = {},
                  std::initializer_list<std::string_view> texts = {}, int textLength = 80);
}  // namespace detail

}  // namespace kernel
