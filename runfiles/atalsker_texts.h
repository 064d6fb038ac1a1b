#pragma once
// The comment texts the input-file writers put into the text form of the
// file: descriptions of matrices and the comment behind each row.

namespace runfiles::texts {

extern const char* const kExperiment14[7];
extern const char* const kExperiment11[6];
extern const char* const kMethod[27];
extern const char* const kSettings14[13];
extern const char* const kSettings11[12];
extern const char* const kDim[4];
extern const char* const kInitialDescription;

}  // namespace runfiles::texts
