/*
 * Opens an FMU for a host, from its archive or an unpacked folder: it reads the model description
 * with regular expressions, loads the platform's library and binds the FMI 2.0 functions by name.
 * The constructor stops at the first failure and leaves the reason as text, so the unit's state
 * has to be checked before a function is called. A separate logger collects the messages the unit
 * sends through its callback. The unit's folder is removed at the end when it was made here.
 */
#include "host/fmu_host.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/host_platform.h"

namespace host {
namespace {

// Binary mode keeps the bytes of a library intact on Windows. A file that cannot be opened gives
// an empty string, which the constructor later meets as a missing modelIdentifier.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// F is deduced from the field, so the cast takes that field's signature. The compiler cannot check
// that the name belongs to it; the pairs in the constructor have to be kept right by hand.
template <class F>
void bind(void* handle, F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(librarySymbol(handle, name));
}

void hostLogger(fmi2ComponentEnvironment env, fmi2String, fmi2Status status, fmi2String category,
                fmi2String message, ...) {
    // The environment is the logger that callbacks() put there.
    auto* log = static_cast<RecordingLogger*>(env);
    // Longer messages are cut to 8191 characters and the terminator.
    char text[8192];
    va_list args;
    va_start(args, message);
    // The unit's message is the format, as the interface has it.
    std::vsnprintf(text, sizeof text, message != nullptr ? message : "", args);
    // Ends the argument list before the null test, so that the early return does not leave it
    // open.
    va_end(args);
    if (log == nullptr) return;
    log->entries.push_back({status, category != nullptr ? category : "", text});
    // One message a line: a message ends without a line end of its own.
    if (log->echo) std::fprintf(stderr, "[%s] %s\n", category != nullptr ? category : "", text);
}

}  // namespace

// The same names the constructor binds, in the same order; an addition belongs in both. The list
// is built at the first call and the reference stays valid afterwards.
const std::vector<std::string>& exportNames() {
    static const std::vector<std::string> names = {
        "fmi2GetVersion", "fmi2GetTypesPlatform", "fmi2SetDebugLogging", "fmi2Instantiate",
        "fmi2FreeInstance", "fmi2SetupExperiment", "fmi2EnterInitializationMode",
        "fmi2ExitInitializationMode", "fmi2Terminate", "fmi2Reset", "fmi2GetReal",
        "fmi2GetInteger", "fmi2GetBoolean", "fmi2GetString", "fmi2SetReal", "fmi2SetInteger",
        "fmi2SetBoolean", "fmi2SetString", "fmi2GetFMUstate", "fmi2SetFMUstate",
        "fmi2FreeFMUstate", "fmi2SerializedFMUstateSize", "fmi2SerializeFMUstate",
        "fmi2DeSerializeFMUstate", "fmi2GetDirectionalDerivative",
        "fmi2SetRealInputDerivatives", "fmi2GetRealOutputDerivatives", "fmi2DoStep",
        "fmi2CancelStep", "fmi2GetStatus", "fmi2GetRealStatus", "fmi2GetIntegerStatus",
        "fmi2GetBooleanStatus", "fmi2GetStringStatus", "setTimerCounterCB"};
    return names;
}

std::string xmlAttribute(const std::string& xml, const std::string& element,
                         const std::string& name) {
    // Excluding '>' keeps the match inside the element's opening tag. The first element that
    // carries the attribute wins, and a missing attribute looks the same as an empty one. Element
    // and name become part of the pattern, so they must not hold regex characters.
    const std::regex e("<" + element + "\\b[^>]*\\b" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(xml, m, e) ? m[1].str() : std::string();
}

std::vector<ScalarVariable> scalarVariables(const std::string& xml) {
    std::vector<ScalarVariable> out;
    // Group 1 is the opening tag's attributes, group 2 the body. The body uses [\s\S] because a
    // dot does not match line ends, and the short match stops it at the variable's own closing
    // tag.
    const std::regex element("<ScalarVariable\\b([^>]*)>([\\s\\S]*?)</ScalarVariable>");
    auto attribute = [](const std::string& attrs, const char* name) {
        // The word boundary keeps a search for "name" from matching the end of a longer word such
        // as "filename".
        const std::regex a(std::string("\\b") + name + "=\"([^\"]*)\"");
        std::smatch m;
        return std::regex_search(attrs, m, a) ? m[1].str() : std::string();
    };
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::string attrs = (*it)[1].str(), body = (*it)[2].str();
        ScalarVariable v;
        v.name = attribute(attrs, "name");
        // The reference is written in decimal: "16777216" is category 1, index 0. A missing
        // attribute reads as 0.
        v.valueReference =
            static_cast<fmi2ValueReference>(std::strtoul(attribute(attrs, "valueReference").c_str(),
                                                         nullptr, 10));
        v.causality = attribute(attrs, "causality");
        v.variability = attribute(attrs, "variability");
        v.initial = attribute(attrs, "initial");
        // The start value stands on the type element inside the body, not on the variable's own
        // tag. It is read as a number, so a text such as "true" gives 0 with hasStart set.
        const std::string start = attribute(body, "start");
        v.hasStart = !start.empty();
        if (v.hasStart) v.start = std::strtod(start.c_str(), nullptr);
        out.push_back(v);
    }
    return out;
}

std::string FmuUnit::resourceLocation() const {
    // The generic UTF-8 form has forward slashes on Windows too and gives the bytes the encoding
    // below works on.
    const std::u8string path = std::filesystem::absolute(folder_ / "resources").generic_u8string();
    std::string uri = "file://";
    if (path.empty() || path[0] != u8'/') uri += '/';  // C:/... on Windows
    // Letters, digits and the few marks a path needs stay; every other byte
    // (each byte of a letter outside ASCII) is percent-encoded.
    for (const char8_t c : path) {
        const auto b = static_cast<unsigned char>(c);
        // The limit of 0x80 keeps the locale from passing other letters, and the zero test is
        // needed because strchr also finds the terminator.
        if ((b < 0x80 && std::isalnum(b) != 0) || (b != 0 && std::strchr("/-._~:", b) != nullptr)) {
            uri += static_cast<char>(b);
        } else {
            char hex[4];
            // A space becomes %20; the buffer holds exactly the three characters and the
            // terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            uri += hex;
        }
    }
    return uri;
}

FmuUnit::FmuUnit(const std::filesystem::path& fmuFile) {
    if (std::filesystem::is_directory(fmuFile)) {
        folder_ = fmuFile;  // unpacked already, and not ours to remove
    } else {
        folder_ = makeTempFolder();
        if (folder_.empty()) {
            error_ = "cannot make a temporary folder";
            return;
        }
        // Set before unpacking, so that the destructor also removes a folder that was only partly
        // filled.
        ownsFolder_ = true;
        // Absolute, so that a name beginning with '-' never reads as an option.
        if (!unpack(std::filesystem::absolute(fmuFile), folder_)) {
            error_ = "cannot unpack " + fmuFile.string();
            return;
        }
    }
    description_ = readAll(folder_ / "modelDescription.xml");
    identifier_ = xmlAttribute(description_, "CoSimulation", "modelIdentifier");
    guid_ = xmlAttribute(description_, "fmiModelDescription", "guid");
    // Without the identifier the library's file name cannot be formed. An empty guid does not stop
    // the loading.
    if (identifier_.empty()) {
        error_ = "no CoSimulation modelIdentifier in modelDescription.xml";
        return;
    }
    library_ = folder_ / "binaries" / kPlatformFolder / (identifier_ + kLibrarySuffix);
    std::string why;
    handle_ = loadLibrary(library_, why);
    if (handle_ == nullptr) {
        error_ = std::string("cannot load ") + library_.string() + ": " + why;
        return;
    }
    // Reached only with a loaded library; after an earlier return none of these fields has been
    // bound.
    bind(handle_, fmi.getVersion, "fmi2GetVersion");
    bind(handle_, fmi.getTypesPlatform, "fmi2GetTypesPlatform");
    bind(handle_, fmi.setDebugLogging, "fmi2SetDebugLogging");
    bind(handle_, fmi.instantiate, "fmi2Instantiate");
    bind(handle_, fmi.freeInstance, "fmi2FreeInstance");
    bind(handle_, fmi.setupExperiment, "fmi2SetupExperiment");
    bind(handle_, fmi.enterInitializationMode, "fmi2EnterInitializationMode");
    bind(handle_, fmi.exitInitializationMode, "fmi2ExitInitializationMode");
    bind(handle_, fmi.terminate, "fmi2Terminate");
    bind(handle_, fmi.reset, "fmi2Reset");
    bind(handle_, fmi.getReal, "fmi2GetReal");
    bind(handle_, fmi.getInteger, "fmi2GetInteger");
    bind(handle_, fmi.getBoolean, "fmi2GetBoolean");
    bind(handle_, fmi.getString, "fmi2GetString");
    bind(handle_, fmi.setReal, "fmi2SetReal");
    bind(handle_, fmi.setInteger, "fmi2SetInteger");
    bind(handle_, fmi.setBoolean, "fmi2SetBoolean");
    bind(handle_, fmi.setString, "fmi2SetString");
    bind(handle_, fmi.getFMUstate, "fmi2GetFMUstate");
    bind(handle_, fmi.setFMUstate, "fmi2SetFMUstate");
    bind(handle_, fmi.freeFMUstate, "fmi2FreeFMUstate");
    bind(handle_, fmi.serializedFMUstateSize, "fmi2SerializedFMUstateSize");
    bind(handle_, fmi.serializeFMUstate, "fmi2SerializeFMUstate");
    bind(handle_, fmi.deSerializeFMUstate, "fmi2DeSerializeFMUstate");
    bind(handle_, fmi.getDirectionalDerivative, "fmi2GetDirectionalDerivative");
    bind(handle_, fmi.setRealInputDerivatives, "fmi2SetRealInputDerivatives");
    bind(handle_, fmi.getRealOutputDerivatives, "fmi2GetRealOutputDerivatives");
    bind(handle_, fmi.doStep, "fmi2DoStep");
    bind(handle_, fmi.cancelStep, "fmi2CancelStep");
    bind(handle_, fmi.getStatus, "fmi2GetStatus");
    bind(handle_, fmi.getRealStatus, "fmi2GetRealStatus");
    bind(handle_, fmi.getIntegerStatus, "fmi2GetIntegerStatus");
    bind(handle_, fmi.getBooleanStatus, "fmi2GetBooleanStatus");
    bind(handle_, fmi.getStringStatus, "fmi2GetStringStatus");
    bind(handle_, fmi.setTimerCounterCB, "setTimerCounterCB");
}

FmuUnit::~FmuUnit() {
    // The library stays loaded: a unit is not built to be unloaded and
    // loaded again in one process.
    std::error_code ec;
    // The error code form reports a failed removal in ec instead of throwing out of the
    // destructor. A folder the caller passed in stays.
    if (ownsFolder_) std::filesystem::remove_all(folder_, ec);
}

std::vector<std::string> FmuUnit::exportedSymbols() const {
    // Reads the names from the library file on disk, not from the loaded handle.
    return exportedNames(readAll(library_));
}

fmi2CallbackFunctions RecordingLogger::callbacks() {
    // The logger's own address is the environment, so it must stay in place for as long as the
    // unit may send messages. The memory and step-finished callbacks are null.
    return fmi2CallbackFunctions{&hostLogger, nullptr, nullptr, nullptr, this};
}

std::string RecordingLogger::messages() const {
    std::string s;
    // Joined without a separator; list() keeps the messages apart.
    for (const auto& e : entries) s += e.message;
    return s;
}

std::vector<std::string> RecordingLogger::list() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.message);
    return out;
}

}  // namespace host
