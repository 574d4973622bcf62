// The program-routing state the page shows from one record: the saved rules,
// the connection type configured and running, the runtime phase, the status
// of the hot publication, and what follows from them (whether the kernel runs
// the current rules, whether a save waits, whether something failed or
// cannot be observed). It is assembled from the files other parts own and
// writes nothing; the switch and the retry answer with the same record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/program_routing/program_routing_save.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/hot_status.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

using HotPublicationStatus = pyrrox::program_routing::ProgramRulesStatus;
using RuleRebuildProgress = pyrrox::program_routing::RuleRebuildProgress;

struct ProgramRoutingStateView {
    bool supported = true;
    SavedSnapshot snapshot;
    runtime_state::ProxyType configured_proxy_type = runtime_state::ProxyType::Proxy;
    std::optional<runtime_state::ProxyType> actual_proxy_type;
    bool desired_running = false;
    bool session_active = false;
    runtime_state::RuntimeUiPhase runtime_ui_phase = runtime_state::RuntimeUiPhase::Off;
    std::uint64_t intent_revision = 0;
    std::uint64_t applied_intent_revision = 0;
    std::optional<ProgramPolicyTarget> accepted_target;
    std::optional<runtime_state::ProgramPolicyReceipt> receipt;
    bool live = false;
    bool observation_limited = false;
    bool pending = false;
    bool applying = false;
    bool failed = false;
    bool hot_reload_supported = false;
    bool preload_missing = false;
    std::optional<HotPublicationStatus> hot;
    std::optional<std::string> sync_error;

    bool operator==(const ProgramRoutingStateView&) const = default;

    // One compact object: the 20 keys in the order above, `hot` with the
    // status's keys in its own order and `ruleRebuild` left out without a
    // rebuild; every other absent value null.
    std::string serialize() const;
};

// Whether a hot error only limits what can be observed or waits for
// something, rather than being a failure of program routing.
bool is_soft_program_rules_error(std::string_view error);

// The view derived from what was read: the saved snapshot, the configured
// connection type, the runtime state and the hot publication status (its
// failure becomes `syncError`). `journal_exists` is asked only when there is
// no status while a "tun" session is active; its failure is the answer.
Result<ProgramRoutingStateView> derive_program_routing_state(
    SavedSnapshot snapshot, runtime_state::ProxyType configured_proxy_type,
    const runtime_state::PersistedRuntimeState& state, Result<std::optional<HotPublicationStatus>> status,
    const std::function<Result<bool>()>& journal_exists);

// Assembles the view from the saved snapshot (read without locks), the
// application settings, the runtime state and the hot publication status;
// the status's failure is the view's `syncError`, never the answer.
Result<ProgramRoutingStateView> build_program_routing_state(Clock& clock = system_clock(),
                                                            Sleeper& sleeper = real_sleeper());

// The command's body: start-up ready, then the view.
Result<ProgramRoutingStateView> read_program_routing_state(Clock& clock = system_clock(),
                                                           Sleeper& sleeper = real_sleeper());

// How the state, switch and retry commands answer: `body` as one blocking
// job, its failure's text or the view's JSON.
Result<std::string> answer_program_routing_view(AppHandle& app,
                                                std::function<Result<ProgramRoutingStateView>()> body);

// `get_program_routing_state`: one blocking job; the view's JSON.
Result<std::string> get_program_routing_state(AppHandle& app);

}  // namespace pyrrox::commands::program_routing
