// The one DSblock of the kernel: its name services, the unique short names of
// the description storage and the printer of the block's description.

#include "kernel/dsblock/dsblock_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text_c.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/blank_text.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/instance.h"

namespace kernel {

namespace {

// One entry per block, each kBlockNameLength characters wide; the trailing blank pads "dsblock" to
// eight. The lookups step by that width, so an unpadded entry would shift every later one.
constexpr std::string_view kBlockList = "dsblock ";
// Eleven names of eight characters run together without separators, 88 characters in all. Entry j,
// counted from 0, begins at 8 * j: "dsblockF" is entry 2 and starts at 16. A name added here also
// needs kSubroutineCount raised.
constexpr std::string_view kSubroutineList =
    "dsblockBdsblockCdsblockFdsblockGdsblockHdsblockJdsblockKdsblockPdsblockSdsblockTdsblockV";

// Looked up on each call instead of being kept, so the store and the print both work on the group
// of whichever state is current at that moment.
DescriptionGroup& description() { return currentGroup<DimensionGroup>().definitions.description; }

void usageError(int number, std::initializer_list<int> ints,
                std::initializer_list<std::string_view> texts = {}, int fieldLength = 80) {
    // The span only points into the initializer list, whose array lives until the end of the
    // caller's statement; that covers this call, but the span must not be kept beyond it.
    detail::usageMessage(kError, number, std::span<const int>(ints.begin(), ints.size()), {},
                         texts, fieldLength);
}

// Blank-padded texts are equal when the shorter one, padded with blanks,
// equals the longer one.
bool paddedEqual(const char* a, int la, const char* b, int lb) {
    // The two fields may differ in width, so a name in a 20-character argument can match an
    // 8-character list entry.
    return base::readPadded(a, la) == base::readPadded(b, lb);
}

}  // namespace

// Identifiers count from 1 and the list is searched from the front, so of two equal entries the
// lower number wins. When nothing matches, *identifier keeps the value the caller gave it.
void findBlockName(const char* name, int* identifier, const char* list, const int* count,
                   int* ierr, int nameLength, int entryLength) {
    *ierr = 0;
    const std::string_view n = base::readPadded(name, nameLength);
    if (n.empty()) {
        *identifier = *count;
        return;
    }
    for (int k = 0; k < *count; ++k) {
        // The offset is widened to ptrdiff_t before the multiplication, so the product is not
        // formed in int.
        if (paddedEqual(name, nameLength, list + static_cast<std::ptrdiff_t>(k) * entryLength,
                        entryLength)) {
            *identifier = k + 1;
            return;
        }
    }
    usageError(1011, {}, {n}, std::max(nameLength, 1));
    *ierr = 1;
}

// The reverse of findBlockName: identifier 1 is the entry at offset 0. On a wrong identifier only
// ierr is set and the name buffer is left as it was.
void blockNameOf(const int* identifier, char* name, const char* list, const int* count,
                 int* ierr, int nameLength, int entryLength) {
    *ierr = 0;
    if (*identifier < 1 || *identifier > *count) {
        usageError(1010, {*identifier, *count});
        *ierr = 1;
        return;
    }
    const char* entry = list + static_cast<std::ptrdiff_t>(*identifier - 1) * entryLength;
    base::writePadded(name, nameLength, std::string_view(entry, static_cast<std::size_t>(entryLength)));
}

// Both checks come before the first write, so on an error names is untouched. Capacity is tested
// first: when both arguments are wrong, only 1009 is reported. Capacity counts names, not
// characters, so the buffer needs subroutines * nameLength characters.
void listSubroutineNames(const int* identifier, char* names, const int* capacity,
                         const int* blocks, const char* list, const int* subroutines, int* ierr,
                         int nameLength, int entryLength) {
    *ierr = 0;
    if (*capacity < *subroutines) {
        usageError(1009, {*capacity, *subroutines});
        *ierr = 1;
        return;
    }
    if (*identifier < 1 || *identifier > *blocks) {
        usageError(1010, {*identifier, *blocks});
        *ierr = 1;
        return;
    }
    // The list holds the names of one block after those of the previous one. With 11 names per
    // block, block 1 starts at entry 0 and a block 2 would start at entry 11.
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(*identifier - 1) * *subroutines;
    for (int j = 0; j < *subroutines; ++j) {
        const char* entry = list + (first + j) * entryLength;
        // Source and target have different strides: entries are read every entryLength characters
        // and written every nameLength characters.
        base::writePadded(names + static_cast<std::ptrdiff_t>(j) * nameLength, nameLength,
                    std::string_view(entry, static_cast<std::size_t>(entryLength)));
    }
}

// Single entry point behind the four wrappers below. Each case reads only its own fields of the
// arguments, and a wrapper leaves the others at their defaults, so a case that starts to use
// another field needs its wrapper changed too.
void dsblockNames(int selector, NamesArgs& a) {
    const int blocks = kBlockCount;
    const int subroutines = kSubroutineCount;
    switch (selector) {
        case kNamesIdentifier:
            findBlockName(a.name, a.identifierOut, kBlockList.data(), &blocks, a.ierr,
                          a.nameLength, kBlockNameLength);
            break;
        case kNamesLibraryText:
            // This case never touches ierr, which dsblockLibraryText leaves null, but it writes
            // through both value pointers without a test.
            base::writePadded(a.nameOut, a.nameLength, "");
            *a.value1 = 0;
            *a.value2 = 0;
            break;
        case kNamesName:
            blockNameOf(&a.identifier, a.nameOut, kBlockList.data(), &blocks, a.ierr,
                        a.nameLength, kBlockNameLength);
            break;
        case kNamesSubroutines:
            listSubroutineNames(&a.identifier, a.names, &a.capacity, &blocks,
                                kSubroutineList.data(), &subroutines, a.ierr, a.nameLength,
                                kBlockNameLength);
            break;
        // An unknown selector writes nothing, not even ierr, so the caller's outputs keep their
        // old contents.
        default: break;
    }
}

void dsblockIdentifier(const char* name, int* identifier, int* ierr, int nameLength) {
    NamesArgs a;
    a.name = name;
    a.identifierOut = identifier;
    a.ierr = ierr;
    a.nameLength = nameLength;
    dsblockNames(kNamesIdentifier, a);
}

void dsblockLibraryText(char* text, int* value1, int* value2, int textLength) {
    NamesArgs a;
    a.nameOut = text;
    a.nameLength = textLength;
    a.value1 = value1;
    a.value2 = value2;
    dsblockNames(kNamesLibraryText, a);
}

void dsblockName(const int* identifier, char* name, int* ierr, int nameLength) {
    NamesArgs a;
    // The identifier is copied into the arguments, and the range check happens later in
    // blockNameOf; the pointer itself must be valid here.
    a.identifier = *identifier;
    a.nameOut = name;
    a.ierr = ierr;
    a.nameLength = nameLength;
    dsblockNames(kNamesName, a);
}

void dsblockSubroutines(const int* identifier, char* names, const int* capacity, int* ierr,
                        int nameLength) {
    NamesArgs a;
    a.identifier = *identifier;
    a.names = names;
    a.capacity = *capacity;
    a.ierr = ierr;
    a.nameLength = nameLength;
    dsblockNames(kNamesSubroutines, a);
}

// Builds the base name first, then numbers it until it is free. With a result of 8 characters,
// "my_model" becomes "MYMODEL"; if that is taken, "MYMODEL1" is tried next. Case and '_' are
// dropped before the comparison, so names differing only in those collide and get numbered.
void uniqueName(const char* name, const int* count, const char* existing, char* result,
                int* status, int nameLength, int entryLength, int resultLength) {
    // Blanks the whole field first, because the characters below are written without padding or a
    // terminator and the comparisons read the full width.
    base::writePadded(result, resultLength, "");
    *status = kUniqueSame;
    int i = 0;
    for (int k = 0; name != nullptr && k < nameLength && i < resultLength; ++k) {
        const char c = name[k];
        // The first blank or null character ends the name, so "AB CD" gives "AB". Skipped
        // underscores do not use up room in the result.
        if (c == ' ' || c == '\0') break;
        if (c == '_') continue;
        result[i++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Reached for a null or blank name, one made only of underscores, or a result length of 0; the
    // result then stays blank.
    if (i == 0) {
        *status = kUniqueUnusable;
        return;
    }
    // Captures by reference, so each call tests the candidate currently in result. With a count of
    // 0 nothing is taken and the base name stands.
    const auto taken = [&] {
        for (int k = 0; k < *count; ++k) {
            if (paddedEqual(result, resultLength,
                            existing + static_cast<std::ptrdiff_t>(k) * entryLength,
                            entryLength)) {
                return true;
            }
        }
        return false;
    };
    // Four digits at most; past 9999 the last candidate is kept.
    for (int counter = 1; counter <= 9999 && taken(); ++counter) {
        char digits[8];
        const int nd = base::sprintfC(digits, sizeof digits, "%d", counter);
        if (nd > resultLength) break;
        // Digits follow the name while they fit, otherwise they overwrite its end. For "MYMODEL"
        // in 8 characters, 1 goes to position 7 and gives "MYMODEL1", while 10 would need 9
        // characters, so it goes to position 6 and gives "MYMODE10". Since i never changes, each
        // number replaces the digits before it.
        const int at = i + nd > resultLength ? resultLength - nd : i;
        std::copy(digits, digits + nd, result + at);
    }
    *status = paddedEqual(result, resultLength, name, nameLength) ? kUniqueSame : kUniqueChanged;
}

// The pointers are needed only during the call, since the store case copies the values; sig must
// have 6 elements and dim 16.
void dsblockStoreDescription(const char* blockName, const int* instantiationType,
                             const int* modelType, const int* stepEvents,
                             const int* analyticJacobian, const int* sig, const int* dim,
                             int nameLength) {
    DescriptionArgs a;
    a.blockName = blockName;
    a.nameLength = nameLength;
    a.instantiationType = instantiationType;
    a.modelType = modelType;
    a.stepEvents = stepEvents;
    a.analyticJacobian = analyticJacobian;
    a.sig = sig;
    a.dim = dim;
    dsblockDescription(kDescriptionStore, a);
}

void dsblockPrintDescription(const void* printContext, int* status) {
    DescriptionArgs a;
    a.printContext = printContext;
    a.status = status;
    dsblockDescription(kDescriptionPrint, a);
}

namespace {

constexpr int kContinuationIndent = 30;
constexpr int kLineWidth = 80;

// One listing line, after `blankLines` empty lines; a line wider than the
// listing is wrapped with its continuation under the value column.
void printLine(int blankLines, const std::string& line) {
    int status = 0;
    // An empty line is passed on as a single blank, so the length given to the printers is at
    // least 1.
    const int length = std::max(static_cast<int>(line.size()), 1);
    const char* text = line.empty() ? " " : line.c_str();
    if (static_cast<int>(line.size()) <= kLineWidth) {
        linesThenText(&blankLines, text, &status, length);
    } else {
        const int mode = 1;
        const int indent = kContinuationIndent;
        printWrapped(&mode, &blankLines, text, &indent, &status, length);
    }
}

std::string labelled(std::string_view label, std::string_view value) {
    std::string s(label);
    s += value;
    return s;
}

// A count right-aligned in 8 characters, asterisks when it does not fit.
std::string count8(int value) {
    char buf[24];
    // The width is a minimum, not a limit: 123456789 yields 9 characters and becomes asterisks,
    // while -1234567 just fits. The buffer has room for any int.
    const int n = base::sprintfC(buf, sizeof buf, "%8d", value);
    if (n > 8) return std::string(8, '*');
    return buf;
}

// Prints the same three lines for the block or, with model set, for the model; only the selectors
// differ. The help text is fetched by a second request with fresh arguments, so no pointer of the
// first one is carried over.
void printBlockTexts(bool model) {
    BlankText<132> desc;
    BlankText<8> version;
    BlankText<255> help;
    SettingsArgs a;
    a.text1Out = desc.c;
    a.text2Out = version.c;
    a.length1 = desc.size();
    a.length2 = version.size();
    blo3Settings(model ? 18 : 17, a);
    SettingsArgs h;
    h.text1Out = help.c;
    h.length1 = help.size();
    blo3Settings(model ? 20 : 19, h);
    printLine(0, labelled("   Description text        : ", base::readPadded(desc.c, desc.size())));
    printLine(0, labelled("   Version                 : ", base::readPadded(version.c, version.size())));
    printLine(0, labelled("   Help text               : ", base::readPadded(help.c, help.size())));
}

const char* yesNo(int v) { return v != 0 ? "yes" : "no"; }

// Lists what the store case left in the current state's description group, so
// dsblockStoreDescription has to run before it. The descriptive texts are not in that group; they
// are fetched from blo3Settings while printing.
void printDescription() {
    const DescriptionGroup& d = description();
    printLine(1, labelled("DSblock                    : ", base::readPadded(d.blockName.c, 8)));
    printBlockTexts(false);
    printLine(0, labelled("   Instantiation type      : ",
                          d.instantiationType != 0
                              ? "Several models of DSblock can be present at the same time"
                              : "Only one model of DSblock possible"));

    BlankText<255> modelText;
    int textLength = 1, kind = 0;
    SettingsArgs t;
    t.text1Out = modelText.c;
    t.length1 = modelText.size();
    t.textLengthOut = &textLength;
    t.kindOut = &kind;
    blo3Settings(kSettingsGetModelText, t);
    // The reported length is capped at the buffer size, so a larger value cannot make the read run
    // past modelText.
    printLine(1, labelled("Model                      : ",
                          base::readPadded(modelText.c, std::min(textLength, modelText.size()))));
    printBlockTexts(true);
    // Remains in the listing when modelType is none of 0, 1 and 2.
    const char* type = "? ? ? ? ?";
    if (d.modelType == 0) type = "explicit Ordinary Differential Equation (ODE)";
    if (d.modelType == 1) type = "Differential Algebraic Equation (DAE)";
    if (d.modelType == 2) type = "Higher index Differential Algebraic Equation (HDAE)";
    printLine(0, labelled("   Model type              : ", type));
    printLine(0, labelled("   Step events             : ", yesNo(d.stepEvents)));
    printLine(0, labelled("   Analytic Jacobian       : ", yesNo(d.analyticJacobian)));

    // Padded like every other label, so that the ':' stands in column 28.
    static constexpr std::array<std::string_view, 6> kSignalLabels = {
        "State/descriptor        ", "Input                   ", "Output                  ",
        "Indicator               ", "Auxiliary               ", "Parameter               "};
    printLine(1, "Number of signals");
    // The labels follow the order of SIG, so label i describes sig[i]; the same pairing holds for
    // the 16 dimensions below. Reordering one side alone would mislabel the counts.
    for (int i = 0; i < 6; ++i) {
        printLine(0, "   " + std::string(kSignalLabels[i]) + ":" + count8(d.sig[i]));
    }
    static constexpr std::array<std::string_view, 16> kDimLabels = {
        "State/descriptor   X    ", "Input              U    ", "Output             Y    ",
        "Indicator          Z    ", "Auxiliary          W    ", "Double  parameter  DP   ",
        "Integer parameter  IP   ", "Logical parameter  LP   ", "Double  work array DUSER",
        "Integer work array IUSER", "Logical work array LUSER", "HDAE right hand side F_1",
        "HDAE right hand side F_2", "HDAE right hand side F_3", "HDAE right hand side F_4",
        "HDAE right hand side F_5"};
    printLine(1, "Dimensions of vectors");
    for (int i = 0; i < 16; ++i) {
        printLine(0, "   " + std::string(kDimLabels[i]) + ":" + count8(d.dim[i]));
    }

    // Covers the first five counts, states to auxiliaries. The parameter count sig[5] is left out
    // because parameters have their own list below, so a block with parameters only prints no
    // signal heading.
    if (std::any_of(d.sig, d.sig + 5, [](int v) { return v != 0; })) {
        printLine(1, "Signal definitions:");
        int ierr = 0;
        SignalArgs s;
        s.ierr = &ierr;
        blo3Signals(kSignalsPrint, s);
    }
    if (d.sig[5] > 0) {
        printLine(1, "Model parameters:");
        int ierr = 0;
        ParameterArgs p;
        p.ierr = &ierr;
        blo3Parameters(kParametersPrint, p);
    }
}

}  // namespace

void dsblockDescription(int selector, DescriptionArgs& a) {
    switch (selector) {
        case kDescriptionStore: {
            // Everything is copied into the state's own storage, so a later print does not depend
            // on the caller's arrays. Every input pointer is read without a null test, whereas the
            // print case accepts a null status.
            DescriptionGroup& d = description();
            d.analyticJacobian = *a.analyticJacobian;
            std::copy(a.dim, a.dim + 16, d.dim);
            std::copy(a.sig, a.sig + 6, d.sig);
            d.stepEvents = *a.stepEvents;
            base::writePadded(d.blockName.c, 8, base::readPadded(a.blockName, a.nameLength));
            d.modelType = *a.modelType;
            d.instantiationType = *a.instantiationType;
            break;
        }
        case kDescriptionPrint:
            printDescription();
            if (a.status != nullptr) *a.status = 0;
            break;
        default: break;
    }
}

}  // namespace kernel
