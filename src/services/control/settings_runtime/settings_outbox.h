// Settings into the runtime. settings.json is the source of truth; the runtime
// intent keeps a copy of the connection type, the proxy mode and the settings
// revision they came from. After every settings save, and on every settings
// read, the commit brings the intent up to date (freezing the saved program
// rules when the type turns to "tun") and, when the user wants to be
// connected, wakes the runtime: a detached thread makes sure the elevated
// runtime host runs, so that it applies the new intent.
//
// Nothing here fails towards its caller: a commit or a wake that fails is
// recorded as the manual-diagnostics event "settings.runtime_outbox.pending"
// and is tried again by the next commit or settings read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/intent_snapshot.h"
#include "runtime_state/program_policy.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/common/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::settings_runtime {

using operation_gate::OperationGateGuard;
using runtime_state::ProgramPolicyTarget;
using runtime_state::RuntimeIntentV2;
using settings::SettingsSnapshot;

inline constexpr std::string_view kWakeThreadName = "pyrrox-settings-runtime-wake";
inline constexpr std::string_view kOutboxPendingEvent = "settings.runtime_outbox.pending";
inline constexpr std::string_view kWakePendingMessage = "Committed settings runtime wake is pending retry";
inline constexpr std::string_view kSideEffectPendingMessage = "Committed settings runtime side effect is pending retry";
inline constexpr std::string_view kStageRuntimeIntent = "runtime_intent";
inline constexpr std::string_view kStageWakeGate = "runtime_wake_diagnostics_gate";
inline constexpr std::string_view kStageWakeSpawn = "runtime_wake_spawn";
inline constexpr std::string_view kStageWake = "runtime_wake";
inline constexpr std::string_view kWakePanicked = "runtime host wake panicked";

// The process's one outbox, shared by the committing threads and the wake
// thread. Never persisted: after a restart the first settings read commits
// and wakes again.
struct SettingsRuntimeOutbox {
    std::mutex mutex;
    // The highest settings revision a wake succeeded for.
    std::optional<std::uint64_t> confirmed_revision;
    // The highest settings revision committed into an intent that wants to run.
    std::uint64_t pending_revision = 0;
    // A wake thread owns the outbox.
    bool wake_in_flight = false;
};

std::shared_ptr<SettingsRuntimeOutbox> settings_runtime_outbox();

// What the commit and the wake call outside themselves; `real()` gives the
// system's own. Tests replace single members.
struct SettingsRuntimeOps {
    std::function<Result<SettingsSnapshot>()> load_settings;
    std::function<Result<void>()> check_local_startup_ready;
    // The intent read before the locks.
    std::function<Result<RuntimeIntentV2>()> read_intent;
    std::function<Result<ProgramPolicyTarget>()> freeze_program_policy;
    std::function<Result<OperationGateGuard>(std::string_view code)> enter_gate;
    // Starts a detached, named thread running `body`.
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // Makes sure the elevated runtime host of this GUI runs.
    std::function<Result<void>()> ensure_runtime_host;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();

    static SettingsRuntimeOps real();
};

// The pending record: the event "settings.runtime_outbox.pending" with
// `settingsRevision`, `stage` and `error`, handed to manual diagnostics
// without a synchronous write when its queue is full.
void record_settings_outbox_pending(std::uint64_t settings_revision, std::string_view stage, const std::string& error);

// Brings the intent up to the snapshot (at most eight attempts, a stale one
// retried at once), then wakes the runtime when the intent wants to run.
// Skipped without a trace while local start-up is not ready.
void commit_settings_runtime_intent(const SettingsSnapshot& snapshot,
                                    const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                    const SettingsRuntimeOps& ops);
void commit_settings_runtime_intent(const SettingsSnapshot& snapshot);

// The body of the wake thread: it holds `guard` (one gate entry) for its whole
// life, ensures the host for the pending revision and goes on to any revision
// committed meanwhile; a failure is recorded and not repeated for the same
// revision. Whatever way it ends, the outbox is given back and the entry left.
void run_settings_runtime_wake(const std::shared_ptr<SettingsRuntimeOutbox>& outbox, OperationGateGuard guard,
                               const SettingsRuntimeOps& ops);

// The settings as stored (the kill switch always reported off), after
// delivering them into the intent when the diagnostics operation gate lets
// the commit in; the loader's text when they cannot be read. The body of
// the command get_settings.
Result<SettingsSnapshot> read_settings_and_flush_outbox(const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                                        const SettingsRuntimeOps& ops);
Result<SettingsSnapshot> read_settings_and_flush_outbox();

// {"revision", "settings"} of that read; when it fails, revision 0 and the
// default settings in the detected UI language.
json::Value settings_snapshot_value(const std::shared_ptr<SettingsRuntimeOutbox>& outbox,
                                    const SettingsRuntimeOps& ops);
json::Value settings_snapshot_value();

}  // namespace pyrrox::settings_runtime
