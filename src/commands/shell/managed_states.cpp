#include "commands/shell/managed_states.h"

namespace pyrrox::commands {

std::vector<std::string> ManagedStates::names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) names.push_back(entry.name);
    return names;
}

}  // namespace pyrrox::commands
