// The readings of one adapter, route or local network entry that every
// snapshot evaluator shares: the app TUN name test, the interface index, the
// paired flags and the standard local IPv4 ranges. Pure; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_evaluation {

// The member `key` of an object, borrowed; a null value for a missing key or
// any value but an object.
const json::Value& member_of(const json::Value& value, std::string_view key);
// The items of that member (`json_items`), borrowed.
std::span<const json::Value> items_at(const json::Value& value, std::string_view key);

// The member `key` when it is a non-negative integer.
std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key);

// "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
// "169.254.0.0/16", in this order: the one constant the rule checks use too.
inline constexpr const auto& kStandardLocalIpv4Ranges = diagnostic_lookups::kLocalCidrs;

// Begins with "Pyrrox" and holds " TUN" after it, byte for byte ("Pyrrox TUN",
// "Pyrrox TUN 2", "Pyrrox Something TUN"; never "pyrrox TUN" or "PyrroxTUN").
// Not the recovery's own-TUN test, which folds case and also takes "wintun".
bool is_app_tun_name(std::string_view name);

// The first of "InterfaceIndex", "interfaceIndex", "ifIndex" holding a
// non-negative integer; a key holding text, a float or a negative number is
// passed over.
std::optional<std::uint64_t> read_interface_index(const json::Value& entry);

// A flag kept under a camel-case and a PascalCase key: the camel-case member
// when it is a boolean, else the PascalCase one; none when neither is.
std::optional<bool> read_paired_flag(const json::Value& entry, std::string_view camel, std::string_view pascal);
// An absent paired flag never counts as true.
inline bool paired_flag_is_true(const json::Value& entry, std::string_view camel, std::string_view pascal) {
    return read_paired_flag(entry, camel, pascal).value_or(false);
}

}  // namespace pyrrox::diagnostic_evaluation
