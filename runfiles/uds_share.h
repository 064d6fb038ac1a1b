#pragma once
// The shared-parameter description (class "UdsShare", "dsshare.txt"): the
// numbers of double, integer and logical parameters and of result variables,
// the shared-memory key, the parameter names and values and the result
// names. A process that attaches to a run reads it to learn the layout. The
// file is always text.
//
// Failures leave their text in the matrix-file message buffer
// (matfiles::amatMessage) and send it as an error.

#include <cstdint>

namespace runfiles {

struct UdsShare {
    std::int32_t ndp = 0;
    std::int32_t nip = 0;
    std::int32_t nlp = 0;
    std::int32_t nres = 0;
    std::int32_t memkey = 0;
    const char* const* paramNames = nullptr;  // ndp + nip + nlp
    const char* const* resNames = nullptr;    // nres
    const double* param = nullptr;            // ndp + nip + nlp
    // 1 when the arrays and texts are the record's own (filled by the
    // reader, malloc'd); 0 when they are the caller's (the kernel's arrays).
    std::int32_t owned = 0;
};

// A new cleared record, or null after "Not possible to allocate enough
// storage for UdsShare object:\n%s\n" (also left in the message buffer).
UdsShare* udsShareNew();
// Counts, memkey and references zero or none (nothing is freed).
void udsShareInit(UdsShare* record);
// Frees what an owning record holds and clears it; a borrowing record is
// only cleared. A null record is ignored.
void udsShareFree(UdsShare* record);
// udsShareFree and the record made by udsShareNew; nulls the pointer.
void udsShareDelete(UdsShare*& record);
// Writes dim, param_names, param and res_names in text form. 0 written; 1
// failure (the text sent as an error).
[[nodiscard]] int udsShareWrite(const char* path, const UdsShare* record, const char* description);
// Reads a file of class "UdsShare" 1.0 into the record, which then owns what
// it got (an earlier content is freed first). All four matrices are needed;
// param_names and param must have ndp + nip + nlp rows. 0 read; 1 failure
// (the text sent as an error; the record left cleared) or a null record.
[[nodiscard]] int udsShareRead(const char* path, UdsShare* record);

}  // namespace runfiles
