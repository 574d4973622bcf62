// The outward steps of the runtime commands that leave this process's state:
// the security posture of the installation before a connect, the start of the
// elevated runtime host after every accepted change, and the network recovery
// action of the recovery commands. The
// machine's own steps are in force unless a scope installs others (tests:
// a posture of their choosing, a host started from the built executable).
#pragma once

#include <functional>
#include <memory>

#include "services/control/elevated_recovery/network_recovery_run.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::runtime {

struct RuntimeCommandServices {
    // `require_security_posture` of the installation folder with its 10-second deadline.
    std::function<Result<void>()> require_security_posture;
    // Finds a live runtime host or starts one and waits for its acknowledgement
    // (the current process as its parent).
    std::function<Result<void>()> ensure_runtime_host_running;
    // `run_network_recovery_action`: here, or through the elevated copy when
    // this process lacks the rights.
    std::function<Result<elevated_recovery::NetworkRecoveryResult>(const elevated_recovery::NetworkRecoveryRequest&)>
        run_network_recovery_action;

    static RuntimeCommandServices machine();
};

// The services in force, copied: a scope ending meanwhile does not reach a
// command already under way.
RuntimeCommandServices runtime_command_services();

// Installs `services` while it lives; the ones before come back at its end.
class ScopedRuntimeCommandServices {
public:
    explicit ScopedRuntimeCommandServices(RuntimeCommandServices services);
    ~ScopedRuntimeCommandServices();
    ScopedRuntimeCommandServices(const ScopedRuntimeCommandServices&) = delete;
    ScopedRuntimeCommandServices& operator=(const ScopedRuntimeCommandServices&) = delete;

private:
    std::shared_ptr<const RuntimeCommandServices> previous_;
};

}  // namespace pyrrox::commands::runtime
