/*
 * Turns the raw runner input into the few typed values that the takeover checks share, and
 * supplies the small JSON helpers they use to borrow or copy members. Absent members become false,
 * an empty optional, an empty list or null, so the checks need no presence tests of their own for
 * these values.
 */
#include "services/diagnostics/checks/takeover_inputs.h"

#include <utility>

#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;

namespace {

// An absent list and an empty one look the same to callers: both give no items.
std::vector<json::Value> items_of_member(const json::Value& object, std::string_view key) {
    const json::Value* member = find_member(object, key);
    return member == nullptr ? std::vector<json::Value>{} : diagnostic_model::collect_json_items(*member);
}

}  // namespace

// The result keeps a reference to `input`, and `after()` reads through it, so the input must
// outlive the returned value.
TakeoverInputs read_takeover_inputs(const diagnostic_model::RunnerInput& input) {
    TakeoverInputs shared{
        .input = input, .wait_status = std::nullopt, .after_warnings = {}, .after_command_errors = {}};
    if (const std::string* status = string_member(input.system_takeover_wait, "status")) shared.wait_status = *status;
    shared.runtime_connected = member_is_true(input.after_runtime, "sessionActive");
    // Without an `enforcementState` member the flag keeps its default of false, so unknown is read
    // as not applied.
    if (const json::Value* enforcement = find_member(input.after_runtime, "enforcementState")) {
        shared.routes_applied = member_is_true(*enforcement, "routesApplied");
    }
    const std::string* proxy_type = string_member(input.after_runtime, "proxyType");
    // The comparison is exact: "proxy" sets the flag, while "Proxy" or a missing type leaves it
    // false and the TUN checks treat the connection as one that needs an adapter.
    shared.proxy_mode = proxy_type != nullptr && *proxy_type == "proxy";
    shared.after_warnings = items_of_member(input.system_snapshot_after, "snapshotWarnings");
    shared.after_command_errors = items_of_member(input.system_snapshot_after, "commandErrors");
    return shared;
}

bool is_native_after_snapshot(const json::Value& after) {
    return text::equals_ascii_ci(diagnostic_evaluation::snapshot_source_or_unknown(after), "nativeWindowsApi");
}

// The reference points into `object` or at a static null shared by all calls, so it stays valid
// only as long as `object` does and must not be taken from a temporary.
const json::Value& member_ref(const json::Value& object, std::string_view key) {
    static const json::Value none;
    const json::Value* member = find_member(object, key);
    return member == nullptr ? none : *member;
}

json::Value copy_member(const json::Value& object, std::string_view key) {
    const json::Value* member = find_member(object, key);
    return member == nullptr ? json::Value(nullptr) : *member;
}

// Starts from an empty array, so no values give `[]` rather than null in the details.
json::Value to_array(std::vector<json::Value> values) {
    json::Value array = json::Value::array();
    for (json::Value& value : values) array.push_back(std::move(value));
    return array;
}

}  // namespace pyrrox::diagnostic_checks
