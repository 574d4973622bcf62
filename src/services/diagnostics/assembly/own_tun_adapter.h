// Whether an adapter entry of a native system snapshot is the client's own TUN
// adapter, as the system takeover wait decides it after connecting.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/assembly/json_item_refs.h"

namespace pyrrox::diagnostic_assembly {

// Never when its status is "down" (ASCII case ignored); otherwise when its TUN
// flag is true, its name or alias equals the expected name (ASCII case
// ignored), its name or alias starts with "Pyrrox" and holds " TUN", or, with
// no expected name, its description holds "wintun" (ASCII case ignored). Each
// text is read under "Name" before "name" (alias, description and status
// likewise), the first that holds a string winning.
bool is_own_tun_adapter(const json::Value& entry, std::optional<std::string_view> expected_name);
bool any_own_tun_adapter(const ValueRefs& entries, std::optional<std::string_view> expected_name);

}  // namespace pyrrox::diagnostic_assembly
