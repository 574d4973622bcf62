#include "services/recovery/recovery_records/residue_verification.h"

#include <algorithm>
#include <set>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recovery/kernel_launch/kernel_health.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/recovery/recovery_records/residue_facts.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/system_route_legacy/legacy_observations.h"

namespace pyrrox::recovery_records {

using system_route::GatewayCandidate;
using system_route::PhysicalRouteBaseline;
using windows_tun_recovery::NativePhysicalDnsBaseline;
using windows_tun_recovery::NativeTunDnsObservation;

namespace {

constexpr std::uint16_t kIpv4 = 2;
constexpr std::uint16_t kIpv6 = 23;
constexpr std::uint16_t kKernelPorts[] = {22108, 22109, 22110};

bool is_json_true(const json::Value& value, const json::Value::json_pointer& at) {
    return value.contains(at) && value.at(at).is_boolean() && value.at(at).get<bool>();
}
bool is_json_false(const json::Value& value, const json::Value::json_pointer& at) {
    return value.contains(at) && value.at(at).is_boolean() && !value.at(at).get<bool>();
}
bool all_inert(const std::vector<NativeTunDnsObservation>& observations) {
    return std::all_of(observations.begin(), observations.end(), [](const auto& o) { return o.is_inert(); });
}

// The baseline from a full read of the journal, interfaces and routes; any
// failing read fails the whole. The route tables are read in a cache window
// of their own: a table the thread cached earlier (the host's thread, earlier
// in the same connect) never stands in for the machine's table now.
Result<PhysicalRouteBaseline> full_route_baseline(const ResidueObservers& observe) {
    system_route::RouteTableCacheWindow window;
    auto journal = observe.load_route_journal();
    if (!journal) return journal.failure();
    auto own_tun = observe.list_own_tun_interfaces();
    if (!own_tun) return own_tun.failure();
    auto physical = observe.list_physical_interfaces();
    if (!physical) return physical.failure();
    auto candidates = observe.list_physical_gateway_candidates();
    if (!candidates) return candidates.failure();
    const auto ipv4 = observe.pick_lowest_metric_interface(*candidates, kIpv4);
    const auto ipv6 = observe.pick_lowest_metric_interface(*candidates, kIpv6);
    auto ipv4_rows = observe.read_forward_table(kIpv4);
    if (!ipv4_rows) return ipv4_rows.failure();
    auto ipv6_rows = observe.read_forward_table(kIpv6);
    if (!ipv6_rows) return ipv6_rows.failure();
    const auto defaults =
        system_route::classify_default_routes(*ipv4_rows, *ipv6_rows, std::set<std::uint32_t>(own_tun->begin(), own_tun->end()),
                                              std::set<std::uint32_t>(physical->begin(), physical->end()));

    PhysicalRouteBaseline b;
    b.checked = true;
    b.route_state_present = journal->present;
    b.route_journal_valid = journal->valid;
    b.route_journal_phase = journal->phase;
    b.errors = journal->messages;
    if (ipv4) {
        b.ipv4_interface_index = ipv4->interface_index;
        b.ipv4_gateway = ip::format_address(ipv4->address);
    }
    if (ipv6) {
        b.ipv6_interface_index = ipv6->interface_index;
        b.ipv6_gateway = ip::format_address(ipv6->address);
    }
    b.ipv6_expected = ipv6.has_value();
    b.ipv4_default_present = defaults.physical_ipv4_default;
    b.ipv6_default_present = defaults.physical_ipv6_default;
    b.tun_default_present = defaults.tun_default;
    return b;
}

bool runtime_resources_clear(const json::Value& health) {
    using P = json::Value::json_pointer;
    if (!health.is_object()) return false;
    const auto cores = health.find("managedCoreProcesses");
    return is_json_true(health, P("/health/checked")) && is_json_false(health, P("/processRunning")) &&
           is_json_false(health, P("/portsReady")) && is_json_false(health, P("/health/processRunning")) &&
           is_json_false(health, P("/health/portsReady")) && is_json_false(health, P("/routeStatePresent")) &&
           cores != health.end() && cores->is_array() && cores->empty() &&
           old_tun_alias_is_clear(json::member_or_null(health, "oldTunAliasObservation"));
}

}  // namespace

std::optional<bool> check_or_record_error(Result<bool> outcome, std::string_view label,
                                          std::vector<std::string>& errors) {
    return unwrap_or_record_error(std::move(outcome), label, errors);
}

bool old_tun_alias_is_clear(const json::Value& observation) {
    using P = json::Value::json_pointer;
    if (!observation.is_object() || !is_json_false(observation, P("/observationLimited"))) return false;
    if (!json::member_or_null(observation, "observationError").is_null()) return false;
    const json::Value status = json::member_or_null(observation, "associationStatus");
    if (status == "matched") {
        const json::Value count = json::member_or_null(observation, "matchedAdapterCount");
        if (!count.is_number_integer() || count != 1 || !is_json_true(observation, P("/aliasExists"))) return false;
        const json::Value configuration = json::member_or_null(observation, "configuration");
        if (configuration.is_null()) return false;
        auto read = NativeTunDnsObservation::from_value(configuration);
        return read && read->is_inert();
    }
    if (status == "confirmed-absent") {
        return is_json_false(observation, P("/aliasExists")) && is_json_false(observation, P("/aliasActive"));
    }
    return false;
}

FinalReadback verify_recovery_residue(kernel_process::KernelProcessState& kernel,
                                      const std::optional<platform::Path>& installation_dir,
                                      std::uint64_t expected_intent_revision, const ResidueCheckOptions& options,
                                      const ResidueObservers& observe) {
    FinalReadback out;
    FinalRecoveryProof& proof = out.proof;
    auto& errors = proof.observation_errors;
    proof.captured_at = timestamp::format_rfc3339_utc((observe.clock ? *observe.clock : system_clock()).wall_now());
    proof.proxy_cleanup_verified = options.proxy_cleanup_verified;

    const auto revision_at_start = unwrap_or_record_error(observe.read_intent_revision(), "intent-start", errors);

    out.route_baseline = unwrap_or_record_error(
        options.full_route_check ? full_route_baseline(observe) : observe.discover_physical_baseline(), "routes", errors);
    out.dns_baseline = unwrap_or_record_error(observe.observe_dns_baseline(), "dns", errors);

    if (out.route_baseline && out.dns_baseline) {
        proof.physical_baseline_safe = system_route::physical_network_allows_recovery(
            options.allow_offline_baseline, *out.route_baseline, *out.dns_baseline);
    }

    const json::Value legacy = observe.build_legacy_preservation_section();
    proof.route_receipts_clear = is_json_true(legacy, json::Value::json_pointer("/checked")) &&
                                 is_json_false(legacy, json::Value::json_pointer("/present"));

    if (options.full_route_check) {
        if (out.dns_baseline) {
            proof.tun_readback_safe = out.dns_baseline->checked && all_inert(out.dns_baseline->tun_dns_observations);
        }
    } else if (auto inventory = unwrap_or_record_error(observe.read_tun_inventory(), "all-tun", errors)) {
        proof.tun_readback_safe = all_inert(*inventory);
    }

    out.health = observe.check_kernel_health(kernel, installation_dir);
    proof.runtime_resources_clear = runtime_resources_clear(out.health);

    if (auto listeners = unwrap_or_record_error(observe.list_tcp_listeners(), "ports", errors)) {
        proof.all_ports_clear = std::none_of(listeners->rows.begin(), listeners->rows.end(), [](const auto& row) {
            return std::find(std::begin(kKernelPorts), std::end(kKernelPorts), row.port) != std::end(kKernelPorts);
        });
    }

    out.wfp_state = unwrap_or_record_error(observe.probe_wfp_policy(), "wfp", errors);
    if (out.wfp_state) proof.wfp_clear = !has_own_filter_policy(*out.wfp_state);

    // A proxy of the user's own, or the managed values with automatic detection on, is not residue.
    out.system_proxy = unwrap_or_record_error(observe.read_system_proxy(), "proxy", errors);
    if (out.system_proxy) proof.system_proxy_clear = !system_proxy::is_managed_proxy_active(*out.system_proxy);

    if (auto exists = check_or_record_error(observe.system_proxy_lease_exists(), "proxy-lease", errors)) {
        proof.proxy_lease_clear = !*exists;
    }

    if (auto marker = unwrap_or_record_error(observe.probe_runtime_host_marker(), "host-identity", errors)) {
        if (*marker) {
            proof.host_quiescent = options.host_may_be_self && **marker == observe.current_process_id();
        } else if (auto held = check_or_record_error(observe.probe_host_owner_held(), "host-owner", errors)) {
            proof.host_quiescent = !*held;
        }
    }

    const auto revision_at_end = unwrap_or_record_error(observe.read_intent_revision(), "intent-final", errors);
    if (revision_at_start && revision_at_end) {
        proof.intent_unchanged =
            *revision_at_start == expected_intent_revision && *revision_at_end == expected_intent_revision;
    }
    return out;
}

SplitRecoveryErrors split_verified_recovery_errors(const std::vector<kernel_launch::StartupCleanupError>& errors,
                                                   const std::optional<FinalRecoveryProof>& proof) {
    using Step = kernel_launch::StartupCleanupStep;
    const bool complete = proof && proof->is_complete();
    SplitRecoveryErrors out;
    for (const auto& item : errors) {
        const bool settleable = item.step == Step::HealthObservation || item.step == Step::PortsRelease ||
                                item.step == Step::SystemProxyCleanup;
        if (complete && settleable) {
            out.warnings.push_back({{}, item.step, item.message, std::string(kResolvedByFinalReadback)});
        } else {
            out.remaining.push_back(item.message);
        }
    }
    return out;
}

std::string optional_proof_debug(const std::optional<FinalRecoveryProof>& proof) {
    return proof ? "Some(" + proof->debug() + ")" : "None";
}

const ResidueObservers& real_residue_observers() {
    static const ResidueObservers observers{
        .read_intent_revision = []() -> Result<std::uint64_t> {
            auto intent = runtime_state_store::prepare_runtime_state_dir();
            if (!intent) return intent.failure();
            return intent->revision;
        },
        .discover_physical_baseline = [] { return system_route::discover_physical_baseline(); },
        .load_route_journal = system_route::load_route_journal_for_recovery,
        .list_own_tun_interfaces = system_route::list_own_tun_interface_indexes,
        .list_physical_interfaces = system_route::list_physical_interface_indexes,
        .list_physical_gateway_candidates = system_route::list_physical_gateway_candidates,
        .pick_lowest_metric_interface = system_route::pick_lowest_metric_interface,
        .read_forward_table = system_route::read_ip_forward_table_cached,
        .observe_dns_baseline = windows_tun_recovery::observe_tun_adapter_residue,
        .read_tun_inventory = [] { return windows_tun_recovery::read_tun_inventory_readonly(); },
        .build_legacy_preservation_section = system_route_legacy::build_legacy_preservation_section,
        .check_kernel_health =
            [](kernel_process::KernelProcessState& state, const std::optional<platform::Path>& dir) {
                return kernel_launch::check_kernel_health(state, dir);
            },
        .list_tcp_listeners = kernel_process::list_tcp_listeners,
        .probe_wfp_policy = kill_switch_cleanup::probe_wfp_policy_residue,
        .read_system_proxy = system_proxy::read_system_proxy_settings,
        .system_proxy_lease_exists = system_proxy::system_proxy_lease_exists,
        .probe_runtime_host_marker = runtime_host_presence::probe_runtime_host_marker,
        .probe_host_owner_held = []() -> Result<bool> {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            if (!owner) return owner.failure();
            return *owner == runtime_host_presence::RuntimeHostOwnerState::Held;
        },
        .current_process_id = platform::current_process_id,
        .clock = &system_clock(),
    };
    return observers;
}

}  // namespace pyrrox::recovery_records
