#include "services/diagnostics/evaluation/entry_readers.h"

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {

const json::Value& member_of(const json::Value& value, std::string_view key) {
    static const json::Value kAbsent;
    const json::Value* found = diagnostic_lookups::find_member(value, key);
    return found != nullptr ? *found : kAbsent;
}

std::span<const json::Value> items_at(const json::Value& value, std::string_view key) {
    return diagnostic_model::json_items(member_of(value, key));
}

std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key) {
    return diagnostic_model::unsigned_integer_value(member_of(object, key));
}

bool is_app_tun_name(std::string_view name) {
    constexpr std::string_view kProduct = "Pyrrox";
    return name.starts_with(kProduct) && name.find(" TUN", kProduct.size()) != std::string_view::npos;
}

std::optional<std::uint64_t> read_interface_index(const json::Value& entry) {
    return diagnostic_model::read_unsigned_field(entry, {"InterfaceIndex", "interfaceIndex", "ifIndex"});
}

std::optional<bool> read_paired_flag(const json::Value& entry, std::string_view camel, std::string_view pascal) {
    return diagnostic_model::read_bool_field(entry, {camel, pascal});
}

}  // namespace pyrrox::diagnostic_evaluation
