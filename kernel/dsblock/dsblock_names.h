#pragma once
// The DSblock description, the block names and the subroutine list of the
// DSblock utilities, behind the masters dsblockNames and dsblockDescription.

#include "kernel/dsblock/dsblock_utilities.h"
#include "kernel/state/dsblock_definitions.h"

namespace kernel {

inline constexpr int kBlockNameLength = 8;
inline constexpr int kBlockCount = 1;
inline constexpr int kSubroutineCount = 11;

struct NamesArgs {
    int identifier = 0;
    int* identifierOut = nullptr;
    const char* name = nullptr;
    char* nameOut = nullptr;
    char* names = nullptr;  // subroutine names, nameLength characters each
    int capacity = 0;
    int* ierr = nullptr;
    int nameLength = 0;
    int* value1 = nullptr;  // library text integers
    int* value2 = nullptr;
};

// Selectors of dsblockNames.
inline constexpr int kNamesIdentifier = 0;
inline constexpr int kNamesLibraryText = 1;
inline constexpr int kNamesName = 2;
inline constexpr int kNamesSubroutines = 3;

void dsblockNames(int selector, NamesArgs& args);
// 0: the identifier of a block name (an all-blank name: the last block);
// error 1011 and ierr 1 when no block has the name.
void dsblockIdentifier(const char* name, int* identifier, int* ierr, int nameLength);
// 1: a blank text and 0, 0.
void dsblockLibraryText(char* text, int* value1, int* value2, int textLength);
// 2: the block name of an identifier; error 1010 and ierr 1 outside 1..1.
void dsblockName(const int* identifier, char* name, int* ierr, int nameLength);
// 3: the subroutine names of the block into names[capacity]; error 1009 when
// capacity is below 11, 1010 for a wrong identifier (ierr 1 for both).
void dsblockSubroutines(const int* identifier, char* names, const int* capacity, int* ierr,
                        int nameLength);

// The first entry of the list equal to the name under blank-padded
// comparison; an all-blank name selects the last entry.
void findBlockName(const char* name, int* identifier, const char* list, const int* count,
                   int* ierr, int nameLength, int entryLength);
void blockNameOf(const int* identifier, char* name, const char* list, const int* count,
                 int* ierr, int nameLength, int entryLength);
void listSubroutineNames(const int* identifier, char* names, const int* capacity,
                         const int* blocks, const char* list, const int* subroutines,
                         int* ierr, int nameLength, int entryLength);

// Status of uniqueName.
inline constexpr int kUniqueSame = 0;
inline constexpr int kUniqueChanged = 1;
inline constexpr int kUniqueUnusable = 2;
// An upper-case name without '_' of at most resultLength characters that
// differs from the count existing names, numbered 1, 2, ... when needed.
void uniqueName(const char* name, const int* count, const char* existing, char* result,
                int* status, int nameLength, int entryLength, int resultLength);

struct DescriptionArgs {
    const char* blockName = nullptr;
    int nameLength = 0;
    const int* instantiationType = nullptr;
    const int* modelType = nullptr;
    const int* stepEvents = nullptr;
    const int* analyticJacobian = nullptr;
    const int* sig = nullptr;  // SIG(1..6)
    const int* dim = nullptr;  // DIM(1..16)
    const void* printContext = nullptr;
    int* status = nullptr;
};

// Selectors of dsblockDescription.
inline constexpr int kDescriptionStore = 0;
inline constexpr int kDescriptionPrint = 1;

void dsblockDescription(int selector, DescriptionArgs& args);
// 0: copies the description of the block into the description group.
void dsblockStoreDescription(const char* blockName, const int* instantiationType,
                             const int* modelType, const int* stepEvents,
                             const int* analyticJacobian, const int* sig, const int* dim,
                             int nameLength);
// 1: lists the stored description in the log; status := 0.
void dsblockPrintDescription(const void* printContext, int* status);

}  // namespace kernel
