#include "services/diagnostics/assembly/own_tun_adapter.h"

#include <algorithm>
#include <string>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_assembly {
namespace {

// The string at the first of the two keys that holds one.
std::optional<std::string_view> role_text(const json::Value& entry, std::string_view first, std::string_view second) {
    if (!entry.is_object()) return std::nullopt;
    for (const std::string_view key : {first, second}) {
        const auto found = entry.find(key);
        if (found != entry.end() && found->is_string()) return std::string_view(found->get_ref<const std::string&>());
    }
    return std::nullopt;
}

bool product_named(std::string_view text) {
    return text.starts_with("Pyrrox") && text.find(" TUN") != std::string_view::npos;
}

}  // namespace

bool is_own_tun_adapter(const json::Value& entry, std::optional<std::string_view> expected_name) {
    if (const auto status = role_text(entry, "Status", "status"); status && text::equals_ascii_ci(*status, "down")) {
        return false;
    }
    const std::string_view name = role_text(entry, "Name", "name").value_or("");
    const std::string_view alias = role_text(entry, "InterfaceAlias", "interfaceAlias").value_or("");
    const std::string_view description = role_text(entry, "InterfaceDescription", "interfaceDescription").value_or("");
    if (entry.is_object()) {
        const auto flag = entry.find("isPyrroxTun");
        if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) return true;
    }
    if (expected_name &&
        (text::equals_ascii_ci(name, *expected_name) || text::equals_ascii_ci(alias, *expected_name))) {
        return true;
    }
    if (product_named(name) || product_named(alias)) return true;
    return !expected_name && text::ascii_lower(description).find("wintun") != std::string::npos;
}

bool any_own_tun_adapter(const ValueRefs& entries, std::optional<std::string_view> expected_name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const json::Value* entry) { return is_own_tun_adapter(*entry, expected_name); });
}

}  // namespace pyrrox::diagnostic_assembly
