// What a connection keeps outside the tunnel, what the runtime host put in
// force on the machine, and one observed dial of the kernel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

struct ProtectionPlan : json::RecordForms<ProtectionPlan> {
    std::vector<std::string> protected_domains;
    std::vector<std::string> protected_ips;
    std::vector<std::string> dns_server_ips;
    bool protect_dns_routes = true;
    std::optional<std::string> refreshed_at;

    bool operator==(const ProtectionPlan&) const = default;
    static const json::RecordSchema<ProtectionPlan>& schema();
};

struct EnforcementState : json::RecordForms<EnforcementState> {
    bool routes_applied = false;
    bool wfp_enabled = false;
    bool ipv6_route_applied = false;
    std::optional<std::string> ipv6_route_failure_reason;
    std::optional<std::string> last_refresh_fingerprint;
    std::optional<std::string> last_updated_at;
    std::optional<std::string> failure_reason;

    bool operator==(const EnforcementState&) const = default;
    static const json::RecordSchema<EnforcementState>& schema();
};

struct CoreDialObservation : json::RecordForms<CoreDialObservation> {
    std::optional<std::string> domain;
    std::string ip;
    std::string outbound_tag;
    std::string observed_at;
    std::string source;

    bool operator==(const CoreDialObservation&) const = default;
    static const json::RecordSchema<CoreDialObservation>& schema();

    // The value form of an observation the snapshot may lack: null when absent.
    using RecordForms::to_value;
    static Result<json::Value> to_value(const std::optional<CoreDialObservation>& observation) {
        if (!observation) return json::Value(nullptr);
        return observation->to_value();
    }
};

// The inputs of a refresh of the running connection, compared byte for byte:
// "prot=<addresses>|dns=<servers>|protect_dns=<bool>|pinned=<endpoint>|base=<network>|ks=<kill switch>|mode=<type>/<mode>".
struct RefreshFingerprintInputs {
    std::string protected_ips;
    std::string dns_servers;
    bool protect_dns_routes = true;
    std::string pinned_endpoint;
    std::string base_network;
    bool kill_switch = false;
    std::string connection_type;
    std::string proxy_mode;
};
std::string refresh_fingerprint(const RefreshFingerprintInputs& inputs);

}  // namespace pyrrox::runtime_state
