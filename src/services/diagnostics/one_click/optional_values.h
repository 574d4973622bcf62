// The optional runtime values of the run's evidence as JSON: the enumeration's
// own name, or null when there is none. Optional text is `json::or_null`.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/enumeration.h"
#include "foundation/json/value.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::one_click {

// "tun" or "proxy", else null.
inline json::Value optional_proxy_type_value(std::optional<runtime_state::ProxyType> type) {
    return type ? json::Value(std::string(json::enum_name(*type))) : json::Value(nullptr);
}

// "global" or "rule", else null.
inline json::Value optional_proxy_mode_value(std::optional<runtime_state::ProxyMode> mode) {
    return mode ? json::Value(std::string(json::enum_name(*mode))) : json::Value(nullptr);
}

}  // namespace pyrrox::one_click
