// The simulated filtering platform's store (wfp.json): providers and sublayers
// by key, filters with their layer, sublayer, provider, action, flags, display
// name and conditions. The client only reads and deletes; what is there was
// put there by `pyrrox-sim wfp add-...` (an earlier build's leftovers).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "platform/sim/machine_changes.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// A GUID as the store and the fault table's keys write it: 8-4-4-4-12
// upper-case digits without braces.
std::string wfp_guid_text(const Guid& guid);
// Such a text, with or without braces, either case.
std::optional<Guid> parse_wfp_guid(const std::string& text);

// The words after "wfp": add-provider, add-sublayer, add-filter. Nothing when
// they are not one of them or malformed.
std::optional<MachineChange> wfp_change(const std::vector<std::string>& args);

// The store as it stands (`pyrrox-sim wfp show`).
Result<nlohmann::json> wfp_record();

// How many blocks the calls handed out that fwpm_free_memory0 has not freed
// yet, in this process: a caller that leaks a page shows here.
std::size_t wfp_outstanding_allocations();
// How many engine and enumeration handles of this process are still open.
std::size_t wfp_open_handles();

}  // namespace pyrrox::platform::sim
