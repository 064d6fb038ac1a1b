/*
 * Moves settings, start values and final values between a run record and the kernel, and reads or
 * changes a component's record for its callers. A record row and a kernel vector element are
 * matched by the row's number within its category, so row order matters. Writing an input file
 * goes from kernel to record, through the hook, to the file; loading refreshes the record, reads
 * the file into it, calls the hook and passes the values to the kernel. The kernel holds string
 * parameters as pointers into record texts or instance buffers, so these must be redirected before
 * their target is freed.
 */
#include "runfiles/cosim_records.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/storage/atalsker.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "runfiles/atalsker_files.h"
#include "runfiles/runfiles_state.h"
#include "solvers/initial_values/initial_value_calculation.h"

namespace runfiles {
namespace {

using kernel::Atalsker;
using kernel::InitialValueRow;
using kernel::KernelState;

// One byte of each buffer is kept for the terminator.
constexpr std::size_t kStringValueLength = kStringParameterBufferSize - 1;

// Stored category codes run 0..8.
constexpr int kCategoryCodes = 9;

// The first n doubles of a storage vector (fewer when the block is shorter;
// none when it does not exist).
std::span<double> vectorOf(std::int64_t index, int n) {
    // Asking for 5 of a block of 3 gives 3. A negative n is raised to 0 before the conversion,
    // which would otherwise turn it into a huge size.
    const std::span<double> all = kernel::storageDoubles(index);
    return all.first(std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(n, 0))));
}

// The kernel's vectors the rows are matched against.
struct KernelVectors {
    // Views without ownership into the kernel's storage. Each function takes them anew instead of
    // keeping them between calls.
    std::span<double> parameters, x, xd, xScale, u, y, w;
    std::span<char* const> strings;  // written through the kernel's setter
};

KernelVectors vectorsOf(KernelState& s) {
    KernelVectors v;
    const kernel::SignalGroup& t = s.signals;
    v.parameters = vectorOf(s.storage.realParameters, t.parameterCount);
    // States, derivatives and scales come from the experiment's vectors; u, y and w come from the
    // layout's current block.
    v.x = vectorOf(s.experiment.x, s.sizes.nx);
    v.xd = vectorOf(s.experiment.xd, s.sizes.nx);
    v.xScale = vectorOf(s.experiment.xScale, s.sizes.nx);
    v.u = vectorOf(s.layout.current.u, s.sizes.nu);
    v.y = vectorOf(s.layout.current.y, s.sizes.ny);
    v.w = vectorOf(s.layout.current.w, s.sizes.nw);
    // Without a table or without string parameters the span stays empty, and at() then answers
    // null for every k.
    if (s.views.stringParameters != nullptr && t.stringParameterCount > 0)
        v.strings = {s.views.stringParameters, static_cast<std::size_t>(t.stringParameterCount)};
    return v;
}

// Element k of a vector, or null beyond its end.
template <class T>
T* at(std::span<T> v, int k) {
    // The sign is tested before the conversion, so the -1 that forEachRow() gives for an unknown
    // category ends as null.
    return k >= 0 && static_cast<std::size_t>(k) < v.size() ? &v[static_cast<std::size_t>(k)]
                                                             : nullptr;
}

// The vector a row of the category names (parameters, states, derivatives,
// inputs, outputs, auxiliaries); empty for any other category.
std::span<double> valuesOf(const KernelVectors& v, int category) {
    switch (category) {
        case kernel::kCategoryParameter: return v.parameters;
        case kernel::kCategoryState: return v.x;
        case kernel::kCategoryDerivative: return v.xd;
        case kernel::kCategoryOutput: return v.y;
        case kernel::kCategoryInput: return v.u;
        case kernel::kCategoryAuxiliary: return v.w;
        // An empty span makes at() answer null, so callers need no test of their own for string
        // parameters and other categories.
        default: return {};
    }
}

// Calls action(row, k) for each row with k its number within its category.
template <class Action>
void forEachRow(Atalsker& record, Action&& action) {
    // With the categories state, parameter, state the rows get k = 0, 0, 1. This holds only while
    // the rows of a category stand in the order of the kernel's vector.
    if (record.initialValues == nullptr) return;
    std::array<int, kCategoryCodes> counts{};
    for (std::int32_t r = 0; r < record.ni; ++r) {
        InitialValueRow& row = record.initialValues[r];
        const int c = row.category;
        // A code outside 0..8 would index past `counts`; it gets -1 instead, and its row is still
        // passed to the action.
        const int k = c >= 0 && c < kCategoryCodes ? counts[static_cast<std::size_t>(c)]++ : -1;
        action(r, row, k);
    }
}

// A record of all zero fields (the answer for a null component).
template <class Record>
Record zeroed() {
    // Clearing the bytes is defined only for a trivially copyable record; a member such as
    // std::string stops the build here.
    static_assert(std::is_trivially_copyable_v<Record>);
    Record r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}

void reportNoStorage() {
    kernel::kernelMessage(kernel::kError,
                          "Not possible to allocate enough storage for talsker input.\n");
}

// The kernel's start-value table as the record's dimensions and arrays, the
// string parameters' rows with their current values. The kernel's string
// values that point at the record's old texts are moved to the new ones
// before the old ones go. false when out of storage (the record unchanged).
bool takeStartValueTable(Atalsker& record, KernelState& s, const KernelVectors& v) {
    // Works in three steps: build new arrays, redirect the string values, hand the arrays to the
    // record. All that can run out of memory is in the first step, which is why a failure leaves
    // the record as it was.
    int np = 0, nx = 0, ny = 0, nu = 0, nw = 0, nstring = 0;
    InitialValueRow* rows = nullptr;
    const char** names = kernel::initialTableInfo(&np, &nx, &ny, &nu, &nw, &nstring, &rows);
    const char** descriptions = kernel::initialDescriptions();
    // nx counts twice, for the state rows and the derivative rows: np 3, nx 2, nu 1, ny 1, nw 4
    // and nstring 1 give 14. The sum is made in long long so it cannot overflow an int.
    const long long counted = static_cast<long long>(np) + 2LL * nx + nu + ny + nw + nstring;
    // No table means no rows. Otherwise the count is held to the number of rows the kernel's table
    // has, so the copy below cannot read past it.
    const std::int32_t ni =
        names == nullptr || rows == nullptr
            ? 0
            : static_cast<std::int32_t>(
                  std::clamp<long long>(counted, 0, static_cast<long long>(s.signals.initialRows.size())));

    std::unique_ptr<std::string[]> newNames, newDescriptions;
    std::unique_ptr<InitialValueRow[]> newRows;
    try {
        if (ni > 0) {
            newNames.reset(new std::string[static_cast<std::size_t>(ni)]);
            newRows.reset(new InitialValueRow[static_cast<std::size_t>(ni)]);
            std::copy_n(rows, ni, newRows.get());
            // A null name becomes an empty text, and writeCurrent() leaves rows with an empty name
            // out of the file.
            for (std::int32_t r = 0; r < ni; ++r) newNames[r] = names[r] != nullptr ? names[r] : "";
            // Always made: a string parameter's value needs its row's text.
            newDescriptions.reset(new std::string[static_cast<std::size_t>(ni)]);
            // Number of the string parameter among its kind, the index into v.strings.
            int k = 0;
            for (std::int32_t r = 0; r < ni; ++r) {
                const char* text =
                    descriptions != nullptr && descriptions[r] != nullptr ? descriptions[r] : "";
                if (newRows[r].category == kernel::kCategoryStringParameter) {
                    // The current value takes the place of the description. k advances even when
                    // the value is null; otherwise later rows would get the value of the wrong
                    // parameter.
                    if (char* const* value = at(v.strings, k++); value != nullptr && *value != nullptr)
                        text = *value;
                }
                // Copies the characters. The source may be a text of the old record, which still
                // exists at this point.
                newDescriptions[r] = text;
            }
        }
    } catch (const std::bad_alloc&) {
        // Nothing of the record has been touched yet, and the new arrays free themselves.
        return false;
    }

    // The old texts are freed below: no string value may keep pointing at them.
    if (record.initialDescription != nullptr) {
        int k = 0;
        for (std::int32_t r = 0; r < ni; ++r) {
            // Counts string rows in the same way as the loop above, so `string` is the same index
            // for the same row.
            if (newRows[r].category != kernel::kCategoryStringParameter) continue;
            const int string = k++;
            char* const* value = at(v.strings, string);
            if (value == nullptr) continue;
            for (std::int32_t j = 0; j < record.ni; ++j) {
                // Compares addresses, not contents. Only a value that points into the record's own
                // texts is redirected; one that points into an instance buffer stays.
                if (*value == record.initialDescription[j].data()) {
                    // The address stays good after the array is handed over below, because moving
                    // the unique_ptr does not move the strings.
                    kernel::setStringParameterValue(s.views, string, newDescriptions[r].data());
                    break;
                }
            }
        }
    }

    const kernel::ParameterDefinitionGroup& p = s.dims.definitions.parameterDefinitions;
    record.ndp = p.dp;
    record.nip = p.ip;
    record.nlp = p.lp;
    record.np = np;
    record.nx = nx;
    record.nu = nu;
    record.ny = ny;
    record.nw = nw;
    record.ni = ni;
    record.initialName = std::move(newNames);
    // Frees the old descriptions, so it has to come after the redirection above.
    record.initialDescription = std::move(newDescriptions);
    record.initialValues = std::move(newRows);
    return true;
}

// A string value from the record: into the instance's buffer when there is
// one, else pointing at the record's own text.
void stringInto(KernelState& s, int k, std::string& text) {
    // A value in a buffer is cut to the buffer's length but does not depend on the record. Without
    // a buffer the kernel points into the record's text, which must then not be changed or freed
    // before the value is redirected.
    auto& buffers = runfilesGroup(s).stringParameterBuffers;
    if (k >= 0 && static_cast<std::size_t>(k) < buffers.size()) {
        char* buffer = buffers[static_cast<std::size_t>(k)].data();
        const std::size_t n = std::min(text.size(), kStringValueLength);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        kernel::setStringParameterValue(s.views, k, buffer);
    } else {
        kernel::setStringParameterValue(s.views, k, text.data());
    }
}

}  // namespace

// Fills the record with the kernel's settings, its start-value table and the present values of
// states, parameters and derivatives; other rows keep what the table holds. 0 when done or when
// there is no record, 1 when out of storage.
int atalskerFromKernel(Atalsker* record) {
    if (record == nullptr) return 0;
    KernelState& s = kernel::currentKernelState();
    kernel::atalskerSettingsFromKernel(s.experiment, *record);
    // Count and array go together: the record leaves here without time grid points, whatever it
    // held before.
    record->ntgrid = 0;
    record->tgrid.reset();
    const KernelVectors v = vectorsOf(s);
    if (!takeStartValueTable(*record, s, v)) {
        reportNoStorage();
        return 1;
    }
    forEachRow(*record, [&](std::int32_t, InitialValueRow& row, int k) {
        switch (row.category) {
            case kernel::kCategoryState:
                if (double* x = at(v.x, k)) row.value = *x;
                // Sets the kernel's scale, not the record's: every state starts from 1 until
                // scales are computed from the rows, as fromKernelWithScales() does.
                if (double* scale = at(v.xScale, k)) *scale = 1.0;
                break;
            case kernel::kCategoryParameter:
            case kernel::kCategoryDerivative:
                if (double* value = at(valuesOf(v, row.category), k)) row.value = *value;
                break;
            default: break;
        }
    });
    return 0;
}

// The way back: settings, time grid, parameters, derivatives, states with their scales, and string
// parameters go to the kernel. Input, output and auxiliary rows are not passed on.
int atalskerToKernel(Atalsker* record) {
    if (record == nullptr) return 0;
    KernelState& s = kernel::currentKernelState();
    kernel::atalskerSettingsToKernel(*record, s.experiment);
    // The settings are already in the kernel when this fails, while the values of the rows are
    // not.
    if (!kernel::atalskerGridToKernel(*record, s)) {
        kernel::kernelMessage(kernel::kError,
                              "Not possible to allocate enough storage for the time grid.\n");
        return 1;
    }

    const KernelVectors v = vectorsOf(s);
    forEachRow(*record, [&](std::int32_t r, InitialValueRow& row, int k) {
        switch (row.category) {
            case kernel::kCategoryParameter:
            case kernel::kCategoryDerivative:
                if (double* value = at(valuesOf(v, row.category), k)) *value = row.value;
                break;
            case kernel::kCategoryState:
                if (double* value = at(v.x, k)) *value = row.value;
                if (double* scale = at(v.xScale, k))
                    *scale = solvers::dsNominalScale(row.minimum, row.maximum, row.nominal);
                break;
            case kernel::kCategoryStringParameter:
                // Needs both a slot in the kernel and a description array, since the text of a
                // string parameter is kept in its row's description.
                if (at(v.strings, k) != nullptr && record->initialDescription)
                    stringInto(s, k, record->initialDescription[r]);
                break;
            default: break;
        }
    });
    kernel::blo3ParametersToReal();
    return 0;
}

// Turns the record into one that continues from the present point: times are shifted, values are
// taken from the kernel and the kinds of the rows are set to match.
int atalskerFinalValues(Atalsker* record) {
    if (record == nullptr) return 0;
    KernelState& s = kernel::currentKernelState();
    const double now = s.experiment.time;
    // Keeps the length of the run and needs the old StartTime, so it must stay ahead of the next
    // line. Start 0, stop 10 and time 4 give stop 14 and then start 4; a second call at time 4
    // changes nothing.
    record->experiment.StopTime = record->experiment.StopTime - record->experiment.StartTime + now;
    record->experiment.StartTime = now;
    const KernelVectors v = vectorsOf(s);
    if (!takeStartValueTable(*record, s, v)) {
        reportNoStorage();
        return 1;
    }
    forEachRow(*record, [&](std::int32_t, InitialValueRow& row, int k) {
        const int c = row.category;
        // Its text was already taken over by takeStartValueTable(), and its kind stays as the
        // table gave it.
        if (c == kernel::kCategoryStringParameter) return;
        // Unlike atalskerFromKernel(), this also takes inputs, outputs and auxiliaries.
        if (double* value = at(valuesOf(v, c), k)) row.value = *value;
        if (c == kernel::kCategoryParameter || c == kernel::kCategoryInput) {
            // Parameters and inputs get kind 0 and the other four categories kind 3, the split
            // fmuSetRowKinds() makes when both of its switches are set.
            row.kind = 0;
        } else if (c == kernel::kCategoryState || c == kernel::kCategoryDerivative ||
                   c == kernel::kCategoryOutput || c == kernel::kCategoryAuxiliary) {
            row.kind = 3;
        }
    });
    return 0;
}

// Returns a copy, so changes to it reach the component only through fmuSetExperiment(). A null
// component gives all zeros.
kernel::ExperimentRecord fmuGetExperiment(const KernelState* component) {
    return component != nullptr ? component->files.run.experiment
                                : zeroed<kernel::ExperimentRecord>();
}

void fmuSetExperiment(KernelState* component, const kernel::ExperimentRecord& experiment) {
    if (component != nullptr) kernel::setRunExperiment(component->files, experiment);
}

kernel::MethodRecord fmuGetMethod(const KernelState* component) {
    if (component == nullptr) return zeroed<kernel::MethodRecord>();
    kernel::MethodRecord m = component->files.run.method;
    // The undefined stop time is kept outside the method record and shown to callers as an extra
    // bit of grid. fmuSetMethod() takes the bit out again, so the record itself holds the plain
    // grid number.
    if (runfilesGroup(*component).stopTimeUndefined != 0) m.grid |= kGridStopTimeUndefined;
    return m;
}

void fmuSetMethod(KernelState* component, kernel::MethodRecord method) {
    if (component == nullptr) return;
    // A grid without the bit leaves the flag as it is.
    if ((method.grid & kGridStopTimeUndefined) != 0) {
        runfilesGroup(*component).stopTimeUndefined = 1;
        method.grid &= ~kGridStopTimeUndefined;
    }
    kernel::setRunMethod(component->files, method);
}

void fmuGetOutputFlags(kernel::OutputFlags* out, const KernelState* component) {
    if (out == nullptr) return;
    *out = component != nullptr ? component->files.run.flags : zeroed<kernel::OutputFlags>();
}

void fmuSetOutputFlags(KernelState* component, const kernel::OutputFlags* flags) {
    if (component != nullptr && flags != nullptr) kernel::setRunFlags(component->files, *flags);
}

// fmuWriteInputFile() calls this hook with the filled record just before the file is written, so
// its changes appear in the file.
void setBeforeWriteHook(KernelState* component, kernel::RunRecordHook hook) {
    if (component != nullptr) kernel::setBeforeWriteHook(component->entry, hook);
}

// fmuLoadInputFile() calls this hook between reading the file and passing the record to the
// kernel, so its changes reach the kernel too.
void setAfterLoadHook(KernelState* component, kernel::RunRecordHook hook) {
    if (component != nullptr) kernel::setAfterLoadHook(component->entry, hook);
}

kernel::RunRecordHook beforeWriteHook(const KernelState* component) {
    return component != nullptr ? component->entry.beforeWriteHook : nullptr;
}

kernel::RunRecordHook afterLoadHook(const KernelState* component) {
    return component != nullptr ? component->entry.afterLoadHook : nullptr;
}

double fmuTime(KernelState* component) {
    if (component == nullptr) return 0.0;
    kernel::setCurrentKernelState(component);
    const KernelState& s = kernel::currentKernelState();
    // Until the component is initialized the time is the record's StartTime; afterwards it is the
    // kernel's own time.
    const double t = s.files.initialized != 0 ? s.experiment.time : s.files.run.experiment.StartTime;
    kernel::clearCurrentKernelState();
    return t;
}

// Answers 1 and changes nothing for a null component or one already initialized; the kinds can be
// set only before that.
int fmuSetRowKinds(KernelState* component, int steady, int continuing) {
    if (component == nullptr || component->files.initialized != 0) return 1;
    // Kind 3 needs both switches. Steady alone gives states kind 0 and the others kind 1;
    // continuing alone gives states kind 3 and the others kind 1.
    const std::int8_t others = steady != 0 && continuing != 0 ? 3 : 1;
    forEachRow(component->files.run, [&](std::int32_t, InitialValueRow& row, int) {
        switch (row.category) {
            case kernel::kCategoryParameter:
            case kernel::kCategoryInput:
            case kernel::kCategoryStringParameter: row.kind = 0; break;
            case kernel::kCategoryState: row.kind = continuing != 0 ? 3 : 0; break;
            // Takes in derivatives, outputs and auxiliaries, and also rows with an unknown
            // category.
            default: row.kind = others; break;
        }
    });
    return 0;
}

}  // namespace runfiles

namespace runfiles {
namespace {

// The component is the current instance while the object lives.
class CurrentInstance {
public:
    explicit CurrentInstance(KernelState* s) { kernel::setCurrentKernelState(s); }
    // Clears on every way out of the scope, early returns included. It does not bring back an
    // instance that was current before, so these objects must not be nested.
    ~CurrentInstance() { kernel::clearCurrentKernelState(); }
    // A copy would clear the current instance at its own end, while the first object still relies
    // on it.
    CurrentInstance(const CurrentInstance&) = delete;
    CurrentInstance& operator=(const CurrentInstance&) = delete;
};

// The record from the kernel with the state scales written back.
int fromKernelWithScales(KernelState& s) {
    if (const int rc = atalskerFromKernel(&s.files.run); rc != 0) return rc;
    // atalskerFromKernel() has just set the scales to 1; they are now computed from minimum,
    // maximum and nominal value of the state rows, at most as many as the vector holds.
    const std::span<double> scales = kernel::storageDoubles(s.experiment.xScale);
    atalskerStateScales(&s.files.run, scales.data(), static_cast<int>(scales.size()));
    return 0;
}

}  // namespace

// Answers 1 for success and 0 for failure, the reverse of the record functions it calls.
int fmuWriteInputFile(KernelState* component, const char* path, int format) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    KernelState& s = *component;
    // An initialized component is written with its final values, as a start for continuing; before
    // that, the start values are written.
    const int rc = s.files.initialized != 0 ? atalskerFinalValues(&s.files.run) : fromKernelWithScales(s);
    if (rc != 0) return 0;
    if (s.entry.beforeWriteHook != nullptr) s.entry.beforeWriteHook(&s.files.run);
    kernel::kernelMessage(
        kernel::kInfo,
        base::formatC("... \"%.400s\" creating (talsker input file).\n", path != nullptr ? path : "")
            .c_str());
    return atalskerWrite(path, format != 0 ? 1 : 0, &s.files.run, "Generated by Talsker") == 0 ? 1 : 0;
}

// Answers 1 for success and 0 for failure, like fmuWriteInputFile().
int fmuLoadInputFile(KernelState* component, const char* path) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    KernelState& s = *component;
    // The file is read into a record that already holds the kernel's table and values.
    if (fromKernelWithScales(s) != 0) return 0;
    // From here on the component counts as not initialized and open result rows are closed. This
    // comes before the read, so it also holds when the file cannot be read.
    kernel::clearInitialized(s.files);
    if (s.results.resultOpen != 0) kernel::dsResultRowsClose();
    kernel::setRunFlag(s.views, kernel::runflag::kTrimming, 0);
    kernel::kernelMessage(
        kernel::kInfo,
        base::formatC("... \"%.400s\" loading (talsker input file)\n", path != nullptr ? path : "")
            .c_str());
    if (atalskerRead(path, &s.files.run) == nullptr) return 0;
    if (s.entry.afterLoadHook != nullptr) s.entry.afterLoadHook(&s.files.run);
    return atalskerToKernel(&s.files.run) == 0 ? 1 : 0;
}

// Writes a result file with a single point, the present start values; 0 on success, otherwise an
// error code.
int writeInitialPointResult(const char* path, int format) {
    if (path == nullptr) return 1;
    KernelState& s = kernel::currentKernelState();
    kernel::setResultForm(s.experiment, format);
    const std::span<double> x = kernel::storageDoubles(s.experiment.x);
    const std::span<double> resultX = kernel::storageDoubles(s.layout.current.x);
    // The start states are in the experiment's vector and are copied to the layout's current block
    // first. The smallest of the two lengths and nx bounds the copy; a negative nx counts as 0.
    std::copy_n(x.begin(), std::min({x.size(), resultX.size(), static_cast<std::size_t>(std::max(s.sizes.nx, 0))}),
                resultX.begin());
    const kernel::RunViews& v = kernel::runViews(s);
    kernel::modelCopyResults(kernel::storageDoubles(s.layout.current.y).data(),
                             kernel::storageDoubles(s.layout.current.xd).data(),
                             kernel::storageDoubles(s.layout.current.w).data(),
                             kernel::storageDoubles(s.storage.realWork).data(), v.iw);
    if (const int rc = kernel::dsResultRowsOpen(path, 0); rc != 0) return rc;
    kernel::dsMarkIntegrationStarted();
    // The code is kept and the file closed in any case, so a failed write leaves no result file
    // open.
    const int rc = kernel::dsResultRowsWrite(kernel::resultRowsOf(v, 1));
    kernel::dsResultRowsClose();
    return rc;
}

}  // namespace runfiles

namespace runfiles {

// Gives each string parameter a buffer of its own and points the kernel at it. Answers 0 when done
// or when there are none, -1 when buffers already exist, -2 when out of memory.
int copyStringParameters(KernelState& s) {
    auto& buffers = runfilesGroup(s).stringParameterBuffers;
    if (!buffers.empty()) return -1;
    const int count = s.signals.stringParameterCount;
    if (count <= 0) return 0;
    try {
        // Sized once for all parameters: the kernel gets addresses inside this vector, and growing
        // it later could move them.
        buffers.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        buffers.clear();
        return -2;
    }
    for (int k = 0; k < count; ++k) {
        char* buffer = buffers[static_cast<std::size_t>(k)].data();
        // A parameter without a value becomes an empty text, so every value the kernel gets here
        // is a terminated string.
        buffer[0] = '\0';
        if (s.views.stringParameters == nullptr) continue;
        if (const char* value = s.views.stringParameters[k]; value != nullptr) {
            // Reads no further than the buffer can hold; a longer value is cut.
            const std::size_t n = strnlen(value, kStringParameterBufferSize - 1);
            std::memcpy(buffer, value, n);
            buffer[n] = '\0';
        }
        kernel::setStringParameterValue(s.views, k, buffer);
    }
    return 0;
}

// Resets the kernel's pointers before the memory goes. Only values that still point at their own
// buffer become null; one set to another text in the meantime is kept.
void freeStringParameterBuffers(KernelState& s) {
    auto& buffers = runfilesGroup(s).stringParameterBuffers;
    if (s.views.stringParameters != nullptr) {
        for (std::size_t k = 0; k < buffers.size(); ++k)
            if (s.views.stringParameters[k] == buffers[k].data())
                kernel::setStringParameterValue(s.views, static_cast<int>(k), nullptr);
    }
    buffers.clear();
    // clear() alone keeps the capacity; this asks the vector to give the memory back.
    buffers.shrink_to_fit();
}

bool hasStringParameterBuffer(const KernelState& s, int index) {
    return index >= 0 &&
           static_cast<std::size_t>(index) < runfilesGroup(s).stringParameterBuffers.size();
}

// Null for an index without a buffer. The address stays usable until freeStringParameterBuffers()
// is called.
const char* stringParameterBuffer(const KernelState& s, int index) {
    if (!hasStringParameterBuffer(s, index)) return nullptr;
    return runfilesGroup(s).stringParameterBuffers[static_cast<std::size_t>(index)].data();
}

// The caller must pass a text that is not null and an index for which hasStringParameterBuffer()
// is true; neither is tested here.
void setStringParameterText(KernelState& s, int index, const char* text) {
    const std::size_t n = strnlen(text, kStringParameterBufferSize - 1);
    char* buffer = runfilesGroup(s).stringParameterBuffers[static_cast<std::size_t>(index)].data();
    // memmove because the text may be the buffer itself, as handed out by stringParameterBuffer().
    std::memmove(buffer, text, n);
    buffer[n] = '\0';
    if (s.views.stringParameters != nullptr) kernel::setStringParameterValue(s.views, index, buffer);
    // Once initialized, only the running value changes; before that, the start value in the record
    // is kept in step as well.
    if (s.files.initialized != 0) return;
    // String parameters take their start value from the row's description.
    const kernel::Atalsker& run = s.files.run;
    int seen = 0;
    for (int r = 0; r < run.ni && run.initialValues != nullptr; ++r) {
        if (run.initialValues[r].category != kernel::kCategoryStringParameter) continue;
        // Counts string rows as forEachRow() does: for index 1 the first string row is passed over
        // and the second is taken.
        if (seen++ != index) continue;
        // Takes the text from the buffer, so record and kernel hold the same, possibly shortened,
        // value.
        if (run.initialDescription != nullptr) run.initialDescription[r].assign(buffer, n);
        break;
    }
}

}  // namespace runfiles
