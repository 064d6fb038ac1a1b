#pragma once
// The comment texts the input-file writers put into the text form of the
// file: descriptions of matrices and the comment behind each row.

#include <string>
#include <vector>

namespace runfiles::texts {

// The comments of the experiment rows, of the current layout (7 rows) or
// the old one (6); the Algorithm row lists the registered methods.
std::vector<std::string> experimentComments(bool current);
extern const char* const kMethod[27];
extern const char* const kSettings14[13];
extern const char* const kSettings11[12];
extern const char* const kDim[4];
extern const char* const kInitialDescription;

}  // namespace runfiles::texts
