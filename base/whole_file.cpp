#include "base/whole_file.h"

#include <cerrno>
#include <cstdio>

#include "base/platform/platform.h"

namespace base {
namespace {

#if defined(_WIN32)
constexpr const char* kFolderSeparators = "/\\:";
#else
constexpr const char* kFolderSeparators = "/";
#endif

// text into the stream, which is closed: 0, or the errno of the failed
// write or close.
int writeAndClose(std::FILE* f, std::string_view text) {
    const bool complete = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int writeError = errno;
    if (std::fclose(f) == 0 && complete) return 0;
    return platform::writeErrorCode(!complete && writeError != 0 ? writeError : (errno != 0 ? errno : EIO));
}

}  // namespace

std::string replacementName(const std::string& name) {
    // Short and of one length, whatever the name's: a name near the longest
    // the folder takes must still have its new file beside it.
    const std::size_t slash = name.find_last_of(kFolderSeparators);
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    char own[32];
    std::snprintf(own, sizeof own, ".replacing-%010u.new", static_cast<unsigned>(platform::processId()));
    return folder + own;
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

int writeInPlace(const std::string& name, std::string_view text) {
    errno = 0;
    std::FILE* f = platform::openExistingForWrite(name.c_str());
    if (f == nullptr) return errno != 0 ? errno : EIO;
    return writeAndClose(f, text);
}

int writeWholeFile(const std::string& name, std::string_view text) {
    const std::string written = replacementName(name);
    (void)platform::removeFile(written.c_str());  // one a killed run left
    errno = 0;
    std::FILE* f = platform::createNewFile(written.c_str());
    if (f == nullptr) return errno != 0 ? errno : EIO;
    if (const int e = writeAndClose(f, text); e != 0) {
        (void)platform::removeFile(written.c_str());
        return e;
    }
    return replaceWith(written, name);
}

}  // namespace base
