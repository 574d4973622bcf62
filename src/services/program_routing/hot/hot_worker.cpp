#include "services/program_routing/hot/hot_worker.h"

#include <utility>

#include "platform/dpapi.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/hot/content_step.h"
#include "services/program_routing/hot/control_api.h"
#include "services/program_routing/hot/hot_observations.h"
#include "services/program_routing/hot/mode_switch.h"
#include "services/program_routing/hot/rebuild_freeze.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "services/program_routing/hot/rebuild_selection.h"
#include "services/program_routing/source/slot.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "services/program_routing/observer/observer_start.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/base64.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/utf16.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using ErrorText = std::optional<std::string>;

// Clears the running flag however the worker ends, so that the host's next
// loop turn can start a new worker.
class RunningFlagReset {
public:
    explicit RunningFlagReset(std::atomic<bool>* flag) : flag_(flag) {}
    RunningFlagReset(const RunningFlagReset&) = delete;
    RunningFlagReset& operator=(const RunningFlagReset&) = delete;
    ~RunningFlagReset() {
        if (flag_) flag_->store(false);
    }

private:
    std::atomic<bool>* flag_;
};

ErrorText error_of(const Result<void>& result) {
    if (result) return std::nullopt;
    return result.error();
}

bool wants_tun(const PersistedRuntimeState& state) {
    return state.desired_running && state.proxy_type == runtime_state::ProxyType::Tun;
}

// The connection the journal belongs to is the one in force; while it is
// being changed, the host finishes or ends it.
bool serves_journal(const PersistedRuntimeState& state, const Journal& journal) {
    return wants_tun(state) && state.session_active && state.intent_revision == journal.context_revision &&
           state.applied_intent_revision == journal.context_revision;
}

// The refusals of the kernel's guards, which a connection changed since the
// pass began gives as well.
bool guard_refusal(const ErrorText& error) {
    return error && (*error == code::owner_observation_limited.reason() || *error == code::core_observation_limited.reason());
}

// The accepted content is in force: applied as a whole, nothing waiting or
// being published, and the blocked rule set revalidated by the kernel.
bool content_ready(const Journal& journal) {
    return journal.applied && journal.applied->target == journal.accepted && !journal.queued && !journal.active &&
           journal.blocked.acknowledged;
}

RoutingObservation content_pending_observation(const Journal& journal) {
    RoutingObservation o = build_hot_observation(journal, "mode-wait", "content-pending", false, std::nullopt);
    if (journal.active) o.content_stage = observation_count(journal.active->phase);
    o.content_ready = false;
    return o;
}

class HotWorker {
public:
    HotWorker(const HotWorkerOps& ops, http::Client& client) : ops_(ops), client_(client) {}

    // Runs passes until one finds that no "tun" connection is wanted.
    void run() {
        for (;;) {
            const PassEnd end = pass();
            if (end.worker_ends) return;
            finish_pass(end.error);
        }
    }

private:
    struct PassEnd {
        ErrorText error;
        bool worker_ends = false;
    };

    PassEnd pass() {
        if (ops_.pass_owner_proof) ops_.pass_owner_proof->forget();
        // 1. The runtime still wants a "tun" connection, or the worker ends.
        // The rule-source server stays: the kernel it serves runs until the
        // host stops it and fetches its rule sets every second meanwhile; the
        // kernel's stop lets the server go.
        auto state = ops_.load_runtime_state();
        if (!state) return {state.error()};
        if (!wants_tun(*state)) return {std::nullopt, true};
        // 2. The journal of this kernel start, if there is one yet.
        auto dir = ops_.resolve_program_routing_dir();
        if (!dir) return {dir.error()};
        auto loaded = ops_.load_journal(*dir);
        if (!loaded) return {loaded.error()};
        if (!*loaded) return {};
        const Journal& journal = **loaded;
        // 3.
        if (!serves_journal(*state, journal)) return {};
        // 4.
        if (auto current = ops_.check_core_still_current(journal); !current) return {current.error()};
        // 5. The acceptance; its failure only ranks below the others.
        const ErrorText acceptance_error = error_of(ops_.sync_journal_with_acceptance(*dir, journal));
        // 6. and 7.
        const ErrorText source_error = keep_rule_source(*dir, journal);
        if (auto recorded = ops_.update_journal(*dir, journal, [&](Journal& stored) { stored.source_error = source_error; });
            !recorded) {
            ops_.observe_hot_error(recorded.error());
        }
        // 8.
        ErrorText mode_error;
        if (mode_pass_due(mark_, journal, ops_.clock->steady_now())) {
            mode_error = mode_pass(*dir, journal);
            // A guard that refused because a setting was committed meanwhile
            // found no fault of the mode: the host carries the rules to the
            // new revision and the next pass looks again. Told as the mode's
            // error it showed the rules failing for a moment on every tick.
            if (guard_refusal(mode_error)) {
                auto now = ops_.load_runtime_state();
                if (now && !serves_journal(*now, journal)) return {};
            }
            if (mode_error) {
                if (auto written = ops_.update_journal(*dir, journal, [&](Journal& stored) { stored.mode_error = mode_error; });
                    !written) {
                    return {written.error()};
                }
            }
        }
        // 9. and 10. Content only while the server runs: the kernel fetches it there.
        if (!source_error) {
            if (auto current = ops_.check_core_still_current(journal); !current) return {current.error()};
            if (auto frozen = ops_.freeze_rule_rebuild(client_, *dir, journal); !frozen) {
                ops_.observe_hot_error(frozen.error());
            }
            if (auto published = ops_.publish_content_step(*dir, journal); !published) {
                if (auto recorded = ops_.record_journal_content_error(*dir, journal, published.error()); !recorded) {
                    ops_.observe_hot_error(recorded.error());
                }
                return {published.error()};
            }
        }
        // 11.
        rebuild_step(*dir, journal);
        // 12. The early failures returned above rank first.
        if (source_error) return {source_error};
        if (mode_error) return {mode_error};
        return {acceptance_error};
    }

    void finish_pass(const ErrorText& error) {
        if (error) {
            if (error != last_reported_) ops_.observe_hot_error(*error);
            last_reported_ = error;
            ops_.sleeper->sleep_for(kFailedPassPause);
        } else {
            last_reported_.reset();
            ops_.sleeper->sleep_for(kQuietPassPause);
        }
    }

    // The server of the journal's instance runs after this, or the error
    // tells why not. The slot is checked and replaced under one lock, and no
    // store lock is taken while it is held.
    ErrorText keep_rule_source(const Path& dir, const Journal& journal) {
        auto slot = program_rule_source::rule_source_slot().lock();
        if (!slot) return std::string(code::lock_poisoned.reason());
        std::optional<program_rule_source::ServedRuleSource>& served = **slot;
        if (served && served->instance == journal.instance && !served->listener.finished()) return std::nullopt;
        // A listener whose thread has ended may still hold the port it is
        // bound to; joining it lets the socket go before the new bind.
        if (served && served->listener.finished()) program_rule_source::stop_rule_source_listener(served->listener);
        // The journal is a file of the user's roaming folder: only a credential
        // that is canonical base64, opens for this user and machine and is
        // text reaches the listener.
        auto sealed = base64::decode(journal.credential);
        if (!sealed) return std::string(code::source_credential_invalid.reason());
        auto clear = ops_.unprotect_credential(*sealed);
        if (!clear) return clear.error();
        if (!utf16::is_valid_utf8(*clear)) return std::string(code::source_credential_invalid.reason());
        auto socket = ops_.bind_rule_source_socket(journal.port);
        if (!socket) return socket.error();
        auto listener = ops_.spawn_rule_source_listener(std::move(socket).value(), dir, journal.instance,
                                                        std::move(clear).value());
        if (!listener) return listener.error();
        std::optional<program_rule_source::ServedRuleSource> old = std::exchange(
            served, program_rule_source::ServedRuleSource{journal.instance, std::move(listener).value()});
        if (old) program_rule_source::stop_rule_source_listener(old->listener);
        return std::nullopt;
    }

    ErrorText mode_pass(const Path& dir, const Journal& pass_journal) {
        mark_ = ModeCheckMark{pass_journal.instance, pass_journal.mode_revision, ops_.clock->steady_now()};
        auto reloaded = ops_.load_journal(dir);
        if (!reloaded) return reloaded.error();
        if (!*reloaded || (*reloaded)->instance != pass_journal.instance) {
            return std::string(code::context_changed.reason());
        }
        Journal journal = std::move(**reloaded);
        auto control = ops_.load_acceptance_control(dir);
        if (!control) return control.error();
        std::optional<Control> held;
        if (*control && (*control)->anchor_ref == journal.anchor_ref &&
            (*control)->context_revision == journal.context_revision) {
            held = std::move(*control);
            program_routing::apply_control_to_journal(journal, *held);
        }
        // "program_off" never waits for the content.
        if (journal.desired_enabled && !(content_ready(journal) && journal.proxy.acknowledged)) {
            ops_.record_routing_observation(content_pending_observation(journal));
            return std::nullopt;
        }
        return error_of(ops_.switch_kernel_mode(client_, dir, journal, held));
    }

    // Failures are observed and do not end the pass.
    void rebuild_step(const Path& dir, const Journal& pass_journal) {
        auto reloaded = ops_.load_journal(dir);
        if (!reloaded) {
            ops_.observe_hot_error(reloaded.error());
            return;
        }
        if (!*reloaded || (*reloaded)->instance != pass_journal.instance || !(*reloaded)->rebuild) return;
        const program_routing::RuleRebuild& rebuild = *(*reloaded)->rebuild;
        if (rebuild.attempted) return;
        if (rebuild.selected && rebuild.pending.empty() && !rebuild.capture_limited && !rebuild.error) return;
        // Both steps check first that the rebuild is still current.
        Result<void> stepped = rebuild.selected ? ops_.run_rebuild_round_step(client_, dir, pass_journal)
                                                : ops_.run_rebuild_selection_step(dir, pass_journal);
        if (!stepped) ops_.observe_hot_error(stepped.error());
    }

    const HotWorkerOps& ops_;
    http::Client& client_;
    ErrorText last_reported_;
    std::optional<ModeCheckMark> mark_;
};

}  // namespace

std::atomic<bool>& publisher_running() {
    static std::atomic<bool> running{false};
    return running;
}

bool mode_pass_due(const std::optional<ModeCheckMark>& mark, const Journal& journal,
                   std::chrono::steady_clock::time_point now) {
    if (!mark || mark->instance != journal.instance || mark->mode_revision != journal.mode_revision) return true;
    if (now >= mark->began && now - mark->began >= kSettledModeCheckInterval) return true;
    if (journal.confirmed_mode_revision != journal.mode_revision) return true;
    return !journal.cleanup.ids.empty() && !journal.cleanup.attempted;
}

void run_program_rules_hot_worker(const HotWorkerOps& ops) {
    RunningFlagReset reset(ops.running);
    ops.spawn_diagnostic_observer();
    auto client = ops.build_client();
    if (!client || !*client) return;
    HotWorker(ops, **client).run();
}

void run_program_rules_hot_worker() { run_program_rules_hot_worker(system_hot_worker_ops()); }

HotWorkerOps system_hot_worker_ops() {
    HotWorkerOps ops;
    ops.spawn_diagnostic_observer = [] { routing_observer::spawn_diagnostic_observer(); };
    // One owner answer per pass, shared by the pass's mode, freeze and rebuild steps.
    ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
    ControlApiOps api = system_control_api_ops();
    api.pass_owner_proof = ops.pass_owner_proof;
    ops.build_client = [] { return routing_observer::kernel_control_api_client(); };
    ops.load_runtime_state = [] { return runtime_state_store::load_runtime_state(); };
    ops.resolve_program_routing_dir = [] { return program_routing::resolve_program_routing_dir(); };
    ops.load_journal = [](const Path& dir) { return program_routing::load_program_rules_journal(dir); };
    ops.check_core_still_current = [](const Journal& journal) {
        return program_routing::check_core_still_current(journal);
    };
    ops.sync_journal_with_acceptance = [](const Path& dir, const Journal& journal) {
        return program_routing::sync_journal_with_acceptance(dir, journal);
    };
    ops.unprotect_credential = [](std::string_view sealed) { return platform::crypt_unprotect_data(sealed); };
    ops.bind_rule_source_socket = [](std::uint16_t port) { return program_rule_source::bind_rule_source_socket(port); };
    ops.spawn_rule_source_listener = [](platform::TcpListener socket, Path dir, std::string token,
                                        std::string authorization) {
        return program_rule_source::spawn_rule_source_listener(std::move(socket), std::move(dir), std::move(token),
                                                               std::move(authorization));
    };
    ops.update_journal = [](const Path& dir, const Journal& journal, const std::function<void(Journal&)>& change) {
        return program_routing::update_hot_publication_of(dir, journal, change);
    };
    ops.load_acceptance_control = [](const Path& dir) { return program_routing::load_acceptance_control(dir); };
    ops.switch_kernel_mode = [api](http::Client& client, const Path& dir, const Journal& journal,
                                   const std::optional<Control>& held) {
        return switch_kernel_mode(client, dir, journal, held, api);
    };
    ops.freeze_rule_rebuild = [api](http::Client& client, const Path& dir, const Journal& journal) {
        return freeze_rule_rebuild(client, journal.instance, dir, api);
    };
    ops.publish_content_step = [](const Path& dir, const Journal& journal) {
        return publish_content_step(dir, journal);
    };
    ops.record_journal_content_error = [](const Path& dir, const Journal& journal, std::string_view error) {
        return program_routing::record_journal_content_error(dir, journal, error);
    };
    ops.run_rebuild_selection_step = [](const Path& dir, const Journal& journal) {
        return run_rebuild_selection_step(dir, journal);
    };
    ops.run_rebuild_round_step = [api](http::Client& client, const Path& dir, const Journal& journal) {
        return run_rebuild_round_step(client, dir, journal, api);
    };
    ops.observe_hot_error = [](std::string_view error) { program_routing::observe_hot_error(error); };
    ops.record_routing_observation = [](RoutingObservation observation) {
        program_routing::record_routing_observation(std::move(observation));
    };
    return ops;
}

}  // namespace pyrrox::program_routing_hot
