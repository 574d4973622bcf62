#include "services/control/elevated_recovery/intent_consent_mode.h"

#include "services/common/network_recovery/process_mode_args.h"
#include "services/runtime/elevated_launch/elevated_launch.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/state_paths.h"

namespace pyrrox::elevated_recovery {
namespace {

constexpr std::string_view kParentSwitch = "--runtime-host-parent=";

std::optional<std::string_view> value_of(std::string_view argument, std::string_view key) {
    if (!argument.starts_with(key)) return std::nullopt;
    return argument.substr(key.size());
}

}  // namespace

bool asks_intent_consent(const std::vector<std::string>& args) {
    for (const auto& argument : args) {
        if (std::string_view(argument).starts_with(runtime_state_store::kIntentConsentSwitch)) return true;
    }
    return false;
}

namespace {

Result<void> run_consent(const std::vector<std::string>& args) {
    if (args.size() != 3) return fail("runtime intent consent takes its digest and its parent only");
    auto digest = value_of(args[1], runtime_state_store::kIntentConsentSwitch);
    auto parent_text = value_of(args[2], kParentSwitch);
    if (!digest || !parent_text) return fail("runtime intent consent takes its digest and its parent only");
    if (!runtime_state_store::is_intent_digest(*digest)) return fail("runtime intent consent names no SHA-256");
    auto parent = network_recovery::parse_parent_identity(*parent_text);
    if (!parent) return parent.failure();
    // Only a live window of this program asks for a consent.
    if (auto proven = check_recovery_parent_identity(*parent); !proven) return proven.failure();
    auto paths = runtime_state_store::runtime_state_paths(false);
    if (!paths) return paths.failure();
    auto adopted = runtime_state_store::adopt_consented_intent(*paths, *digest);
    if (!adopted) return adopted.failure();
    // The change's host, when none runs (a connect, or the hand-over of a
    // clean-up after a host that ended), starts here with no second prompt:
    // the window's launch then finds it.
    return runtime_host::start_runtime_host_for(*parent, runtime_host::runtime_host_launch_ops());
}

}  // namespace

Result<void> run_intent_consent_mode(const std::vector<std::string>& args) {
    auto outcome = run_consent(args);
    // Started through the prompt, the child has no console: what it refused
    // is kept where support reads the runtime's attempts.
    if (!outcome) (void)runtime_state_store::record_runtime_event("runtime-intent-consent", "error", outcome.error());
    return outcome;
}

}  // namespace pyrrox::elevated_recovery
