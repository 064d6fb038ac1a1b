#pragma once
// Files written whole or not at all. The bytes go to a new file beside the
// name, which takes the name only once it is complete: a failed write never
// leaves a partial file that looks current, and a link at the name is
// replaced, never written through.

#include <string>
#include <string_view>

namespace base {

// The name of the new file that is to replace name: in name's folder, of
// this process, of one short length.
std::string replacementName(const std::string& name);
// Makes the complete file written the file name. A name whose file is
// read-only is refused (EACCES), and so is a folder. On failure written is
// removed. Returns 0, or the errno of the failed step.
int replaceWith(const std::string& written, const std::string& name);
// text as the whole content of the existing regular file name, written in
// place (never through a link): for a folder that takes no new file.
// Returns 0, or the errno of the failed step.
int writeInPlace(const std::string& name, std::string_view text);
// text as the whole file name. Returns 0, or the errno of the failed step
// (name then as it was).
int writeWholeFile(const std::string& name, std::string_view text);

}  // namespace base
