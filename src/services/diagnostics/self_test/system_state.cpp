#include "services/diagnostics/self_test/system_state.h"

#include "foundation/json/enumeration.h"
#include "platform/sockets.h"
#include "runtime_state/enumerations.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::proxy_self_test {

namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

json::Value signature_of(const PersistedRuntimeState& state) {
    return json::Value{
        {"activeNodePresent", state.active_node_id.has_value()},
        {"appliedIntentRevision", state.applied_intent_revision},
        {"desiredRunning", state.desired_running},
        {"intentRevision", state.intent_revision},
        {"proxyMode", state.proxy_mode == ProxyMode::Global ? "global" : "rule"},
        {"proxyType", state.proxy_type == ProxyType::Tun ? "tun" : "proxy"},
        {"runtimeStatus", std::string(json::enum_name(state.runtime_status))},
        {"sessionActive", state.session_active},
    };
}

// Served when the kernel process service sees them (through a holder of this
// call's own, never the connection kernel's), else when one of the three
// fixed ports takes a connection.
bool fixed_ports_occupied() {
    kernel_process::KernelProcessState empty_holder;
    if (auto status = kernel_process::read_kernel_process_state(empty_holder)) {
        if (status->health.process_running || status->health.ports_ready) return true;
    }
    for (std::uint16_t port : {kFixedSocksPort, kFixedHttpPort, kFixedApiPort}) {
        if (platform::tcp_connect_probe({"127.0.0.1", port, false}, kFixedPortConnectTimeout)) return true;
    }
    return false;
}

// The enable value in three states: the raw value decides whether there is
// one at all, the decoded state what it says.
std::optional<bool> system_proxy_enabled() {
    auto settings = system_proxy::read_internet_settings();
    if (!settings || !settings->proxy_enable) return std::nullopt;
    return settings->state.enabled;
}

}  // namespace

json::Value read_runtime_signature(Clock& clock, Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return nullptr;
    return signature_of(*state);
}

SystemStateFlags read_system_state_flags(Clock& clock, Sleeper& sleeper) {
    SystemStateFlags flags;
    if (auto state = runtime_state_store::load_runtime_state(clock, sleeper)) {
        flags.persisted_runtime_active =
            state->desired_running || state->session_active || state->runtime_status != RuntimeStatus::Off;
    }
    flags.route_state_present = system_route::route_state_file_exists();
    auto residue = windows_tun_recovery::detect_tun_adapter_residue();
    flags.tun_interface_present = !residue || *residue;
    flags.system_proxy_enabled = system_proxy_enabled();
    flags.fixed_proxy_ports_occupied = fixed_ports_occupied();
    return flags;
}

json::Value system_state_to_value(const SystemStateFlags& flags) {
    return json::Value{
        {"fixedProxyPortsOccupied", flags.fixed_proxy_ports_occupied},
        {"persistedRuntimeActive", flags.persisted_runtime_active},
        {"routeStatePresent", flags.route_state_present},
        {"systemProxyEnabled", json::or_null(flags.system_proxy_enabled)},
        {"tunInterfacePresent", flags.tun_interface_present},
    };
}

bool runtime_signature_unchanged(const json::Value& before, Clock& clock, Sleeper& sleeper) {
    return read_runtime_signature(clock, sleeper) == before;
}

std::optional<std::string_view> preflight_refusal(const SystemStateFlags& flags) {
    if (flags.persisted_runtime_active) return kRefusedRuntimeActive;
    if (flags.route_state_present || flags.tun_interface_present) return kRefusedNetworkResidue;
    if (flags.fixed_proxy_ports_occupied) return kRefusedProxyPortsOccupied;
    return std::nullopt;
}

}  // namespace pyrrox::proxy_self_test
