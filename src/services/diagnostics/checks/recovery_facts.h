// What the recovery section's checks share, read once from the runner input:
// the residue left in the final residue snapshot (ports, kernel processes,
// filter sets, TUN adapters that are not inert, a TUN default route, the route
// journal, the managed system proxy), whether that snapshot's observation was
// limited, and whether the run kept the user's session or its intended Off.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

// An object whose `recoveryInert` is true, or whose `recoveryInactivePreserved`
// is true, `interfaceActive` false and `recoveryObservationLimited` false.
// Anything else counts as an adapter left, a bare string too.
bool is_inert_tun_adapter(const json::Value& adapter);

// An object whose `observationLimited` is true, whose `collectionErrors` yields
// an item, that holds the key `skipped` at all, whose `residueComplete` is
// false, or one of whose `tunAdapters` objects has `recoveryObservationLimited`
// true.
bool is_residue_observation_limited(const json::Value& residue);

struct RecoveryFacts {
    const diagnostic_model::RunnerInput& input;
    bool temporary = false;  // `temporaryConnectionUsed` is true
    bool final_session_inactive = true;
    std::string final_status = "unknown";  // `finalRuntime`.`runtimeStatus` when a text
    std::uint64_t ports_left = 0;
    std::uint64_t processes_left = 0;
    std::uint64_t firewall_rules_left = 0;
    std::uint64_t adapters_observed = 0;
    std::uint64_t adapters_left = 0;
    bool tun_default_route_left = false;
    bool route_state_left = false;
    bool managed_proxy_left = false;
    bool residue_observation_limited = false;
    bool same_session = false;       // false under a temporary connection
    bool intentionally_off = false;  // false under a temporary connection
    bool runtime_error = false;

    bool residue_present() const {
        return ports_left != 0 || processes_left != 0 || firewall_rules_left != 0 || adapters_left != 0;
    }
    bool any_residue() const {
        return managed_proxy_left || route_state_left || tun_default_route_left || residue_present();
    }
};

RecoveryFacts read_recovery_facts(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
