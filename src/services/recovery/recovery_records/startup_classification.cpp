#include "services/recovery/recovery_records/startup_classification.h"

#include "services/recovery/recovery_records/residue_facts.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::recovery_records {

using startup_recovery::StartupRecoveryStatus;
using kill_switch_cleanup::WfpObservation;

namespace {

// The top-level facts of the kernel health snapshot (not those of its "health" object).
struct HealthFacts {
    bool kernel_running = false;
    bool listeners_ready = false;
    bool route_state_present = false;
    bool old_tun_unsettled = false;
};

std::optional<bool> boolean_at(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

HealthFacts read_health_facts(const json::Value& health) {
    HealthFacts facts;
    if (!health.is_object()) return facts;
    facts.kernel_running = boolean_at(health, "processRunning") == true;
    facts.listeners_ready = boolean_at(health, "portsReady") == true;
    facts.route_state_present = boolean_at(health, "routeStatePresent") == true;
    const bool old_tun_exists = boolean_at(health, "oldTunExists") == true;
    const auto active = boolean_at(health, "oldTunActive");
    const auto inert = boolean_at(health, "oldTunInert");
    if (old_tun_exists && inert != true) {
        if (!active || (*active && !inert)) facts.old_tun_unsettled = true;
        // An active old TUN that is not inert counts as a live residue.
        else if (*active && inert == false) facts.listeners_ready = true;
    }
    return facts;
}

bool dns_baseline_sound(const windows_tun_recovery::NativePhysicalDnsBaseline& dns) {
    return dns.checked && dns.physical_adapter_count > 0 && dns.physical_dns_server_count > 0 &&
           dns.pyrrox_tun_dns_server_count == 0;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

}  // namespace

StartupRecoveryVerdict classify_startup_recovery(std::vector<std::string>& errors,
                                                 const StartupRecoveryObservations& observed,
                                                 const ProxyLeaseReader& read_lease) {
    StartupRecoveryVerdict verdict;
    const HealthFacts health = read_health_facts(observed.health);
    const auto& routes = observed.route_baseline;
    const auto& dns = observed.dns_baseline;

    bool filter_residue = false;
    if (observed.wfp_state) {
        filter_residue = has_own_filter_policy(*observed.wfp_state);
        verdict.wfp_observation = filter_residue ? WfpObservation::ConfirmedResidue : WfpObservation::ConfirmedClean;
    } else {
        verdict.wfp_observation = WfpObservation::ObservationLimited;
    }
    verdict.wfp_status = wfp_status_value(observed.wfp_state);
    verdict.system_proxy = system_proxy_value(observed.system_proxy);

    const bool managed_proxy = observed.system_proxy && system_proxy::is_managed_proxy_active(*observed.system_proxy);
    bool ownerless = false;
    if (managed_proxy) {
        auto lease = read_lease();
        ownerless = lease && !lease->has_value();  // a failed read is not taken as ownerless
    }

    const bool tun_default = routes && routes->tun_default_present;
    bool residue = health.route_state_present
                       ? (!routes || health.kernel_running || health.listeners_ready || routes->route_journal_valid ||
                          managed_proxy || filter_residue || tun_default)
                       : (health.kernel_running || health.listeners_ready || managed_proxy || filter_residue ||
                          tun_default);
    if (!residue) residue = dns && dns->pyrrox_tun_dns_server_count > 0;

    bool limited = !errors.empty();
    if (!limited) {
        const bool complete = routes && routes->is_ready() && observed.wfp_state && observed.system_proxy && dns &&
                              dns_baseline_sound(*dns);
        limited = !complete || !dns->errors.empty() || health.old_tun_unsettled;
    }

    if (ownerless) {
        errors.emplace_back(kOwnerlessSystemProxy);
        verdict.ownerless_system_proxy = true;
        verdict.allow_auto_recovery = false;
        verdict.status = residue ? StartupRecoveryStatus::Residue : StartupRecoveryStatus::Limited;
    } else {
        verdict.allow_auto_recovery = !observed.intent_changed && !limited && !residue;
        verdict.status = verdict.allow_auto_recovery ? StartupRecoveryStatus::Clean
                         : residue                   ? StartupRecoveryStatus::Residue
                                                     : StartupRecoveryStatus::Limited;
    }

    if (!errors.empty()) verdict.failure_reason = joined(errors);
    else if (residue) verdict.failure_reason = std::string(kConfirmedResidue);
    else if (limited || verdict.status == StartupRecoveryStatus::Limited) {
        verdict.failure_reason = std::string(kObservationLimited);
    }
    return verdict;
}

}  // namespace pyrrox::recovery_records
