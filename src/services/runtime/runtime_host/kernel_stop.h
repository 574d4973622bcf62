// Ending the kernel the host started and giving the machine's network back
// from it: the child taken out of the shared state, asked to end and
// terminated when it does not within a bound, its registry entry closed, the
// rule-source server it fetched from stopped, the
// local ports given time to close (with the removal of kernels of earlier
// processes that still hold them), the TUN adapter its launch named removed
// once no kernel of the installation runs, and the journaled routes cleared. Every
// host flow that ends a kernel goes through here.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/recovery/kernel_launch/owned_stop.h"
#include "services/recovery/kernel_launch/requested_end.h"
#include "services/recovery/kernel_launch/route_clear_retry.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

inline constexpr std::chrono::milliseconds kStoppedKernelPortRelease{800};
inline constexpr std::chrono::seconds kOrphanCleanupPortRelease{2};
// How long a child that refused its termination but still runs is waited for:
// a kernel that never ends must not hold the host's only thread for ever. The
// same bound as a failed launch's wait for its kernel.
inline constexpr std::chrono::milliseconds kRefusedKernelExitWait{10'000};

// The clocks and the machine reads the stop depends on; the defaults are the real ones.
struct KernelStopContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::chrono::milliseconds refused_exit_wait = kRefusedKernelExitWait;
    // How long the kernel is given to end by itself once asked, before it is
    // terminated (0: terminated at once).
    std::chrono::milliseconds requested_end_wait = kernel_launch::kRequestedKernelEndWait;
    kernel_launch::CoreInventory inventory = kernel_process::list_managed_core_processes;
    std::optional<platform::Path> installation_dir;  // none: this installation
    // The adapter the kernel's launch named (empty: that of the launch's copy).
    std::function<std::optional<std::string>()> launched_adapter;
    // A stop that ends the connection (the host's quit): the routes (the
    // journaled ones and the kernel's own through its adapter) and the TUN's
    // DNS servers and addresses go back while the kernel still runs, before
    // it is asked to end; the clearing after its end then decides the result
    // as ever (it finds the journal gone).
    bool give_back_first = false;
    std::function<bool()> route_journal_exists;      // empty: route_state_file_exists
    kernel_launch::RouteClearAttempt clear_routes;   // empty: the route journal's clearing
};

// Stops the managed kernel. Failures: "failed to lock sing-box process state"
// (nothing done but the observation suppression; a held child stays held);
// the system's text of a refused termination ("sing-box process did not exit
// after termination pid=<pid> waited_ms=<ms>" when it was refused with access
// denied and the child still ran after the bound); the route clearing's error
// or "route cleanup incomplete: <label: message; ...>". After every other
// return than the first the state holds no child. Ports that stay open are not
// a failure: the disconnect checks them itself.
Result<void> stop_kernel_process(kernel_process::KernelProcessState& state, const KernelStopContext& context = {});

}  // namespace pyrrox::runtime_host
