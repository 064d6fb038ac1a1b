#pragma once
// The catalogue of the fifteen integration methods: numbers, names,
// descriptions and properties; the default choice for a model, selection by
// number or name, the integrators' work arrays and option vectors, restarts,
// scaled derivatives at output points and the performance values.
//
// One master routine with a selector, in the by-reference style of the
// numerical core, and one entry per selector. Every entry works on the
// current KernelState; status is 0 on success.

#include <cstdint>
#include <string_view>

#include "kernel/codes/dsblock_layout.h"  // the model forms
#include "kernel/codes/integrator_codes.h"  // the method numbers
#include "kernel/driver/method_table.h"
#include "kernel/state/method_catalogue.h"

namespace kernel {

// The method numbers: kernel/codes/integrator_codes.h.

inline constexpr int kMethodDescriptionLength = 132;

// Selectors of aadsMethod.
inline constexpr int kMethodSelectDefault = 0;
inline constexpr int kMethodSelectDescription = 1;
inline constexpr int kMethodSelectWorkArrays = 2;
inline constexpr int kMethodSelectOptions = 3;
inline constexpr int kMethodSelectRestart = 4;
inline constexpr int kMethodSelectDerivatives = 5;
inline constexpr int kMethodSelectPerformance = 6;
inline constexpr int kMethodSelectByNumber = 7;
inline constexpr int kMethodSelectFree = 8;

// Status of a selection that found no method.
inline constexpr int kMethodNotFound = 2;

// The catalogue is the registered method records' rows
// (kernel/driver/method_table.h); a number no record serves is no method.
// The properties of method n; all 0 for no method.
const MethodProperties& methodPropertiesOf(int n);
// The name of method n (at most kMethodNameLength characters); empty for no method.
std::string_view methodNameOf(int n);
// The description text of method n, the default ODE method's for no method.
std::string_view methodDescriptionOf(int n);
// True for a method with a fixed step size.
bool isFixedStepMethod(int n);
// The method the catalogue chooses for a model of the kind; 0 when no
// registered row is that default.
int defaultMethodFor(DefaultFor kind);
// The cells of a method's row in the Algorithm tables, without the heap.
struct MethodTableCells {
    char name[kMethodNameLength + 1] = {};  // the name in lower case
    // From the model type on: "  ode |   no  |  1-12  |  yes  |   no  |".
    char columns[48] = {};
};
MethodTableCells methodTableCells(const MethodRow& row);

// The master: selector 0..8 (any other value acts as 0); the arguments each
// entry below does not name are not read.
void aadsMethod(const int* selector, const int* stiff, int* status, void* ignored,
                std::int64_t* index, const int* number, char* name, const int* nameMode,
                int nameLength);

// 0: chooses the default method for the model (stiff: the model's stiffness
// choice) and copies its name and properties. status 0.
void aadsMethodDefault(const int* stiff, int* status);
// 1: the description of the current Algorithm into the method description
// field, blank-padded. status 0.
void aadsMethodDescription(void* ignored, int* status);
// 2: LIW and LRW of the current method, then IWORK and RWORK released and
// allocated again (each only for a length >= 1). status: the typed-storage
// code of the first failed allocation, else 0.
void aadsMethodWorkArrays(int* status);
// 3: INFO, OPTIONS, STATS, the DsblockRequest and the HDAE sizes for a new
// run. status 0.
void aadsMethodOptions(int* status);
// 4: INFO(info::kStart) := a new problem and the statistics of the
// integrator cleared.
void aadsMethodRestart();
// 5: the scaled derivatives at the current point into F (divided by xScale);
// index := the storage index of F. status: the derivative router's code.
void aadsMethodDerivatives(std::int64_t* index, int* status);
// 6: updates the performance values.
void aadsMethodPerformance();
// 7: selection by the number of a method, or by name when the number is 0 and the
// name mode is nonzero (mode > 0 writes the canonical name back, mode < 0
// takes the method after the match). status 2 and nothing changed for a
// number that is no method; status 2 and Algorithm 0 for a name that matches no
// method or several.
void aadsMethodSelect(const int* number, char* name, const int* nameMode, int* status,
                      int nameLength);
// 8: releases IWORK and RWORK; LIW, LRW := 0. A second call does nothing.
void aadsMethodFree();

// The working HDAE part sizes, NT and the HDAE flags of the current model;
// outside HDAE models the first size is `equations`.
void setHdaeWorkingSizes(int equations);

}  // namespace kernel
