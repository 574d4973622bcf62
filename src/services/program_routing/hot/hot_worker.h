// The program-rule publisher: the worker of the runtime host that makes saved
// program rules take effect on the running kernel without a reconnect. It
// polls in passes, 150 ms apart (750 ms after a failed pass), while the
// runtime wants a running "tun" connection, and ends by itself when it no
// longer does. A pass checks that the runtime and the journal still belong
// together, carries the acceptance control into the journal, keeps the
// rule-source server of the journal's instance alive, settles the kernel mode
// when due, takes the next content step and drives a pending rebuild.
// Everything it knows lives in files and in the process-wide rule-source slot
// and `publisher_running` flag, so a later worker can take over at any point.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/tcp_listener.h"
#include "runtime_state/persisted_state.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/control_api.h"
#include "services/program_routing/source/server.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::Control;
using program_routing::Journal;
using program_routing::Path;
using program_routing::RoutingObservation;
using program_rule_source::RuleSourceListener;
using runtime_state::PersistedRuntimeState;

// The pause after a pass without an error, and after one with an error.
inline constexpr std::chrono::milliseconds kQuietPassPause{150};
inline constexpr std::chrono::milliseconds kFailedPassPause{750};
// How long a settled kernel mode goes unchecked.
inline constexpr std::chrono::seconds kSettledModeCheckInterval{1};

// The process's flag that a publisher thread is alive: the host's loop sets it
// (compare-and-swap) right before it starts the thread; the worker clears it
// on every way out, an exception included.
std::atomic<bool>& publisher_running();

// Every call of the worker outwards, so that a test can script each step;
// `system_hot_worker_ops()` fills it with the machine's.
struct HotWorkerOps {
    std::function<void()> spawn_diagnostic_observer;
    // The owner answer the pass's steps share through their control-API
    // operations; forgotten as each pass begins. None: nothing is kept.
    std::shared_ptr<PassOwnerProof> pass_owner_proof;
    // The control-API client, built once at the start; a failure ends the worker.
    std::function<Result<std::shared_ptr<http::Client>>()> build_client;
    std::function<Result<PersistedRuntimeState>()> load_runtime_state;
    std::function<Result<Path>()> resolve_program_routing_dir;
    std::function<Result<std::optional<Journal>>(const Path&)> load_journal;
    std::function<Result<void>(const Journal&)> check_core_still_current;
    std::function<Result<void>(const Path&, const Journal&)> sync_journal_with_acceptance;
    // The rule-source server: the sealed credential's clear bytes, the socket
    // on the journal's port, the listener thread.
    std::function<Result<std::string>(std::string_view)> unprotect_credential;
    std::function<Result<platform::TcpListener>(std::uint16_t)> bind_rule_source_socket;
    std::function<Result<RuleSourceListener>(platform::TcpListener, Path, std::string, std::string)>
        spawn_rule_source_listener;
    // The locked update of the stored journal the pass journal was read from.
    std::function<Result<void>(const Path&, const Journal&, const std::function<void(Journal&)>&)> update_journal;
    std::function<Result<std::optional<Control>>(const Path&)> load_acceptance_control;
    std::function<Result<void>(http::Client&, const Path&, const Journal&, const std::optional<Control>&)>
        switch_kernel_mode;
    std::function<Result<void>(http::Client&, const Path&, const Journal&)> freeze_rule_rebuild;
    std::function<Result<void>(const Path&, const Journal&)> publish_content_step;
    std::function<Result<void>(const Path&, const Journal&, std::string_view)> record_journal_content_error;
    std::function<Result<void>(const Path&, const Journal&)> run_rebuild_selection_step;
    std::function<Result<void>(http::Client&, const Path&, const Journal&)> run_rebuild_round_step;
    std::function<void(std::string_view)> observe_hot_error;
    std::function<void(RoutingObservation)> record_routing_observation;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::atomic<bool>* running = &publisher_running();
};

HotWorkerOps system_hot_worker_ops();

// The body of the thread "program-rule-publisher", over the machine's operations.
void run_program_rules_hot_worker();

// The same over `ops`. Returns when a pass finds that the runtime no longer
// wants a running "tun" connection (the rule-source slot is emptied first) or
// at once when the client cannot be built; `ops.running` is cleared on every
// way out.
void run_program_rules_hot_worker(const HotWorkerOps& ops);

// What a settled mode needs: the instance and mode revision of the last mode
// pass and the monotonic time it began.
struct ModeCheckMark {
    std::string instance;
    std::uint64_t mode_revision = 0;
    std::chrono::steady_clock::time_point began;
};

// Whether the mode pass is due for `journal` at `now`: always while the mode
// is unsettled or an old-flow clean-up is open, once a second has passed
// since the marked pass when it is settled (a clock that reads earlier than
// the mark counts as within that second).
bool mode_pass_due(const std::optional<ModeCheckMark>& mark, const Journal& journal,
                   std::chrono::steady_clock::time_point now);

}  // namespace pyrrox::program_routing_hot
