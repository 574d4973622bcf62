#include "services/diagnostics/evaluation/adapter_readers.h"

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;
using diagnostic_model::first_string_field;
using diagnostic_model::read_unsigned_field;

bool snapshot_has_errors(const json::Value& snapshot) {
    if (!snapshot.is_object()) return false;
    return string_member(snapshot, "error") != nullptr || !items_at(snapshot, "commandErrors").empty();
}

bool lacks_ipv4_default_routes(const json::Value& snapshot) { return items_at(snapshot, "defaultRoutes").empty(); }

bool lacks_ipv6_default_routes(const json::Value& snapshot) { return items_at(snapshot, "defaultRoutesV6").empty(); }

bool is_app_tun_adapter(const json::Value& adapter) {
    if (member_is_true(adapter, "isPyrroxTun")) return true;
    auto name = first_string_field(adapter, {"Name", "name", "interfaceAlias"});
    return name && is_app_tun_name(*name);
}

bool is_loopback_adapter(const json::Value& adapter) {
    const auto interface_type = read_unsigned_field(adapter, {"ifType", "IfType", "InterfaceType"});
    const auto access_type = read_unsigned_field(adapter, {"accessType", "AccessType"});
    if (interface_type) return *interface_type == 24 || access_type == 1u;
    if (access_type) return *access_type == 1;
    auto name = first_string_field(adapter,
                                   {"Name", "name", "interfaceAlias", "InterfaceDescription", "interfaceDescription"});
    if (!name) return false;
    const std::string folded = text::ascii_lower(*name);
    return folded.starts_with("loopback pseudo-interface") || folded.starts_with("software loopback interface");
}

namespace {

bool is_up_status(const json::Value& entry) {
    auto status = first_string_field(entry, {"Status", "status"});
    return status && text::equals_ascii_ci(*status, "up");
}

bool passes_physical_filter(const json::Value& adapter) {
    if (!is_up_status(adapter)) return false;
    if (member_is_true(adapter, "isPyrroxTun") || member_is_true(adapter, "isVirtual")) return false;
    const json::Value* access = find_member(adapter, "accessType");
    return access == nullptr || diagnostic_model::unsigned_integer_value(*access) != 1u;
}

}  // namespace

std::vector<const json::Value*> active_physical_adapter_entries(const json::Value& snapshot) {
    std::vector<const json::Value*> out;
    if (const auto listed = items_at(snapshot, "activePhysicalAdapters"); !listed.empty()) {
        for (const json::Value& adapter : listed) out.push_back(&adapter);
        return out;
    }
    for (const json::Value& adapter : items_at(snapshot, "networkAdapters")) {
        if (passes_physical_filter(adapter)) out.push_back(&adapter);
    }
    return out;
}

std::vector<json::Value> collect_active_physical_adapters(const json::Value& snapshot) {
    std::vector<json::Value> out;
    for (const json::Value* adapter : active_physical_adapter_entries(snapshot)) out.push_back(*adapter);
    return out;
}

}  // namespace pyrrox::diagnostic_evaluation
