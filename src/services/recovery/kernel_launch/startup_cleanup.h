// Bringing the machine back to no kernel of this installation, free local
// proxy ports, the user's own system proxy, no journaled routes and no stale
// TUN configuration: in a fixed order, every failure listed with its step so
// that the caller decides what it means.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/recovery/kernel_launch/owned_stop.h"
#include "services/recovery/kernel_launch/requested_end.h"
#include "services/recovery/kernel_launch/route_clear_retry.h"
#include "services/recovery/kernel_launch/startup_cleanup_step.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/system_route/route_rows.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

inline constexpr std::chrono::milliseconds kCleanupHealthTimeout{300};
inline constexpr std::chrono::seconds kCleanupPortReleaseTimeout{20};

// The message starts with the step's label ("ports-release: ..."), except an
// incomplete route clearing: "route cleanup incomplete: <failures>".
struct StartupCleanupError {
    std::string message;
    StartupCleanupStep step = StartupCleanupStep::HealthObservation;
    bool operator==(const StartupCleanupError&) const = default;
};

// Nothing for an empty list, else the messages joined with "; ".
std::optional<std::string> join_error_list(const std::vector<StartupCleanupError>& errors);
// "<target>: <error>" for each, joined with "; "; empty for none.
std::string join_labelled_errors(const std::vector<system_route::RouteClearFailure>& failures);

// Gives the user's system proxy back from its lease; only the failure counts.
Result<void> clear_managed_system_proxy();

// The clocks and the two machine reads a clean-up depends on; the defaults are
// the real ones.
struct StartupCleanupContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    CoreInventory inventory = kernel_process::list_managed_core_processes;
    RouteClearAttempt clear_routes;  // empty: the route journal's clearing
    // How long the kernel child the state holds is given to end by itself
    // once asked, before the owned stop (0: not asked).
    std::chrono::milliseconds requested_end_wait = kRequestedKernelEndWait;
    // The adapter the installation's last launch named (empty: that of the launch's copy).
    std::function<std::optional<std::string>()> launched_adapter;
    // Where the journal records the route clearing set aside are added (null:
    // not kept); they are no failure of the clean-up.
    std::vector<system_route::RouteClearFailure>* set_aside = nullptr;
    // Told each connection file that could not be removed,
    // "connection-files-cleanup: <path>: <error>" (none: the file stays for the
    // next launch or clean-up, untold).
    std::function<void(const std::string&)> connection_file_failure;
    // Told each adapter of the kernel's the driver refused to remove while it
    // carries nothing, "stale-tun-cleanup: <refusal>; " + kAdapterKeptEmpty
    // (also recorded in the runtime attempt trace): no failure of the clean-up.
    std::function<void(const std::string&)> kept_adapter;
};

inline constexpr std::string_view kAdapterKeptEmpty =
    "the adapter carries nothing and its removal is tried again at the next start";

// The steps: the health check (300 ms; a failure counts as no kernel and no
// ports) and the network observation suppression window opened; then, while
// the kernels it ends still run, what carries the user's traffic: the system
// proxy restore, the route clearing with retries (the kernels' own routes
// through their adapters included) and the stale TUN clean-up (DNS servers,
// then addresses); only then the state's own kernel child asked to end by
// itself (3 s) and the owned stop; then the removal of the adapter the
// installation's last launch named and of those kept by earlier clean-ups
// (`remove_ended_kernel_adapter`; a failure is a stale TUN error, except an
// adapter the driver refuses while it carries nothing: kept for the next
// clean-up and told to `kept_adapter`), the port release wait (20 s, only when the health
// check saw a kernel or ready ports), and last the kernel's records: its
// connection files (connection_files.h; every one tried, each failure told to
// `connection_file_failure`), the copy naming the adapter kept while that
// adapter is not proven gone (an adapter of the name that is someone else's
// excepted), so that the next clean-up removes it, and the rule-source server
// emptied. So a clean-up cut short after any single act leaves either a
// running kernel behind what is left, or nothing that sends the user's
// traffic anywhere. A failed owned stop ends the clean-up there: the adapter,
// ports and files are left alone. The list keeps the steps' own order
// (health, stop, ports, routes, TUN), the proxy's failure always last.
std::vector<StartupCleanupError> startup_cleanup(kernel_process::KernelProcessState& state,
                                                 const std::optional<platform::Path>& installation_dir,
                                                 const StartupCleanupContext& context = {});

}  // namespace pyrrox::kernel_launch
