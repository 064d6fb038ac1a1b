/*
 * Answers the kernel's questions about the beam model from one constant variable table and a few
 * constant size arrays. blockB is the entry: its option code selects sizes, variable declarations,
 * start-value rows or event-block start values, and the two table options both run through
 * declareVariablesFrom, which walks the table in order. The option code picks what is written, and
 * null output arrays are skipped. The string functions work apart from this on buffers inside a
 * model instance, falling back to the default instance when given null, and set up their pointers
 * on first use.
 */
#include "model/declarations.h"

#include <cstring>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/messages/messages.h"
#include "kernel/storage/signal_table.h"

namespace model {
namespace {

// IOPT codes of blockB.
constexpr int kIoptInformation = 1;
constexpr int kIoptDescribe = 2;
constexpr int kIoptDeclare = 3;
constexpr int kIoptRows = 4;
constexpr int kIoptTimeEvents = 5;

// Marks of this model build in DIM(10), DIM(11) and DIM(15).
constexpr int kBuildMark1 = 0x4d41;
constexpr int kBuildMark2 = 0x5256;
constexpr int kBuildMark3 = 0x454b;


// Places an attribute word above the six low bits that hold category, kind or alias category, and
// the constant mark. For F, 280 << 6 | 1 = 17921; declareOne gets back 17921 & 7 = 1 and 17921 >>
// 6 = 280.
constexpr int attributes(int word) { return word << kCodeAttributeShift; }

// Field order is code, name, description, start, min, max, nominal, index. The index counts from 0
// within a category, so y and F both have 0. Entries of a category stand in index order because
// the rows mode numbers them by position and ignores the index.
constexpr VariableDeclaration kBeam[] = {
    {kDeclAuxiliary | kCodeConstant | attributes(256), "y", "", 0, 0, 0, 0, 0},
    {kDeclRealParameter | attributes(280), "F", "", 300, 0, 0, 0, 0},
    {kDeclRealParameter | attributes(280), "E", "", 3e9, 0, 0, 0, 1},
    {kDeclRealParameter | attributes(280), "L", "", 250, 0, 0, 0, 2},
    {kDeclRealParameter | attributes(280), "I", "", 4e-6, 0, 0, 0, 3},
};

// The beam's DSblock description. DIM(9) = DIM(1) + DIM(3) + DIM(4)*SIG(4) +
// DIM(5) + 5: the four work parts and the TimeEventBlock.
constexpr int kSig[8] = {1, 0, 0, 0, 1, 4, 0, 0};
// Differs on purpose from kStates, which is 0 and is what modelDimensions reports.
constexpr int kDimStates = 1;  // the kernel's dummy state
constexpr int kDimAuxiliaries = kAuxiliaries;
// Comes to 1 + 0 + 0 + 1 + 5 = 7; the two zeros stand for DIM(3) and DIM(4)*SIG(4).
constexpr int kDimRealWork = kDimStates + 0 + 0 + kDimAuxiliaries + kernel::timeevent::kLength;
constexpr int kDim[16] = {kDimStates, 0, 0, 0, kDimAuxiliaries, kRealParameters, 0, 0,
                          kDimRealWork, kBuildMark1, kBuildMark2, 0, 0, 0, kBuildMark3, 0};

// Column-group tables: three empty blocks (their counts are read).
struct JacobianTables {
    int groups[3] = {0, 0, 0};
    int rows[1] = {0};
    double save[1] = {0};
};

// One set of tables serves the whole program: each call returns the same object, so whatever a
// caller writes through the pointers stays there for the next one.
JacobianTables& tables() {
    static JacobianTables t;
    return t;
}

// The text must not be null; an empty description gives 0.
int length(const char* text) { return static_cast<int>(std::strlen(text)); }

// Declares one entry and copies its start value where the category has a target array. The flag
// calls name no variable, so they come directly after the declaration they belong to. Parameters
// return early because their flags go through a different call than those of signals.
void declareOne(const VariableDeclaration& v, double* xStarts, double* realParameters,
                char** stringValues) {
    const int category = v.code & kCodeCategoryMask;
    const int attributeWord = v.code >> kCodeAttributeShift;
    switch (category) {
        case kDeclStringParameter:
            kernel::dsDefineParameterName(v.name, v.description, length(v.name),
                                          length(v.description));
            // The block points at the table's text, which lives as long as the
            // program; host writes get buffers of their own, never this text.
            if (stringValues != nullptr) stringValues[v.index] = const_cast<char*>(v.description);
            return;
        case kDeclRealParameter:
            kernel::BLO3PD(v.name, v.description, length(v.name), length(v.description));
            // The table's index picks the slot, so E with index 1 puts 3e9 into realParameters[1];
            // the array must reach the highest index in the table.
            if (realParameters != nullptr) realParameters[v.index] = v.start;
            if (attributeWord > 0) kernel::blo3SetParameterFlags(&attributeWord);
            return;
        case kDeclState:
            kernel::BLO3SX(v.name, v.description, length(v.name), length(v.description));
            if (xStarts != nullptr) xStarts[v.index] = v.start;
            break;
        case kDeclDerivative:
            kernel::BLO3SD(v.name, v.description, length(v.name), length(v.description));
            break;
        case kDeclOutput:
        case kDeclInput:
        case kDeclAuxiliary:
            if (category == kDeclOutput)
                kernel::BLO3SY(v.name, v.description, length(v.name), length(v.description));
            else if (category == kDeclInput)
                kernel::BLO3SU(v.name, v.description, length(v.name), length(v.description));
            else
                kernel::BLO3SW(v.name, v.description, length(v.name), length(v.description));
            // Bit 0x20 is tested only in this branch, since in an alias the same bit belongs to
            // the aliased category. In the beam only y has it, passing its start value 0.
            if ((v.code & kCodeConstant) != 0) kernel::blo3co(&v.start);
            break;
        default: {  // alias
            const int aliasCategory = (v.code >> kCodeAliasShift) & 0x7;
            // The table counts from 0, the kernel call gets a number from 1.
            const int target = v.index + 1;
            // Only a start above 0 gives +1; an alias whose start is left at 0 counts as negated.
            const int sign = v.start > 0 ? 1 : -1;
            kernel::BLO3SA(v.name, v.description, &aliasCategory, &target, &sign, length(v.name),
                           length(v.description));
            break;
        }
    }
    if (attributeWord > 0) kernel::blo3SetSignalFlags(&attributeWord);
}

}  // namespace

std::span<const VariableDeclaration> beamDeclarations() { return kBeam; }

void declareVariablesFrom(std::span<const VariableDeclaration> table, double* xStarts,
                          double* realParameters, char** stringValues, int mode) {
    // Any mode other than kDeclareMode fills rows.
    if (mode == kDeclareMode) {
        for (const VariableDeclaration& v : table)
            declareOne(v, xStarts, realParameters, stringValues);
        return;
    }
    // Rows: numbered per category from 1; strings and aliases have none.
    int counts[kDeclAlias] = {};
    for (const VariableDeclaration& v : table) {
        const int category = v.code & kCodeCategoryMask;
        // Besides leaving out strings and aliases, this keeps the category inside counts, which
        // has no element for kDeclAlias (7).
        if (category < kDeclRealParameter || category > kDeclAuxiliary) continue;
        const int number = ++counts[category];
        kernel::setInitialRow(category, number, v.start, v.min, v.max, v.nominal,
                              (v.code >> kCodeKindShift) & 0x3);
    }
}

void declareVariables(double* xStarts, double* realParameters, int /*ignoredCount*/,
                      char** stringValues, void* /*ignored*/, int mode) {
    declareVariablesFrom(beamDeclarations(), xStarts, realParameters, stringValues, mode);
}

void initTimeEventBlock(double* timeEventBlock, int* runFlagsBlock) {
    if (timeEventBlock != nullptr) {
        timeEventBlock[kernel::timeevent::kSamplingPeriod] = 0;
        timeEventBlock[kernel::timeevent::kStepFactor] = 1;
        timeEventBlock[kernel::timeevent::kTimeScale] = 0;
        timeEventBlock[kernel::timeevent::kCommunicationStep] = 0;
    }
    if (runFlagsBlock != nullptr) runFlagsBlock[kernel::runflag::kIntegrationMode] = 0;
}

void blockB(int* iopt, int* /*info*/, int* sig, int* dim, double* /*time*/, double* x,
            double* /*xd*/, double* dp, int* /*ip*/, int* /*lp*/, double* rw, int* iw, char** sp,
            int* status) {
    // Works on the default instance only. Its status is cleared first, so an unknown or null
    // option code does nothing but report 0.
    ModelInstance& m = defaultModelInstance();
    m.status = 0;
    switch (iopt != nullptr ? *iopt : 0) {
        case kIoptInformation: break;
        case kIoptDescribe:
            if (sig != nullptr) {
                // SIG(4) is left as the caller cleared it.
                for (int i = 0; i < 8; ++i)
                    if (i != 3) sig[i] = kSig[i];
            }
            // Copies all 16 entries, so the caller's array must have room for them.
            if (dim != nullptr) std::memcpy(dim, kDim, sizeof kDim);
            break;
        case kIoptDeclare:
            // Without iw the event block is not set either, even when rw is given; the variables
            // are declared in both cases.
            if (iw != nullptr) {
                // Lengths of the four work parts. Only the third is used, with one element for y,
                // which is why the event block starts at rw + 1 and the run flags at iw + kCount.
                const int parts[kernel::part::kCount] = {0, 0, kAuxiliaries, 0};
                std::memcpy(iw, parts, sizeof parts);
                initTimeEventBlock(rw != nullptr ? rw + kAuxiliaries : nullptr,
                                   iw + kernel::part::kCount);
            }
            declareVariables(x, dp, 0, sp, nullptr, kDeclareMode);
            break;
        case kIoptRows: declareVariables(x, dp, 0, sp, nullptr, kRowsMode); break;
        case kIoptTimeEvents:
            initTimeEventBlock(rw, iw != nullptr ? iw + kernel::part::kCount : nullptr);
            break;
        default: break;
    }
    if (status != nullptr) *status = m.status;
}

namespace {
constexpr int kCounts[11] = {kStates, 0, 0, 0, kAuxiliaries, kRealParameters, 0, 0, 0, 0, 0};

void answer(std::span<int* const> out, bool zeros) {
    // The test i >= 11 comes before the table is read, so the 12th and 13th arguments get 0
    // without reaching past kCounts.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != nullptr) *out[i] = zeros || i >= 11 ? 0 : kCounts[i];
}
}  // namespace

void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10, int* n11) {
    int* const out[] = {n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11};
    answer(out, false);
}

void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9) {
    int* const out[] = {n1, n2, n3, n4, n5, n6, n7, n8, n9};
    answer(out, false);
}

void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10) {
    int* const out[] = {n1, n2, n3, n4, n5, n6, n7, n8, n9, n10};
    answer(out, true);
}

void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10, int* n11, int* n12, int* n13) {
    int* const out[] = {n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12, n13};
    answer(out, false);
}

int* jacobianGroups() { return tables().groups; }
int* jacobianRows() { return tables().rows; }
double* jacobianSave() { return tables().save; }

void initStringBuffers(ModelInstance* instance) {
    ModelInstance& m = instance != nullptr ? *instance : defaultModelInstance();
    // The first pointer doubles as the mark that all are set. It exists even in a model without
    // strings, because the capacity is at least one. The pointers lead into the instance itself,
    // so a plain copy of a prepared instance would still point at the buffers of its source.
    if (m.stringPointers[0] != nullptr) return;
    for (int i = 0; i < kStringVariableCapacity; ++i) m.stringPointers[i] = m.stringBuffers[i];
}

void setStringVariable(ModelInstance* instance, const char* text, int index) {
    ModelInstance& m = instance != nullptr ? *instance : defaultModelInstance();
    initStringBuffers(&m);
    if (index < 0 || index >= kStringVariables) {
        kernel::messageLine("Internal error in String handling.");
        return;
    }
    // A null text is stored as an empty string.
    const char* source = text != nullptr ? text : "";
    char* target = m.stringPointers[index];
    const std::size_t n = std::strlen(source);
    // Leaves room for the terminator: with 500-character buffers a text of 620 keeps 499 and the
    // zero goes to position 499.
    const std::size_t kept = n < kStringBufferLength - 1 ? n : kStringBufferLength - 1;
    // The text must not overlap the variable's own buffer, as memcpy does not allow that.
    std::memcpy(target, source, kept);
    target[kept] = '\0';
    if (kept < n) {
        kernel::messageLine("Truncated string variable to");
        kernel::messageLine(target);
    }
}

int setStringArray(ModelInstance* instance, const char* const* texts, int count, int first) {
    // The whole range is checked before the first store, so a bad range changes nothing. The sum
    // is taken in long long because first + count could overflow an int.
    if (first < 0 || count < 0 || static_cast<long long>(first) + count > kStringVariables) {
        kernel::messageLine("Internal error in String array handling.");
        // The same value as on success, so the result does not tell a caller whether the texts
        // were stored.
        return count;
    }
    for (int i = 0; i < count; ++i)
        setStringVariable(instance, texts != nullptr ? texts[i] : "", first + i);
    return count;
}

const char* getStringVariable(ModelInstance* instance, int index) {
    ModelInstance& m = instance != nullptr ? *instance : defaultModelInstance();
    initStringBuffers(&m);
    if (index < 0 || index >= kStringVariables) return "";
    // This is the live buffer, not a copy: a later setStringVariable on the same index changes the
    // text behind the pointer.
    return m.stringPointers[index];
}

}  // namespace model
