#pragma once
// The integration methods' own groups in the run record: what a method keeps
// from one call to the next. Each method names the types of its groups in its
// record (kernel/driver/method_table.h); the store makes a group on its first
// use, resets the groups of the method a new run selects and frees them all
// with the record. It never reads inside a group, so the kernel holds the
// groups of methods it does not know, and a new method adds none of its lines.

namespace kernel {

// How the store makes, resets and frees the group of one type. A method
// defines one constant MethodState per group; its address is the group's key.
struct MethodStateType {
    void* (*create)() = nullptr;
    void (*destroy)(void*) = nullptr;
    // At a new run's method set-up; null: the group lives as long as the record.
    void (*reset)(void*) = nullptr;
};

// The type of one Group, so that the accessor names the Group once.
template <class Group>
struct MethodState {
    MethodStateType type;
};

// The state type of Group; resetAtNewRun: a new run of the method starts
// from the defaults (else the group lives as long as the record).
template <class Group>
constexpr MethodState<Group> methodState(bool resetAtNewRun = false) {
    return {{[]() -> void* { return new Group(); },
             [](void* p) { delete static_cast<Group*>(p); },
             resetAtNewRun ? +[](void* p) { *static_cast<Group*>(p) = Group{}; } : nullptr}};
}

class MethodStates {
public:
    MethodStates() = default;
    MethodStates(const MethodStates&) = delete;
    MethodStates& operator=(const MethodStates&) = delete;
    ~MethodStates() { clear(); }

    // The group of the state, made with its defaults on first use.
    template <class Group>
    Group& get(const MethodState<Group>& state) {
        return *static_cast<Group*>(group(state.type));
    }
    // The group when it was made, else null; never makes it.
    template <class Group>
    const Group* find(const MethodState<Group>& state) const {
        const Entry* e = entry(state.type);
        return e != nullptr ? static_cast<const Group*>(e->group) : nullptr;
    }

    // The group of the type, made on first use.
    void* group(const MethodStateType& type) {
        if (Entry* e = entry(type)) return e->group;
        first_ = new Entry{&type, type.create(), first_};
        return first_->group;
    }
    // Resets the group of the type when it was made and the type resets.
    void reset(const MethodStateType& type) {
        if (Entry* e = entry(type); e != nullptr && type.reset != nullptr) type.reset(e->group);
    }
    // Frees every group: the next use starts from the defaults again.
    void clear() {
        while (first_ != nullptr) {
            Entry* e = first_;
            first_ = e->next;
            e->type->destroy(e->group);
            delete e;
        }
    }

private:
    // A run uses the groups of one or two methods: a short list.
    struct Entry {
        const MethodStateType* type;
        void* group;
        Entry* next;
    };
    Entry* entry(const MethodStateType& type) const {
        for (Entry* e = first_; e != nullptr; e = e->next)
            if (e->type == &type) return e;
        return nullptr;
    }
    Entry* first_ = nullptr;
};

}  // namespace kernel
