#include "commands/runtime/runtime_command_services.h"

#include <mutex>
#include <utility>

#include "services/runtime/runtime_host/host_launch.h"
#include "services/kernel/security_posture/security_posture.h"

namespace pyrrox::commands::runtime {
namespace {

// Never destroyed: a command on a detached thread may still ask while the
// process exits.
std::mutex& services_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<const RuntimeCommandServices>& services_slot() {
    static auto* slot =
        new std::shared_ptr<const RuntimeCommandServices>(std::make_shared<RuntimeCommandServices>(
            RuntimeCommandServices::machine()));
    return *slot;
}

}  // namespace

RuntimeCommandServices RuntimeCommandServices::machine() {
    RuntimeCommandServices services;
    services.require_security_posture = [] {
        return security_posture::require_security_posture(security_posture::posture_base(),
                                                          security_posture::kPostureDeadline);
    };
    services.ensure_runtime_host_running = [] { return runtime_host::ensure_runtime_host_running(); };
    services.run_network_recovery_action = [](const elevated_recovery::NetworkRecoveryRequest& request) {
        return elevated_recovery::run_network_recovery_action(request);
    };
    return services;
}

RuntimeCommandServices runtime_command_services() {
    std::lock_guard lock(services_mutex());
    return *services_slot();
}

ScopedRuntimeCommandServices::ScopedRuntimeCommandServices(RuntimeCommandServices services) {
    auto installed = std::make_shared<const RuntimeCommandServices>(std::move(services));
    std::lock_guard lock(services_mutex());
    previous_ = std::exchange(services_slot(), std::move(installed));
}

ScopedRuntimeCommandServices::~ScopedRuntimeCommandServices() {
    std::lock_guard lock(services_mutex());
    services_slot() = std::move(previous_);
}

}  // namespace pyrrox::commands::runtime
