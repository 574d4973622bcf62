// The values every check of the system network takeover section shares,
// computed once from the runner input before the first check: the wait's
// status word, whether the runtime reported an active session, whether its
// routes were applied, whether it ran in proxy mode (which creates no TUN and
// takes over no route, though every connect marks its routes applied), and the
// after snapshot's warnings and command errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

struct TakeoverInputs {
    const diagnostic_model::RunnerInput& input;
    std::optional<std::string> wait_status;  // `systemTakeoverWait`.`status` when text
    bool runtime_connected = false;          // `afterRuntime`.`sessionActive` is true, nothing else
    bool routes_applied = false;             // `afterRuntime`.`enforcementState`.`routesApplied` is true
    bool proxy_mode = false;                 // `afterRuntime`.`proxyType` is the text "proxy"
    std::vector<json::Value> after_warnings;
    std::vector<json::Value> after_command_errors;

    const json::Value& after() const { return input.system_snapshot_after; }
};

TakeoverInputs read_takeover_inputs(const diagnostic_model::RunnerInput& input);

// The after snapshot's source is "nativeWindowsApi" ignoring ASCII case.
bool is_native_after_snapshot(const json::Value& after);

// The member `key` of an object, borrowed; a null value when absent or no object.
const json::Value& member_ref(const json::Value& object, std::string_view key);

// A copy of the member `key` of an object; null when absent or no object.
json::Value copy_member(const json::Value& object, std::string_view key);

// A list of values as a JSON array.
json::Value to_array(std::vector<json::Value> values);

}  // namespace pyrrox::diagnostic_checks
