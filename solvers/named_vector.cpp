// Information lines of a vector, a value per named line.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text_c.h"
#include "kernel/driver/solver_services.h"
#include "solvers/printers.h"

namespace solvers {

namespace {
constexpr unsigned kMaxIndentation = 100;
constexpr std::size_t kNameColumnEnd = 140;  // first column a name may not fill
}  // namespace

void printNamedVector(int n, const double* values, const char* const* names, unsigned indentation) {
    if (values == nullptr && n > 0) return;
    // Without names the values go out as one plain vector, and the indentation is ignored.
    if (names == nullptr) {
        logTextVector("", values, &n, 0);
        return;
    }
    const unsigned indent = std::min(indentation, kMaxIndentation);
    for (int i = 0; i < n; ++i) {
        char blanks[kMaxIndentation + 1];
        // An empty string padded to the width indent gives exactly that many blanks; the buffer
        // has one more char for the terminator.
        base::sprintfC(blanks, sizeof blanks, "%*s", static_cast<int>(indent), "");
        std::string line = blanks;
        const char* name = names[i] != nullptr ? names[i] : "";
        // At least 40, as indent is capped at 100, so the subtraction cannot wrap. With indent = 4
        // a name of 137 characters is cut to 136 and gets the dots.
        const std::size_t room = kNameColumnEnd - indent;
        const std::size_t length = std::strlen(name);
        if (length > room) {
            line.append(name, room);
            line += "...";
        } else {
            line += name;
        }
        line += " = ";
        logTextReal(line.c_str(), &values[i], static_cast<int>(line.size()));
    }
}

}  // namespace solvers
