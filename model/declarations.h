#pragma once
// The beam's description of itself: the variable-declaration table, the
// DSblock description routine blockB, the model's size counts, the Jacobian
// column-group tables and the model's string variables.

#include <span>

#include "model/model_runtime.h"

namespace model {

// Bits of VariableDeclaration::code.
inline constexpr int kCodeCategoryMask = 0x7;
inline constexpr int kCodeKindShift = 3;  // two bits: the start-value kind
inline constexpr int kCodeConstant = 0x20;
inline constexpr int kCodeAliasShift = 3;  // three bits: the aliased category
inline constexpr int kCodeAttributeShift = 6;

// Categories of a declaration.
inline constexpr int kDeclStringParameter = 0;
inline constexpr int kDeclRealParameter = 1;
inline constexpr int kDeclState = 2;
inline constexpr int kDeclDerivative = 3;
inline constexpr int kDeclOutput = 4;
inline constexpr int kDeclInput = 5;
inline constexpr int kDeclAuxiliary = 6;
inline constexpr int kDeclAlias = 7;

struct VariableDeclaration {
    int code = 0;
    const char* name = "";
    const char* description = "";  // a string parameter's start value
    double start = 0;               // an alias's sign
    double min = 0;
    double max = 0;
    double nominal = 0;
    int index = 0;  // within its category; an alias: of the aliased variable
};

// The beam's table in declaration order: y, F, E, L, I.
std::span<const VariableDeclaration> beamDeclarations();

inline constexpr int kDeclareMode = 0;  // declare the variables to the kernel
inline constexpr int kRowsMode = 1;     // fill their start-value rows

// Walks the table: declares every entry (x starts and real parameters get
// their start values, string values their texts) or fills the rows.
void declareVariables(double* xStarts, double* realParameters, int ignoredCount,
                      char** stringValues, void* ignored, int mode);
void declareVariablesFrom(std::span<const VariableDeclaration> table, double* xStarts,
                          double* realParameters, char** stringValues, int mode);

// The DSblock description routine by option code 1 to 5 (see the unit's
// entry table). *status := the instance status after the work.
void blockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd,
            double* dp, int* ip, int* lp, double* rw, int* iw, char** sp, int* status);

// Start values of the TimeEventBlock behind the four work parts and of the
// RunFlagsBlock behind DsblockParts.
void initTimeEventBlock(double* timeEventBlock, int* runFlagsBlock);

// The model's size counts: 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0. The nine- and
// thirteen-argument forms answer the same (extra ones 0), the ten-argument
// form all zeros. Null arguments are skipped.
void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10, int* n11);
void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9);
void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10);
void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10, int* n11, int* n12, int* n13);

// The Jacobian column-group tables: group counts {0, 0, 0} for the state
// Jacobian, the linearization and the DAE iteration matrix (readers take
// the first count), no rows, and a save area for the run's one state.
int* jacobianGroups();
int* jacobianRows();
double* jacobianSave();

// String variables (kStringVariables buffers of 500 characters in the
// instance). An index outside the range writes "Internal error in String
// handling." and changes nothing; a text over 499 characters is cut and the
// cut is reported.
void setStringVariable(ModelInstance* instance, const char* text, int index);
// Stores count texts from index first on; returns count.
int setStringArray(ModelInstance* instance, const char* const* texts, int count, int first);
// The buffer, or "" for an index outside the range.
const char* getStringVariable(ModelInstance* instance, int index);
void initStringBuffers(ModelInstance* instance);

}  // namespace model
