#include "base/whole_file.h"

#include <cerrno>
#include <cstdio>

#include "base/platform/platform.h"

namespace base {

std::string replacementName(const std::string& name) {
    return name + "." + std::to_string(platform::processId()) + ".new";
}

int replaceWith(const std::string& written, const std::string& name) {
    int rc = 0;
    if (platform::fileIsReadOnly(name.c_str())) {
        rc = EACCES;
    } else if (!platform::replaceFile(written.c_str(), name.c_str())) {
        rc = errno != 0 ? errno : EIO;
    }
    if (rc != 0) (void)platform::removeFile(written.c_str());
    return rc;
}

int writeWholeFile(const std::string& name, std::string_view text) {
    const std::string written = replacementName(name);
    (void)platform::removeFile(written.c_str());  // one a killed run left
    errno = 0;
    std::FILE* f = platform::createNewFile(written.c_str());
    if (f == nullptr) return errno != 0 ? errno : EIO;
    const bool complete = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int writeError = errno;
    if (std::fclose(f) != 0 || !complete) {
        const int e = !complete && writeError != 0 ? writeError : (errno != 0 ? errno : EIO);
        (void)platform::removeFile(written.c_str());
        return e;
    }
    return replaceWith(written, name);
}

}  // namespace base
