#include <algorithm>
#include <optional>

#include "foundation/clock.h"
#include "foundation/timestamp.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "vocabulary/text.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_publication::kRuntimeIntentChanged;

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

// The disconnect already named the filter problem; a failing retry does not repeat it.
bool filter_error_recorded(const std::vector<std::string>& recorded) {
    return std::any_of(recorded.begin(), recorded.end(), [](const std::string& text) {
        std::string lower = text::ascii_lower(text);
        return lower.find("wfp-clear:") != std::string::npos || lower.find("wfp-readback:") != std::string::npos;
    });
}

}  // namespace

Result<void> run_runtime_host_final_cleanup(kernel_process::KernelProcessState& kernel, const HostCleanupOps& ops,
                                            std::uint64_t expected_intent_revision) {
    std::vector<std::string> recorded;
    bool stop_kernel = true;
    if (auto state = ops.load_state()) {
        // A newer intent is the next run's to apply (a connect must not be
        // published as stopped): only the machine is cleaned here.
        if (state->intent_revision == expected_intent_revision) {
            auto stopped = ops.ensure_runtime_stopped(kernel, *state);
            if (stopped || stopped.error() == kRuntimeIntentChanged) {
                stop_kernel = false;
            } else {
                recorded.push_back("runtime state cleanup failed: " + stopped.error());
            }
        }
    } else {
        recorded.push_back("runtime state load failed: " + state.error());
    }
    // A kernel still to be stopped gets the user's proxy given back first
    // (its stop gives its routes back first too), so nothing points at it once
    // stopped; the failure is listed last all the same. After a completed
    // stop the proxy's clearing is only a retry.
    std::optional<Result<void>> proxy_first;
    if (stop_kernel) {
        proxy_first = ops.clear_managed_system_proxy();
        if (auto stopped = ops.stop_kernel_process(kernel); !stopped) {
            recorded.push_back("sing-box cleanup failed: " + stopped.error());
        }
    }
    if (auto cleared = ops.clear_kill_switch(); !cleared) {
        recorded.push_back(filter_error_recorded(recorded)
                               ? "WFP cleanup: retry failed; root WFP error already recorded"
                               : "WFP cleanup: " + cleared.error());
    }
    const Result<void> proxy = proxy_first ? *proxy_first : ops.clear_managed_system_proxy();
    if (!proxy) recorded.push_back("system proxy cleanup failed: " + proxy.error());
    if (recorded.empty()) return success();
    return fail(joined(recorded));
}

Error publish_runtime_host_fatal_snapshot(Error error, std::uint64_t expected_intent_revision,
                                          const HostCleanupOps& ops) {
    auto state = ops.load_state();
    if (!state) return fail(error.message + "; failed to publish runtime host fatal snapshot: " + state.error());
    // A newer intent was staged after the host last looked: its state is not ours to mark.
    if (state->intent_revision != expected_intent_revision) return error;
    state->failure_reason = error.message;
    state->enforcement_state.failure_reason = error.message;
    state->enforcement_state.last_updated_at = timestamp::format_rfc3339_utc(system_clock().wall_now());
    runtime_publication::publish_runtime_snapshot(*state, runtime_state::RuntimeStatus::Error, false,
                                                  "runtime host fatal: " + error.message);
    auto written = ops.write_state_checked(*state);
    if (!written && written.error() != kRuntimeIntentChanged) {
        return fail(error.message + "; failed to publish runtime host fatal snapshot: " + written.error());
    }
    return error;
}

}  // namespace pyrrox::runtime_host
