// The steps of the startup clean-up, in the order it runs them. Recovery
// reports name the step a clean-up warning came from with this enumeration.
#pragma once

namespace pyrrox::kernel_launch {

enum class StartupCleanupStep {
    HealthObservation,
    PortsRelease,
    SystemProxyCleanup,
    OrphanProcessCleanup,
    RouteCleanup,
    StaleTunCleanup,
};

}  // namespace pyrrox::kernel_launch
