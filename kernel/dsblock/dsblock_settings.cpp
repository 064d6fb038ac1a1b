// Block settings: the values a model proposes while its blockB runs and the run
// settings the kernel hands back to it, all behind the one master blo3Settings.

#include "kernel/dsblock/dsblock_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/blank_text.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/instance.h"
#include "kernel/state/settings.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {

namespace {

// Looks the group up through the current instance on each call, so a setting always lands in the
// state that is current at that moment. Take the reference anew in each call instead of keeping it
// across a change of instance.
SettingsGroup& settings() { return currentGroup<DimensionGroup>().settings; }

// The result is a view that owns no characters. Use it up before the same text is stored again or
// the group is reset.
template <int N>
std::string_view textOf(const BlankText<N>& t) {
    return base::readPadded(t.c, N);
}

// Source and target may differ in length, so the text is first read out of the caller's padded
// field and then padded anew to the N characters of the target.
template <int N>
void store(BlankText<N>& target, const char* text, int length) {
    base::writePadded(target.c, N, base::readPadded(text, length));
}

// The spans point into the initializer lists, which live until the calling statement ends; that
// covers the message call, but the spans must not be kept beyond it.
void warn(int number, std::initializer_list<int> ints, std::initializer_list<double> doubles = {}) {
    detail::usageMessage(kWarning, number, std::span<const int>(ints.begin(), ints.size()),
                         std::span<const double>(doubles.begin(), doubles.size()));
}

// A refused value leaves the earlier one in place, and the caller learns of it only through the
// warning. TYPE 3 with -0.5, for example, gives warning 1016 and modelReals[2] stays as it was.
void setModelReal(const int* type, const double* dval) {
    const int t = *type;
    if (t < 1 || t > kModelRealCount) {
        warn(1015, {t, kModelRealCount});
        return;
    }
    // The stop time (TYPE 1) may be negative; every other value must not be.
    if (t > 1 && *dval < 0) {
        warn(1016, {t}, {*dval});
        return;
    }
    // TYPE counts from 1 and the array from 0; the range test above is what keeps this index
    // inside the array.
    settings().modelReals[t - 1] = *dval;
}

// Copies the model's scale factors straight into the typed storage rather than into the settings
// group. It depends on blo3SetScaling having stored the expected length and the vector's index
// beforehand. Each refusal returns before anything is written, so the vector is replaced
// completely or not at all.
void setStateScaling(const int* type, const int* length, const double* vector) {
    SettingsGroup& s = settings();
    // A scalingState of -1 means that no scaling is accepted. This is tested first because the
    // length comparison below would otherwise compare with the marker instead of a count.
    if (s.scalingState == -1) {
        warn(1017, {});
        return;
    }
    if (*type != 1) {
        warn(1019, {*type});
        return;
    }
    // The length must match exactly; a shorter vector is not taken as a partial one. With 3
    // announced, a length of 4 gives warning 1018 with the numbers 4 and 3.
    if (*length != s.scalingState) {
        warn(1018, {*length, s.scalingState});
        return;
    }
    const std::span<double> scale = storageDoubles(s.xScaleIndex);
    // A negative length converted directly to size_t would become a huge count, so it is raised to
    // 0 first.
    const auto n = static_cast<std::size_t>(std::max(*length, 0));
    // An xScale vector shorter than announced would be written past its end.
    if (scale.size() < n) return;
    std::copy(vector, vector + n, scale.begin());
}

// Checks the value against the rule of its TYPE and stores it only if it passes. As with the real
// values, a refusal warns and keeps the earlier setting.
void setModelInt(const int* type, const int* ival) {
    const int t = *type;
    const int v = *ival;
    if (t < 1 || t > kModelIntCount) {
        warn(1021, {t, v});
        return;
    }
    // Holds 0 for an accepted value, otherwise the number of the warning to give. TYPE 5 with
    // value 4 sets it to 1026, and the warning then carries 5 and 4.
    int failed = 0;
    switch (t) {
        case 1: failed = v >= 1 ? 0 : 1022; break;
        case 2:
        case 6: failed = v >= 0 ? 0 : 1023; break;
        case 3: failed = (v == 0 || v == 1) ? 0 : 1024; break;
        case 4: failed = (v >= 1 && v <= 3) ? 0 : 1025; break;
        case 5: failed = (v == 2 || v == 3) ? 0 : 1026; break;
        // A TYPE within the range but without a rule of its own is stored unchecked.
        default: break;
    }
    if (failed != 0) {
        warn(failed, {t, v});
        return;
    }
    settings().modelInts[t - 1] = v;
}

// The three switches are judged independently, so a bad one does not stop the others. Unlike the
// typed settings, an out-of-range switch does not keep its earlier value but becomes 1, after a
// warning.
void setSwitches(const int* gu, const int* gxd, const int* kxd) {
    SettingsGroup& s = settings();
    if (*gu < 0 || *gu > 2) {
        warn(1031, {*gu});
        s.GU = 1;
    } else {
        // 2 is a valid request and draws no warning, but it is stored as 1, so readers of GU see
        // only 0 or 1.
        s.GU = *gu == 2 ? 1 : *gu;
    }
    if (*gxd < 0 || *gxd > 1) {
        warn(1032, {*gxd});
        s.GXD = 1;
    } else {
        s.GXD = *gxd;
    }
    if (*kxd < 0 || *kxd > 1) {
        warn(1033, {*kxd});
        s.KXD = 1;
    } else {
        s.KXD = *kxd;
    }
}

// BLO3SID and BLO3SII: the run setting of a 1-based TYPE; else the warning, 0 and IERR 1.
template <typename T, std::size_t N>
void answerRunSetting(const T (&values)[N], int type, T* value, int* ierr, int message) {
    *ierr = 0;
    // N is deduced from the array passed in, so the bound follows the array's size. TYPE 1 reads
    // values[0]; TYPE 0 and TYPE N+1 both fall through to the warning.
    if (type >= 1 && type <= static_cast<int>(N)) {
        *value = values[type - 1];
        return;
    }
    warn(message, {type});
    *value = 0;
    *ierr = 1;
}

// The help text of one kind: the stored text, the list marker, or one blank.
std::string_view helpText(int kind, int list, std::string_view stored) {
    // A stored text wins over the list marker, even when it is empty.
    if (kind == kHelpText) return stored;
    if (kind == kHelpList && list != 0) return "++++";
    return " ";
}

}  // namespace

// Each case reads only the argument fields its entry fills in, and apart from ierr in the reset it
// uses those pointers untested. A new entry must therefore set every field its case touches. An
// unknown selector changes nothing and leaves the outputs unwritten.
void blo3Settings(int selector, SettingsArgs& a) {
    SettingsGroup& s = settings();
    switch (selector) {
        case kSettingsReset:
            // Replaces the whole group, including texts, run settings and the scaling set-up, so
            // it has to come before the model proposes anything.
            s = SettingsGroup{};
            if (a.ierr != nullptr) *a.ierr = 0;
            break;
        case kSettingsArmScaling:
            s.scalingState = a.dim[0];  // DIM(1)
            // The index is copied, not the pointer to it. If the vector gets another index later,
            // the scaling must be armed again.
            s.xScaleIndex = *a.xScaleIndex;
            break;
        case kSettingsGetModel:
            std::copy(std::begin(s.modelReals), std::end(s.modelReals), a.reals);
            std::copy(std::begin(s.modelInts), std::end(s.modelInts), a.ints);
            *a.gxd = s.GXD;
            *a.kxd = s.KXD;
            break;
        case kSettingsGetInputs:
            *a.ivalOut = s.GU;
            *a.flag = s.inputSetting;
            break;
        case kSettingsStoreRun:
            // The counts are fixed, so the caller's arrays must hold at least kRunRealCount and
            // kRunIntCount values. BLO3SID and BLO3SII answer from these copies, not from the
            // caller's arrays.
            std::copy(a.realsIn, a.realsIn + kRunRealCount, s.runReals);
            std::copy(a.intsIn, a.intsIn + kRunIntCount, s.runInts);
            break;
        case kSetBlockTexts:
            store(s.blockDescription, a.text1, a.length1);
            store(s.blockVersion, a.text2, a.length2);
            break;
        case kSetBlockHelp:
            store(s.blockHelp, a.text1, a.length1);
            // The kind is what makes helpText return the stored text; without it the text would be
            // kept but not shown.
            s.blockHelpKind = kHelpText;
            break;
        case kSetModelTexts:
            store(s.modelDescription, a.text1, a.length1);
            store(s.modelVersion, a.text2, a.length2);
            break;
        case kSetModelHelp:
            store(s.modelHelp, a.text1, a.length1);
            s.modelHelpKind = kHelpText;
            break;
        case kSelectBLO3DD: setModelReal(a.type, a.dval); break;
        case kSelectBLO3DE: setStateScaling(a.type, a.length, a.vector); break;
        case kSelectBLO3DI: setModelInt(a.type, a.ival); break;
        case kSettingsSetGridStep:
            s.gridStep = *a.step;
            // The flag records that a step was given, which the step alone cannot tell, for
            // instance when it is 0.
            s.gridStepSet = 1;
            break;
        case kSettingsGetGridStep:
            *a.flag = s.gridStepSet;
            *a.stepOut = s.gridStep;
            break;
        case kSelectBLO3UX: setSwitches(a.gu, a.gxdIn, a.kxdIn); break;
        case kSelectBLO3SID: answerRunSetting(s.runReals, *a.type, a.dvalOut, a.ierr, 1034); break;
        case kSelectBLO3SII: answerRunSetting(s.runInts, *a.type, a.ivalOut, a.ierr, 1035); break;
        case kSettingsGetBlockTexts:
            base::writePadded(a.text1Out, a.length1, textOf(s.blockDescription));
            base::writePadded(a.text2Out, a.length2, textOf(s.blockVersion));
            break;
        case kSettingsGetModelTexts:
            base::writePadded(a.text1Out, a.length1, textOf(s.modelDescription));
            base::writePadded(a.text2Out, a.length2, textOf(s.modelVersion));
            break;
        case kSettingsGetBlockHelp:
            base::writePadded(a.text1Out, a.length1,
                        helpText(s.blockHelpKind, s.blockHelpList, textOf(s.blockHelp)));
            break;
        case kSettingsGetModelHelp:
            base::writePadded(a.text1Out, a.length1,
                        helpText(s.modelHelpKind, s.modelHelpList, textOf(s.modelHelp)));
            break;
        case kSettingsGetModelText: {
            const std::string_view text = textOf(s.modelText);
            // Here the text itself decides, not a kind field: a non-empty text comes first, then
            // the list marker, then a single blank.
            if (!text.empty()) {
                base::writePadded(a.text1Out, a.length1, text);
                *a.textLengthOut = std::max(static_cast<int>(text.size()), 1);
                *a.kindOut = kHelpText;
            } else if (s.modelTextList != 0) {
                // The reported length is limited to the caller's field but is at least 1: a field
                // of 10 gives 4, a field of 2 gives 2 and a field of 0 gives 1.
                base::writePadded(a.text1Out, a.length1, "++++");
                *a.textLengthOut = std::max(std::min(4, a.length1), 1);
                *a.kindOut = kHelpList;
            } else {
                base::writePadded(a.text1Out, a.length1, " ");
                *a.textLengthOut = 1;
                *a.kindOut = kHelpNone;
            }
            break;
        }
        default: break;
    }
}

void blo3ResetSettings(int* ierr) {
    SettingsArgs a;
    a.ierr = ierr;
    blo3Settings(kSettingsReset, a);
}

void blo3SetScaling(const int* dim, const std::int64_t* xScaleIndex) {
    SettingsArgs a;
    a.dim = dim;
    a.xScaleIndex = xScaleIndex;
    blo3Settings(kSettingsArmScaling, a);
}

void blo3GetModelSettings(double* reals, int* ints, int* gxd, int* kxd) {
    SettingsArgs a;
    a.reals = reals;
    a.ints = ints;
    a.gxd = gxd;
    a.kxd = kxd;
    blo3Settings(kSettingsGetModel, a);
}

void blo3GetInputSettings(int* gu, int* value) {
    SettingsArgs a;
    // GU travels in the same output field that BLO3SII uses for its answer; the selector decides
    // which value is written there.
    a.ivalOut = gu;
    a.flag = value;
    blo3Settings(kSettingsGetInputs, a);
}

void blo3StoreRunSettings(const double* reals, const int* ints) {
    SettingsArgs a;
    a.realsIn = reals;
    a.intsIn = ints;
    blo3Settings(kSettingsStoreRun, a);
}

void blo3SetGridStep(const double* step) {
    SettingsArgs a;
    a.step = step;
    blo3Settings(kSettingsSetGridStep, a);
}

void blo3GetGridStep(int* flag, double* step) {
    SettingsArgs a;
    a.flag = flag;
    a.stepOut = step;
    blo3Settings(kSettingsGetGridStep, a);
}

void BLO3SID(const int* type, double* dval, int* ierr) {
    SettingsArgs a;
    a.type = type;
    a.dvalOut = dval;
    a.ierr = ierr;
    blo3Settings(kSelectBLO3SID, a);
}

void BLO3SII(const int* type, int* ival, int* ierr) {
    SettingsArgs a;
    a.type = type;
    a.ivalOut = ival;
    a.ierr = ierr;
    blo3Settings(kSelectBLO3SII, a);
}

namespace {
void getTexts(int selector, char* description, char* version, int descriptionLength,
              int versionLength) {
    SettingsArgs a;
    a.text1Out = description;
    a.text2Out = version;
    a.length1 = descriptionLength;
    a.length2 = versionLength;
    blo3Settings(selector, a);
}
}  // namespace

void blo3GetBlockTexts(char* description, char* version, int descriptionLength,
                       int versionLength) {
    getTexts(17, description, version, descriptionLength, versionLength);
}

void blo3GetModelTexts(char* description, char* version, int descriptionLength,
                       int versionLength) {
    getTexts(18, description, version, descriptionLength, versionLength);
}

void blo3GetBlockHelp(char* text, int textLength) {
    getTexts(19, text, nullptr, textLength, 0);
}

void blo3GetModelHelp(char* text, int textLength) {
    getTexts(20, text, nullptr, textLength, 0);
}

void blo3GetModelText(char* text, int* length, int* kind, int textLength) {
    SettingsArgs a;
    a.text1Out = text;
    // textLength is the capacity of the caller's field, while length receives the length of the
    // answer.
    a.length1 = textLength;
    a.textLengthOut = length;
    a.kindOut = kind;
    blo3Settings(kSettingsGetModelText, a);
}

}  // namespace kernel
