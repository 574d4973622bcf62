// The application's managed states: one instance per type, registered by the
// shell's start before the first command can arrive, and handed to every
// command that names it. Registration happens on one thread before any
// command runs; afterwards the registry is only read, by any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace pyrrox::commands {

class ManagedStates {
public:
    // Registers `state` under its type; false (and nothing changes) when a state
    // of that type is registered already. `name` is how listings show it.
    template <class T>
    bool manage(std::shared_ptr<T> state, std::string_view name) {
        for (const auto& entry : entries_) {
            if (entry.type == std::type_index(typeid(T))) return false;
        }
        entries_.push_back(Entry{std::type_index(typeid(T)), std::move(state), std::string(name)});
        return true;
    }

    // The state of type T, or null when none is registered.
    template <class T>
    T* get() const {
        for (const auto& entry : entries_) {
            if (entry.type == std::type_index(typeid(T))) return static_cast<T*>(entry.state.get());
        }
        return nullptr;
    }

    // The state of type T as a shared handle, for work that may outlive the
    // command that started it (a task given up at its deadline); null when
    // none is registered.
    template <class T>
    std::shared_ptr<T> get_shared() const {
        for (const auto& entry : entries_) {
            if (entry.type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(entry.state);
        }
        return nullptr;
    }

    // The registered states' names, in the order of registration.
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> state;
        std::string name;
    };
    std::vector<Entry> entries_;
};

}  // namespace pyrrox::commands
