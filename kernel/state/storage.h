#pragma once
// KernelState group "storage": the live blocks of typed storage and the
// indices of the model's vectors.

#include <cstdint>
#include <map>
#include <memory>

namespace kernel {

namespace detail {
struct StorageBlock {
    struct FreeBytes {
        void operator()(unsigned char* p) const noexcept;
    };
    std::unique_ptr<unsigned char[], FreeBytes> allocation;  // len + 1 elements
    unsigned char* first = nullptr;                          // element index `start`
    std::int64_t length = 0;
    int type = 0;
};
}  // namespace detail

// Not copyable: indices are meaningful only against the anchor of the record
// that allocated them.
struct StorageGroup {
    std::int64_t realParameters = 0;     // block index of the real parameter vector
    std::int64_t integerParameters = 0;  // ... of the integer parameter vector
    std::int64_t logicalParameters = 0;  // ... of the logical parameter vector
    std::int64_t realWork = 0;           // ... of the model's real work block
    std::int64_t integerWork = 0;        // ... of the model's integer work block
    std::int64_t stringParameters = 0;   // ... of the string-parameter block
    alignas(16) unsigned char storageAnchor[16] = {};
    // Live blocks by element width (index 0: 1 byte, 1: 4 bytes, 2: 8 bytes),
    // keyed by the index of their first element.
    std::map<std::int64_t, detail::StorageBlock> blocks[3];
    // Moves with every allocation and release and every change of the
    // indices of the run's vectors (never to a value another group had), so
    // views taken from the blocks and indices can be kept until it moves.
    std::uint64_t generation = 1;

    StorageGroup() = default;
    StorageGroup(const StorageGroup&) = delete;
    StorageGroup& operator=(const StorageGroup&) = delete;
};

}  // namespace kernel
