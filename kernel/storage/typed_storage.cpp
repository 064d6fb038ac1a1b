#include "kernel/storage/typed_storage.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/state/kernel_state.h"

namespace kernel {
namespace {

// Per process: the allocation failures a test asked for.
struct StorageFailureInjection {
    int succeed = 0;
    int fail = 0;
};

StorageFailureInjection& failureInjection() {
    static StorageFailureInjection f;
    return f;
}

// Per process: the last storage generation handed out. Generations never
// repeat, also across states, so a view cache keyed by state and generation
// cannot mistake a new state at a freed one's address for the old one.
struct GenerationCounter {
    std::uint64_t last = 1;  // a fresh StorageGroup starts at 1
};

GenerationCounter& generationCounter() {
    static GenerationCounter g;
    return g;
}

void moved(StorageGroup& s) { s.generation = ++generationCounter().last; }

bool injectedFailure() {
    auto& f = failureInjection();
    if (f.fail <= 0) return false;
    if (f.succeed > 0) {
        --f.succeed;
        return false;
    }
    --f.fail;
    return true;
}

// Index into StorageGroup::blocks for a width of 1, 4 or 8 bytes; -1 otherwise.
int widthClass(int width) {
    switch (width) {
        case 1: return 0;
        case 4: return 1;
        case 8: return 2;
        default: return -1;
    }
}

// Floor division, also for a negative numerator.
std::intptr_t floorDiv(std::intptr_t a, std::intptr_t b) {
    std::intptr_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

std::intptr_t anchorAddress(StorageGroup& s) {
    return reinterpret_cast<std::intptr_t>(&s.storageAnchor[0]);
}

}  // namespace

void detail::StorageBlock::FreeBytes::operator()(unsigned char* p) const noexcept { std::free(p); }

int storageWidth(int type) {
    switch (type) {
        case kStorageInteger:
        case kStorageFlag: return 4;
        case kStorageDouble:
        case kStorageString:
        case kStorageIndex: return 8;
        case kStorageChar: return 1;
        default: return 0;
    }
}

void allocateStorage(std::int64_t* index, const int* length, const int* n, const int* type,
                     int* ierr) {
    auto& s = currentKernelState().storage;
    const int count = n != nullptr ? *n : 0;
    const int t = type != nullptr ? *type : 0;
    auto setCode = [ierr](int code) {
        if (ierr != nullptr) *ierr = code;
    };
    for (int i = 0; i < count; ++i) {
        // Missing arrays are taken as a zero length.
        const int len = (index != nullptr && length != nullptr) ? length[i] : 0;
        if (len < 1) {
            base::fprintfC(stderr, "Storage to be allocated is zero or negativ (len=%d).\n", len);
            return setCode(kStorageBadLength);
        }
        const int w = storageWidth(t);
        if (w == 0) {
            base::fprintfC(stderr, "Storage type (= %d) to be allocated must be 1, 2, 3, 4.\n", t);
            return setCode(kStorageBadType);
        }
        // One spare element pays for the shift to the first element.
        unsigned char* raw = injectedFailure()
                                 ? nullptr
                                 : static_cast<unsigned char*>(std::calloc(
                                       static_cast<std::size_t>(len) + 1, static_cast<std::size_t>(w)));
        if (raw == nullptr) {
            base::fprintfC(stderr, "Not possible to allocate storage for %d numeric elements.\n", len);
            return setCode(kStorageNoRoom);
        }
        detail::StorageBlock block;
        block.allocation.reset(raw);
        // The smallest index whose element lies above the allocation start; its
        // distance from that start is 1..w, so the shift byte stays inside.
        const std::intptr_t d = reinterpret_cast<std::intptr_t>(raw) - anchorAddress(s);
        const std::intptr_t v = floorDiv(d, w) + 2;
        const std::intptr_t shift = (v - 1) * w - d;
        block.first = raw + shift;
        block.first[-1] = static_cast<unsigned char>(shift);
        block.length = len;
        block.type = t;
        s.blocks[widthClass(w)].insert_or_assign(static_cast<std::int64_t>(v), std::move(block));
        moved(s);
        index[i] = static_cast<std::int64_t>(v);
    }
    setCode(kStorageOk);
}

void releaseStorage(const std::int64_t* index, const int* lengths, const int* n,
                    const int* type) {
    (void)lengths;
    const int c = widthClass(storageWidth(type != nullptr ? *type : 0));
    const int count = n != nullptr ? *n : 0;
    if (c < 0 || index == nullptr) return;
    auto& storage = currentKernelState().storage;
    auto& blocks = storage.blocks[c];
    // Only a block that was allocated is freed, and only once.
    for (int i = 0; i < count; ++i) {
        if (blocks.erase(index[i]) != 0) moved(storage);
    }
}

void releaseBlock(std::int64_t& index, int type) {
    if (index == 0) return;
    const int one = 1;
    releaseStorage(&index, &one, &one, &type);
    index = 0;
}

void* storageElement(int width, std::int64_t index) {
    const int c = widthClass(width);
    if (c < 0) return nullptr;
    auto& blocks = currentKernelState().storage.blocks[c];
    auto it = blocks.upper_bound(index);
    if (it == blocks.begin()) return nullptr;
    --it;
    const std::int64_t offset = index - it->first;
    if (offset >= it->second.length) return nullptr;
    return it->second.first + offset * width;
}

namespace {

template <class T>
std::span<T> storageView(std::int64_t index) {
    constexpr int w = static_cast<int>(sizeof(T));
    auto* p = static_cast<T*>(storageElement(w, index));
    if (p == nullptr) return {};
    auto& blocks = currentKernelState().storage.blocks[widthClass(w)];
    auto it = std::prev(blocks.upper_bound(index));
    return {p, static_cast<std::size_t>(it->second.length - (index - it->first))};
}

}  // namespace

std::span<int> storageInts(std::int64_t index) { return storageView<int>(index); }
std::span<double> storageDoubles(std::int64_t index) { return storageView<double>(index); }
std::span<char*> storageStrings(std::int64_t index) { return storageView<char*>(index); }
std::span<std::int64_t> storageIndices(std::int64_t index) {
    return storageView<std::int64_t>(index);
}
std::span<char> storageChars(std::int64_t index) { return storageView<char>(index); }

std::uint64_t storageGeneration() { return currentKernelState().storage.generation; }

void storageMoved() { moved(currentKernelState().storage); }

std::size_t storageBlockCount() {
    std::size_t n = 0;
    for (const auto& b : currentKernelState().storage.blocks) n += b.size();
    return n;
}

void injectStorageFailure(int succeed, int fail) {
    failureInjection() = {succeed > 0 ? succeed : 0, fail > 0 ? fail : 0};
}

void clearStorageFailure() { failureInjection() = {}; }

int firstNonBlank(const char* text, int len) {
    if (text == nullptr) return 0;
    for (int i = 0; i < len; ++i) {
        if (text[i] != ' ') return i + 1;
    }
    return 0;
}

int trimmedLength(const char* text, int len) {
    if (text == nullptr || len < 1) return 0;
    return static_cast<int>(base::trimBlanks({text, static_cast<std::size_t>(len)}).size());
}

// The character storage is not provided: every routine succeeds and does nothing.
int charStoreAllocate(std::int64_t* /*nameIndex*/, const int* /*nameWidth*/,
                      const int* /*count*/, const int* /*flag*/) {
    return 0;
}

int charStoreRelease(std::int64_t* nameIndex, const int* nameWidth, const int* count,
                     const int* flag) {
    return charStoreAllocate(nameIndex, nameWidth, count, flag);
}

int charStoreWords(const int* /*count*/) { return 0; }

int charStorePack(std::int64_t* /*target*/, const char* /*text*/, const int* /*count*/,
                  int /*textLength*/) {
    return 0;
}

}  // namespace kernel
