#pragma once
// A state group of a layer above the kernel, held in the run record. The
// owning layer's accessor names the type (get<Group>()); the kernel makes the
// group on its first use, frees it with the record and never reads inside,
// so no kernel header includes a type defined above it.

namespace kernel {

class OwnedSlot {
public:
    OwnedSlot() = default;
    OwnedSlot(const OwnedSlot&) = delete;
    OwnedSlot& operator=(const OwnedSlot&) = delete;
    ~OwnedSlot() { clear(); }

    // The group, made with its defaults on first use. Every access of one
    // slot names the same Group (its one accessor).
    template <class Group>
    Group& get() {
        if (group_ == nullptr) {
            group_ = new Group();
            destroy_ = [](void* p) { delete static_cast<Group*>(p); };
        }
        return *static_cast<Group*>(group_);
    }

    // Read-only: the group, or its defaults while it was never made.
    template <class Group>
    const Group& get() const {
        static const Group defaults{};
        return group_ != nullptr ? *static_cast<const Group*>(group_) : defaults;
    }

    // The group when it was made, else null; never makes it.
    template <class Group>
    const Group* find() const {
        return static_cast<const Group*>(group_);
    }

    // Frees the group: the next access starts from the defaults again.
    void clear() {
        if (group_ != nullptr) destroy_(group_);
        group_ = nullptr;
        destroy_ = nullptr;
    }

private:
    void* group_ = nullptr;
    void (*destroy_)(void*) = nullptr;
};

}  // namespace kernel
