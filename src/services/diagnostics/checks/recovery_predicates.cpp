#include "services/diagnostics/checks/recovery_predicates.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/runtime_connection.h"
#include "services/diagnostics/model/json_equal.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;

bool member_is_false(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_boolean() && !value->get<bool>();
}

namespace {

std::optional<std::uint64_t> revision_of(const json::Value& runtime, std::string_view key) {
    const json::Value* value = find_member(runtime, key);
    return value == nullptr ? std::nullopt : diagnostic_model::unsigned_integer_value(*value);
}

bool is_integer_zero(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && diagnostic_model::unsigned_integer_value(*value) == std::uint64_t{0};
}

bool is_present_null(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_null();
}

}  // namespace

bool has_tun_default_route(const json::Value& snapshot) {
    const std::vector<std::uint64_t> tun = diagnostic_evaluation::collect_app_tun_interface_indexes(snapshot);
    for (std::string_view list : {"defaultRoutes", "defaultRoutesV6"}) {
        for (const json::Value& route : diagnostic_evaluation::items_at(snapshot, list)) {
            if (diagnostic_evaluation::route_uses_app_tun(route, tun)) return true;
        }
    }
    return false;
}

bool is_same_connected_session(const json::Value& a, const json::Value& b) {
    if (!diagnostic_lookups::is_runtime_connected(a) || !diagnostic_lookups::is_runtime_connected(b)) return false;
    if (!member_is_true(a, "desiredRunning") || !member_is_true(b, "desiredRunning")) return false;
    for (std::string_view key : {"intentRevision", "appliedIntentRevision", "activeNodeId", "connectionStartedAt"}) {
        const json::Value* in_a = find_member(a, key);
        const json::Value* in_b = find_member(b, key);
        if (in_a == nullptr || in_a->is_null() || in_b == nullptr) return false;
        if (!diagnostic_model::json_equal(*in_a, *in_b)) return false;
    }
    return revision_of(a, "intentRevision") == revision_of(a, "appliedIntentRevision");
}

bool is_runtime_intentionally_off(const json::Value& runtime) {
    const std::string* status = diagnostic_lookups::string_member(runtime, "runtimeStatus");
    return status != nullptr && text::equals_ascii_ci(*status, "off") && member_is_false(runtime, "sessionActive") &&
           member_is_false(runtime, "desiredRunning");
}

bool is_inactive_tun_safely_preserved(const json::Value& configuration) {
    if (!member_is_true(configuration, "recoveryInactivePreserved")) return false;
    if (!member_is_false(configuration, "interfaceActive")) return false;
    for (std::string_view key :
         {"currentPyrroxConfigMatchCount", "otherOrUnknownCount", "effectiveGatewayCount", "hazardousRouteCount"}) {
        if (!is_integer_zero(configuration, key)) return false;
    }
    return is_present_null(configuration, "identityObservationError") &&
           is_present_null(configuration, "recoveryObservationError");
}

}  // namespace pyrrox::diagnostic_checks
