/*
 * Turns the connection on for a diagnostic run and later tells whether the persisted intent is
 * still the one the run wrote. Staging checks the baseline and the frozen node, then rewrites the
 * intent at the baseline's revision and returns the new revision. The caller hands that number to
 * the ownership test together with a freshly read state and the same baseline. Both sides take the
 * connection type from one function, so what is written and what is expected agree.
 */
#include "services/diagnostics/one_click/temporary_connection.h"

#include <string>

#include <fmt/format.h>

#include "platform/process.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "services/state/runtime_state_store/intent_update.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Tests 1 to 4 of the newer-settings test: the staged connection, whatever
// the settings revision.
bool is_staged_connection(const PersistedRuntimeState& state, const DiagnosticBaseline& baseline) {
    // Fields the run did not write are compared with the baseline, so a change to the node, mode,
    // kill switch or IP strategy makes the connection no longer the run's.
    return state.active_node_id == baseline.active_node_id && state.desired_running &&
           state.proxy_type == staged_connection_type() && state.proxy_mode == baseline.proxy_mode &&
           state.kill_switch_enabled == baseline.kill_switch_enabled &&
           state.requested_ip_strategy == baseline.requested_ip_strategy;
}

}  // namespace

// The ownership tests call this again after staging, so the variable must stay as it was for the
// whole run, or the run's own intent no longer matches.
ProxyType staged_connection_type() {
    return platform::environment_variable(std::string(kProxyOnlyVariable)) ? ProxyType::Proxy : ProxyType::Tun;
}

Result<std::uint64_t> stage_diagnostic_temporary_connection(const DiagnosticBaseline& baseline,
                                                            const std::optional<runtime_state::ProxyNode>& current_node,
                                                            Clock& clock, Sleeper& sleeper) {
    // All three must say Off: a session can still be active after the desired state was switched
    // off.
    if (baseline.session_active || baseline.desired_running || baseline.runtime_status != RuntimeStatus::Off) {
        return fail(fmt::format(
            "diagnostic temporary connection requires an explicit Off baseline: desired_running={} "
            "session_active={} runtime_status={}",
            bool_text(baseline.desired_running), bool_text(baseline.session_active),
            runtime_state::message_text(baseline.runtime_status)));
    }
    if (!baseline.active_node_id) return fail("active node not found for diagnostic temporary connection");
    if (!current_node) return fail("frozen active node context is unavailable");
    // This reads the baseline's id, so the check for a missing id has to come first.
    if (current_node->id != *baseline.active_node_id) return fail("frozen active node context mismatch");
    if (auto endpoint = vless::parse_node_endpoint(*current_node); !endpoint) return std::move(endpoint).failure();

    const ProxyType staged = staged_connection_type();
    // Passing the baseline's revision ties the write to the state the run examined.
    auto written = runtime_state_store::rewrite_runtime_intent(
        baseline.intent_revision,
        [staged](runtime_state::RuntimeIntentV2& intent) {
            intent.desired_running = true;
            intent.proxy_type = staged;
        },
        clock, sleeper);
    if (!written) return std::move(written).failure();
    return written->revision;
}

bool is_diagnostic_intent_with_newer_settings(const PersistedRuntimeState& state, const DiagnosticBaseline& baseline) {
    return is_staged_connection(state, baseline) && state.settings_revision > baseline.settings_revision;
}

// Suppose the owned revision is 8 and the baseline's settings revision is 2. Revision 9 with
// settings 3 and the same connection is Owned, while revision 9 with settings still 2 is
// ConcurrentChange. Revision 8 with another node is Mismatch.
IntentOwnership classify_diagnostic_intent_ownership(const PersistedRuntimeState& state,
                                                     const DiagnosticBaseline& baseline, std::uint64_t owned_revision) {
    if (state.intent_revision != owned_revision) {
        return is_diagnostic_intent_with_newer_settings(state, baseline) ? IntentOwnership::Owned
                                                                         : IntentOwnership::ConcurrentChange;
    }
    if (is_staged_connection(state, baseline) && state.settings_revision == baseline.settings_revision) {
        return IntentOwnership::Owned;
    }
    // Reached at the owned revision when the connection differs or the settings revision is not
    // the baseline's. A settings revision below the baseline's ends as Mismatch.
    return is_diagnostic_intent_with_newer_settings(state, baseline) ? IntentOwnership::Owned
                                                                     : IntentOwnership::Mismatch;
}

}  // namespace pyrrox::one_click
