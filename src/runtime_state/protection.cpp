/*
 * Holds the JSON tables for the protection plan, the enforcement state and an observed dial, and
 * builds the text by which the inputs of two refreshes are compared.
 */
#include "runtime_state/protection.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

// The three lists must be present even when empty. A missing protectDnsRoutes reads as true, the
// member's initial value, so leaving the key out does not switch it off.
const json::RecordSchema<ProtectionPlan>& ProtectionPlan::schema() {
    using S = ProtectionPlan;
    static const auto& s = *new json::RecordSchema<S>("ProtectionPlan", {
        field<&S::protected_domains, kind::TextList>("protectedDomains", Absence::Required),
        field<&S::protected_ips, kind::TextList>("protectedIps", Absence::Required),
        field<&S::dns_server_ips, kind::TextList>("dnsServerIps", Absence::Required),
        field<&S::protect_dns_routes, kind::Bool>("protectDnsRoutes", Absence::Default),
        field<&S::refreshed_at, kind::OptText>("refreshedAt", Absence::Absent),
    });
    return s;
}

// The two leading flags must be present. A record without ipv6RouteApplied reads as false there,
// that is, as a route not applied.
const json::RecordSchema<EnforcementState>& EnforcementState::schema() {
    using S = EnforcementState;
    static const auto& s = *new json::RecordSchema<S>("EnforcementState", {
        field<&S::routes_applied, kind::Bool>("routesApplied", Absence::Required),
        field<&S::wfp_enabled, kind::Bool>("wfpEnabled", Absence::Required),
        field<&S::ipv6_route_applied, kind::Bool>("ipv6RouteApplied", Absence::Default),
        field<&S::ipv6_route_failure_reason, kind::OptText>("ipv6RouteFailureReason", Absence::Default),
        field<&S::last_refresh_fingerprint, kind::OptText>("lastRefreshFingerprint", Absence::Default),
        field<&S::last_updated_at, kind::OptText>("lastUpdatedAt", Absence::Absent),
        field<&S::failure_reason, kind::OptText>("failureReason", Absence::Absent),
    });
    return s;
}

const json::RecordSchema<CoreDialObservation>& CoreDialObservation::schema() {
    using S = CoreDialObservation;
    static const auto& s = *new json::RecordSchema<S>("CoreDialObservation", {
        field<&S::domain, kind::OptText>("domain", Absence::Absent),
        field<&S::ip, kind::Text>("ip", Absence::Required),
        field<&S::outbound_tag, kind::Text>("outboundTag", Absence::Required),
        field<&S::observed_at, kind::Text>("observedAt", Absence::Required),
        field<&S::source, kind::Text>("source", Absence::Required),
    });
    return s;
}

// Values go in exactly as given, so the same addresses listed in another order make a different
// text. With empty texts, protect_dns_routes true, kill_switch false, type "tun" and mode "global"
// it returns "prot=|dns=|protect_dns=true|pinned=|base=|ks=false|mode=tun/global". Changing a
// label here makes every text built earlier compare as different.
std::string refresh_fingerprint(const RefreshFingerprintInputs& in) {
    // The parentheses around both conditionals are needed, because + binds more tightly than ?:.
    return "prot=" + in.protected_ips + "|dns=" + in.dns_servers + "|protect_dns=" + (in.protect_dns_routes ? "true" : "false") +
           "|pinned=" + in.pinned_endpoint + "|base=" + in.base_network + "|ks=" + (in.kill_switch ? "true" : "false") +
           "|mode=" + in.connection_type + "/" + in.proxy_mode;
}

}  // namespace pyrrox::runtime_state
