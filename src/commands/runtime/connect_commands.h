// Connect, disconnect and toggle: the page connects and disconnects with
// `toggle_runtime` alone; `toggle_proxy`, `connect_tun` and
// `disconnect_runtime` are there as well. A connect writes an intent with
// `desiredRunning` true, a disconnect one with it false, and both make sure
// the elevated runtime host runs, which then applies the intent.
//
// Each command, on its task: the startup gate, then the body on the blocking
// pool. The answer is the hydrated view reduced by `redact_runtime_view`, in
// the form of the "runtime-state-updated" payload; a failure is its text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/intent_staging.h"
#include "commands/shell/app_handle.h"
#include "foundation/json/value.h"
#include "vocabulary/error_code.h"

namespace pyrrox::commands::runtime {

inline constexpr std::string_view kRuntimeGatePrefix = "[runtime-gate] startup resource validation failed: ";
inline constexpr std::string_view kActiveNodeNotFound = "active node not found";

inline constexpr std::string_view kConnectStagedLabel = "kernel.connect_runtime.intent_staged";
inline constexpr std::string_view kConnectAcceptedLabel = "kernel.connect_runtime.accepted";
inline constexpr std::string_view kDisconnectStagedLabel = "kernel.disconnect_runtime.intent_staged";
inline constexpr std::string_view kDisconnectAcceptedLabel = "kernel.disconnect_runtime.accepted";
inline constexpr std::string_view kConnectWithdrawnLabel = "kernel.connect_runtime.withdrawn";

// A press whose host could not be started fails with one of these codes (the
// page words them in the person's language; the launcher's text is in the
// attempt trace, stage "host-launch"): the consent prompt declined, or any
// other failure. A connect's request is withdrawn then and the state is off,
// with this reason.
inline constexpr ErrorCode kHostLaunchDeclined{"runtime_host_launch_declined"};
inline constexpr ErrorCode kHostLaunchFailed{"runtime_host_launch_failed"};
inline constexpr std::string_view kHostLaunchFailedReason = "runtime host could not be started";
// A runtime command refused because a name of the client's own is a link or
// has a second name (the full text goes to the recording, never to the page).
inline constexpr ErrorCode kClientFolderRefused{"client_folder_refused"};

// What a body works with: where its events go, the shared view, the time.
struct RuntimeCommandContext {
    startup_recovery_run::ApplicationEventSink& events;
    runtime_state::SharedState& shared;
    Clock& clock = system_clock();
    Sleeper& sleeper = real_sleeper();
};

// The asynchronous shell of every runtime command: the startup gate, `body`
// on the blocking pool, "{name} background task failed: {reason}" when it
// cannot be joined, the payload text of the view it answers.
using RuntimeCommandBody = std::function<Result<RuntimeView>(RuntimeCommandContext&)>;
Result<std::string> run_runtime_command(AppHandle& app, runtime_state::SharedState& shared, std::string_view name,
                                        RuntimeCommandBody body);

// The argument `programTarget`: an object with the five keys (others
// ignored), or an array of exactly five in their order. Anything else fails
// with the reader's text.
Result<ProgramPolicyTarget> parse_program_policy_target(const json::Value& value);

// The bodies; each answers the redacted view or a failure text. The
// diagnostics operation gate is held from its entry to the body's end.
Result<RuntimeView> connect_runtime_blocking(RuntimeCommandContext& context, runtime_state::ProxyType type,
                                             const std::optional<ProgramPolicyTarget>& target,
                                             const std::optional<std::uint64_t>& expected_revision);
Result<RuntimeView> disconnect_runtime_blocking(RuntimeCommandContext& context);
// Follows the persisted `desiredRunning`: true disconnects (target and
// revision unused), false connects with the connection type of the settings
// the page shows (never the intent file's). A connect takes the settings'
// mode too. A settings.json another program rewrote since the page was given
// it is not used: the press takes what the page shows, and the page is told
// ("settings-changed") to read the file again before a later press uses it.
Result<RuntimeView> toggle_runtime_blocking(RuntimeCommandContext& context,
                                            const std::optional<ProgramPolicyTarget>& target,
                                            const std::optional<std::uint64_t>& expected_revision);

// The asynchronous shells: the startup gate, the body on the blocking pool,
// "{name} background task failed: {reason}" when it cannot be joined, the
// payload text of the view.
Result<std::string> toggle_runtime(AppHandle& app, runtime_state::SharedState& shared,
                                   const std::optional<ProgramPolicyTarget>& target,
                                   const std::optional<std::uint64_t>& expected_revision);
Result<std::string> toggle_proxy(AppHandle& app, runtime_state::SharedState& shared,
                                 const std::optional<ProgramPolicyTarget>& target,
                                 const std::optional<std::uint64_t>& expected_revision);
Result<std::string> connect_tun(AppHandle& app, runtime_state::SharedState& shared,
                                const std::optional<ProgramPolicyTarget>& target,
                                const std::optional<std::uint64_t>& expected_revision);
Result<std::string> disconnect_runtime(AppHandle& app, runtime_state::SharedState& shared);

}  // namespace pyrrox::commands::runtime
