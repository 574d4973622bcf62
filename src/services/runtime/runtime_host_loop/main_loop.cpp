#include "services/runtime/runtime_host_loop/main_loop.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "services/recovery/recovery_records/final_proof.h"
#include "services/runtime/runtime_host_loop/decision.h"
#include "services/runtime/runtime_host_loop/refresh_deadline.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/startup_recovery/ledger.h"

namespace pyrrox::runtime_host_loop {

using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kIdlePassesBeforeExit = 9;
constexpr std::uint8_t kParentInspectionFailuresTolerated = 2;
constexpr auto kPassWait = 1s;
constexpr std::chrono::milliseconds kGateWaits[] = {0ms, 250ms, 750ms};

// A newer intent took over while an operation ran: a cancellation, not a failure.
bool is_intent_changed(const Error& error) {
    return error.message == runtime_publication::kRuntimeIntentChanged ||
           runtime_state_store::is_intent_revision_stale(error);
}

template <class T>
T add_saturating(T value) {
    return value == std::numeric_limits<T>::max() ? value : static_cast<T>(value + 1);
}

json::Value value_or_null(const Result<json::Value>& value) { return value ? *value : json::Value(nullptr); }

std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += recovery_records::debug_quoted(texts[i]);
    }
    return out + "]";
}

// How the loop ends: through the exit path, or at once with a result.
struct LoopEnd {
    bool exit_path = false;
    bool parent_gone = false;
    Result<void> result = success();

    static LoopEnd exit(bool parent_gone) { return LoopEnd{true, parent_gone, success()}; }
    static LoopEnd with(Result<void> result) { return LoopEnd{false, false, std::move(result)}; }
};

class MainLoop {
public:
    MainLoop(KernelProcessState& kernel, const platform::Path& resource_dir, const std::optional<ParentIdentity>& parent,
             std::uint64_t& expected, const RuntimeHostLoopOps& ops)
        : kernel_(kernel), resource_dir_(resource_dir), parent_(parent), expected_(expected), ops_(ops) {}

    Result<void> run() {
        if (auto gate = pass_gate(); !gate) return gate;
        for (;;) {
            std::optional<LoopEnd> end = run_pass();
            if (end && !end->exit_path) return end->result;
            if (end) {
                if (auto left = exit_path(end->parent_gone)) return *left;
            }
            loop_.passes_completed = true;
        }
    }

private:
    void wait_pass() { (void)ops_.sleeper->sleep_for(kPassWait); }

    // Startup recovery must allow automatic recovery before the loop touches the network.
    Result<void> pass_gate() {
        std::optional<recovery_records::StartupRecoveryReport> report;
        for (auto wait : kGateWaits) {
            if (wait > 0ms) (void)ops_.sleeper->sleep_for(wait);
            auto entered = ops_.enter_startup_recovery(kernel_, resource_dir_);
            if (!entered) return entered.failure();
            report = std::move(entered).value();
            if (report->allow_auto_recovery) break;
        }
        if (!report->allow_auto_recovery) {
            return fail(fmt::format("startup network baseline is not confirmed status={} errors={}",
                                    startup_recovery::status_message_name(report->status),
                                    debug_list(report->errors)));
        }
        auto current = ops_.load_startup_recovery_report();
        if (!current) return current.failure();
        if (!current->allow_auto_recovery) return fail("startup network baseline gate was lost before runtime loop");
        if (parent_) {
            // The GUI runs this same executable: its image is the parent's expected one.
            auto own = ops_.own_executable_path();
            if (!own) return own.failure();
            own_image_ = runtime_host_presence::normalize_path_for_compare(*own);
        }
        return success();
    }

    std::optional<LoopEnd> run_pass() {
        if (!after_steady_pass_) loop_.idle_passes = add_saturating(loop_.idle_passes);
        after_steady_pass_ = false;

        if (own_image_ && parent_gone()) return LoopEnd::exit(true);

        auto loaded = ops_.load_runtime_state();
        if (!loaded) return LoopEnd::with(loaded.failure());
        PersistedRuntimeState state = std::move(loaded).value();
        expected_ = state.intent_revision;
        start_publisher_if_wanted(state);
        if (!state.desired_running || !state.active_node_id) return stop_branch(state);

        auto status = ops_.read_kernel_process_state(kernel_);
        if (!status) return LoopEnd::with(status.failure());
        const bool confirmed = ops_.supervise_listeners(
            kernel_, loop_.listener_failures,
            runtime_supervision::ListenerSupervisionInput{loop_.connected, loop_.applied_intent_revision}, state,
            *status);

        std::optional<std::vector<std::string>> wanted_domains;
        std::optional<std::string> wanted_node;
        if (loop_.connected && state.intent_revision != loop_.applied_intent_revision) {
            if (ops_.wanted_control_plane_domains) wanted_domains = ops_.wanted_control_plane_domains();
            if (wanted_domains && ops_.wanted_node_content) wanted_node = ops_.wanted_node_content(state);
            // What is wanted is read from the files as they are now: a
            // revision written since this pass loaded its state can leave it
            // untold (the node's read refuses a stale revision), and this
            // state is not the one to act on. The next pass reads it.
            if (ops_.wanted_control_plane_domains && ops_.wanted_node_content && (!wanted_domains || !wanted_node) &&
                revision_moved_since(state)) {
                return std::nullopt;
            }
        }
        PassDecision decision =
            decide_runtime_host_pass(loop_, state, status->health, confirmed, wanted_domains, wanted_node);
        switch (decision.action) {
            case PassAction::Start: return start(state, *status, decision);
            case PassAction::TakeIntent:
                if (carry_program_rules(state)) return take_intent(state);
                // Rules the running kernel could not keep under the new
                // revision: the connection is rebuilt under it, as any change is.
                return start(state, *status, decide_runtime_host_pass(loop_, state, status->health, confirmed));
            case PassAction::LegacyStabilizingRecovery: return recover_legacy_stabilizing(state);
            case PassAction::Steady: return steady_pass(state);
        }
        return std::nullopt;
    }

    bool revision_moved_since(const PersistedRuntimeState& state) {
        auto now = ops_.load_runtime_state();
        return now && now->intent_revision != state.intent_revision;
    }

    // Same process, same creation time, same executable; an uninspectable
    // parent is tolerated twice in a row.
    bool parent_gone() {
        auto identity = ops_.read_running_process_identity(parent_->pid);
        if (!identity) {
            loop_.parent_unverifiable_count = add_saturating(loop_.parent_unverifiable_count);
            return loop_.parent_unverifiable_count > kParentInspectionFailuresTolerated;
        }
        const auto& running = *identity;
        if (!running || running->creation_time != parent_->creation_time ||
            runtime_host_presence::normalize_path_for_compare(running->image_path) != *own_image_) {
            return true;
        }
        loop_.parent_unverifiable_count = 0;
        return false;
    }

    // One publisher per process, for a wanted TUN runtime; a thread that could
    // not be started is tried again in a later pass.
    void start_publisher_if_wanted(const PersistedRuntimeState& state) {
        if (!state.desired_running || state.proxy_type != ProxyType::Tun || !ops_.publisher_started) return;
        bool clear = false;
        if (!ops_.publisher_started->compare_exchange_strong(clear, true)) return;
        if (ops_.start_program_rule_publisher()) return;
        ops_.publisher_started->store(false);
        program_routing::RoutingObservation observation;
        observation.phase = "hot-error";
        observation.code = "worker-start-limited";
        ops_.record_routing_observation(std::move(observation));
    }

    std::optional<LoopEnd> stop_branch(PersistedRuntimeState& state) {
        loop_.real_change_candidate.clear();
        loop_.listener_failures.clear_for_stop_branch();

        auto filters = ops_.probe_wfp_policy_residue();
        if (!filters) return LoopEnd::with(filters.failure());
        if (!runtime_stop_reasons(state, *filters).empty()) {
            auto stopped = ops_.ensure_runtime_stopped(kernel_, state);
            if (!stopped) {
                // A newer intent: the next pass at once, without the idle check.
                if (is_intent_changed(stopped.failure())) return std::nullopt;
                return LoopEnd::with(stopped.failure());
            }
        }
        if (loop_.idle_passes > kIdlePassesBeforeExit) return LoopEnd::exit(false);
        loop_.started = false;
        wait_pass();
        return std::nullopt;
    }

    void record_background_recovery(RuntimeAttemptStart kind, const PersistedRuntimeState& state,
                                    const kernel_process::KernelProcessStatus& status) {
        const bool process_exit = kind == RuntimeAttemptStart::KernelProcessRecovery;
        const auto& tracker = loop_.listener_failures;
        auto since_first = tracker.failure_duration_ms(ops_.clock->steady_now());
        json::Value duration = since_first ? json::Value(*since_first) : json::Value(nullptr);
        json::Value details = {
            {"startCause", process_exit ? "process-exit-recovery" : "port-health-recovery"},
            {"uiTransitionSurfaced", true},
            {"failureCount", tracker.failure_count},
            {"failureDurationMs", duration},
            {"lastSuccessfulObservationAt", json::or_null(tracker.last_successful_observation)},
            {"health", value_or_null(status.health.to_value())},
            {"observation", value_or_null(status.observation.to_value())},
            {"operationId", json::or_null(state.runtime_attempt_trace.operation_id)},
            {"attemptId", json::or_null(state.runtime_attempt_trace.attempt_id)},
        };
        ops_.record_runtime_attempt(
            "runtime-health-recovery", "running",
            process_exit ? "background Kernel process recovery" : "background local proxy listener recovery",
            std::move(details));
    }

    // The runtime of this state is now the current one, its kernel built from
    // `node_content` of the active node.
    void adopt(const PersistedRuntimeState& state, std::string_view refresh_context,
               std::optional<std::string> node_content) {
        loop_.connected = true;
        loop_.started = true;
        loop_.applied_intent_revision = state.intent_revision;
        loop_.applied_node = state.active_node_id;
        loop_.applied_connection =
            connection_asked_for(state, state.routing_rule_state.control_plane_direct_domains, std::move(node_content));
        loop_.next_refresh = next_metadata_refresh_deadline(state, refresh_context, *ops_.clock);
    }

    // A TUN kernel's program rules belong to the revision its connection
    // serves; the revision it is taken for becomes theirs, or the publisher,
    // the page's status and the commands would leave them as an earlier
    // connection's until the next reconnect.
    bool carry_program_rules(const PersistedRuntimeState& state) {
        if (state.proxy_type != ProxyType::Tun || !ops_.carry_program_rules_context) return true;
        return static_cast<bool>(ops_.carry_program_rules_context(loop_.applied_intent_revision, state.intent_revision));
    }

    // A new revision asking for the connection that runs: published as
    // applied, the kernel and the refresh schedule left as they are.
    std::optional<LoopEnd> take_intent(PersistedRuntimeState& state) {
        loop_.idle_passes = 0;
        auto written = ops_.write_runtime_state_checked(state);
        if (!written) {
            if (!is_intent_changed(written.failure())) return LoopEnd::with(written.failure());
            return std::nullopt;  // a newer intent still: the next pass at once
        }
        loop_.applied_intent_revision = state.intent_revision;
        wait_pass();
        return std::nullopt;
    }

    std::optional<LoopEnd> start(PersistedRuntimeState& state, const kernel_process::KernelProcessStatus& status,
                                 const PassDecision& decision) {
        loop_.idle_passes = 0;
        auto begun = ops_.begin_runtime_attempt(state, decision.kind);
        if (!begun) {
            if (!is_intent_changed(begun.failure())) return LoopEnd::with(begun.failure());
            loop_.connected = false;
            return std::nullopt;
        }
        if (decision.kind == RuntimeAttemptStart::KernelProcessRecovery ||
            decision.kind == RuntimeAttemptStart::ListenerRecovery) {
            record_background_recovery(decision.kind, state, status);
        }
        auto connected = ops_.run_runtime_connect(kernel_, state, resource_dir_, decision.kind,
                                                  decision.transient_cleanup);
        if (connected) {
            // What the start used, not the sealed node as it is now: a node
            // list refresh landing during the connect is a change still to meet.
            adopt(state, "runtime-start", std::move(connected).value());
            loop_.real_change_candidate.clear();
            loop_.listener_failures.clear_after_start();
        } else if (is_intent_changed(connected.failure())) {
            loop_.connected = false;
        } else {
            return fail_after_cleanup(state, connected.failure());
        }
        wait_pass();
        return std::nullopt;
    }

    std::optional<LoopEnd> fail_after_cleanup(PersistedRuntimeState& state, const Error& error) {
        auto cleaned = ops_.cleanup_runtime_after_error(kernel_, state, error.message);
        return LoopEnd::with(fail(ops_.merge_cleanup_failure(error.message, cleaned)));
    }

    // A state an earlier build left stabilizing with its session up becomes
    // connected without a new attempt.
    std::optional<LoopEnd> recover_legacy_stabilizing(PersistedRuntimeState& state) {
        loop_.idle_passes = 0;
        ops_.mark_runtime_connected(state, state.enforcement_state.ipv6_route_applied,
                                    state.enforcement_state.ipv6_route_failure_reason,
                                    "recovered legacy stabilizing state after transport readiness");
        auto written = ops_.write_runtime_state_checked(state);
        if (!written) {
            if (!is_intent_changed(written.failure())) return LoopEnd::with(written.failure());
            loop_.connected = false;
            return std::nullopt;
        }
        // Started by an earlier build: the sealed node is the best account of it.
        adopt(state, "legacy-stabilizing-recovery",
              ops_.wanted_node_content ? ops_.wanted_node_content(state) : std::nullopt);
        wait_pass();
        return std::nullopt;
    }

    std::optional<LoopEnd> steady_pass(PersistedRuntimeState& state) {
        loop_.idle_passes = 1;
        after_steady_pass_ = true;
        auto handled = ops_.handle_network_changes(loop_.real_change_candidate, state);
        if (!handled) return LoopEnd::with(handled.failure());
        loop_.connected = handled->connected;
        using Next = runtime_supervision::SteadyPassNext;
        if (handled->next == Next::EndPass) return std::nullopt;
        if (handled->next == Next::EndPassAfterWait) {
            wait_pass();
            return std::nullopt;
        }
        if (loop_.next_refresh && ops_.clock->steady_now() >= *loop_.next_refresh) {
            Result<void> refreshed = success();
            if (state.proxy_type == ProxyType::Tun && !state.session_baseline) {
                refreshed = fail("base snapshot missing during refresh");
            } else {
                refreshed = ops_.refresh_runtime(state, state.session_baseline, resource_dir_);
            }
            if (!refreshed && !is_intent_changed(refreshed.failure())) {
                return fail_after_cleanup(state, refreshed.failure());
            }
            loop_.connected = refreshed.ok();
            loop_.next_refresh = next_metadata_refresh_deadline(state, "periodic-refresh", *ops_.clock);
        }
        wait_pass();
        return std::nullopt;
    }

    // The last thing the loop does: the state reloaded, the GUI's intent
    // withdrawn when the GUI is gone, the runtime stopped. An idle host whose
    // GUI staged a newer intent since the last pass (answered by this live
    // host) goes back to its passes instead: stopping here would publish that
    // intent as applied, a connect as stopped. Nothing: the passes go on.
    std::optional<Result<void>> exit_path(bool parent_gone) {
        const std::optional<std::uint64_t> last_seen =
            loop_.passes_completed ? std::optional<std::uint64_t>(expected_) : std::nullopt;
        auto loaded = ops_.load_runtime_state();
        if (!loaded) return Result<void>(loaded.failure());
        PersistedRuntimeState state = std::move(loaded).value();
        if (!parent_gone && last_seen && state.intent_revision != *last_seen) return std::nullopt;
        expected_ = state.intent_revision;

        std::optional<Error> revoke_error;
        if (parent_gone) {
            auto handled = ops_.handle_runtime_host_parent_exit(state, last_seen);
            if (handled) {
                state = std::move(handled).value();
                expected_ = state.intent_revision;
            } else {
                revoke_error = handled.failure();
            }
        }
        auto stopped = ops_.ensure_runtime_stopped(kernel_, state);
        const bool stop_done = stopped || is_intent_changed(stopped.failure());
        if (!revoke_error) return stop_done ? success() : stopped;
        if (stop_done) return Result<void>(fail("parent exit intent revoke failed: " + revoke_error->message));
        return Result<void>(
            fail(fmt::format("parent exit intent revoke failed: {}; {}", revoke_error->message, stopped.error())));
    }

    KernelProcessState& kernel_;
    const platform::Path& resource_dir_;
    const std::optional<ParentIdentity>& parent_;
    std::uint64_t& expected_;
    const RuntimeHostLoopOps& ops_;
    RuntimeHostLoopState loop_;
    // Set while parent supervision is active: the normalised image of this executable.
    std::optional<std::string> own_image_;
    bool after_steady_pass_ = false;
};

}  // namespace

std::vector<std::string_view> runtime_stop_reasons(const PersistedRuntimeState& state,
                                                   const kill_switch_cleanup::WfpPolicyPresence& filters) {
    std::vector<std::string_view> reasons;
    auto add_if = [&](bool holds, std::string_view reason) {
        if (holds) reasons.push_back(reason);
    };
    add_if(state.runtime_status != RuntimeStatus::Off, "runtime_status_not_off");
    add_if(state.applied_intent_revision != state.intent_revision, "intent_unacknowledged");
    add_if(state.session_active, "session_active");
    add_if(state.started_at.has_value(), "started_at_present");
    add_if(state.connection_started_at.has_value(), "connection_started_at_present");
    add_if(state.base_network.has_value(), "base_network_present");
    add_if(state.session_baseline.has_value(), "session_baseline_present");
    add_if(state.enforcement_state.routes_applied, "routes_applied");
    add_if(state.enforcement_state.wfp_enabled, "wfp_enabled");
    add_if(filters.enabled || filters.provider_present || filters.sublayer_present || filters.has_ipv4_block ||
               filters.has_ipv6_block || filters.filter_count > 0 || filters.managed_filter_count > 0 ||
               filters.referenced_filter_count > 0 || filters.unknown_reference_count > 0,
           "wfp_observed");
    return reasons;
}

Result<void> runtime_host_main_loop(KernelProcessState& kernel, const platform::Path& resource_dir,
                                    const std::optional<ParentIdentity>& parent,
                                    std::uint64_t& expected_intent_revision, const RuntimeHostLoopOps& ops) {
    return MainLoop(kernel, resource_dir, parent, expected_intent_revision, ops).run();
}

}  // namespace pyrrox::runtime_host_loop
