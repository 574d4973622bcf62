/*
 * Sums up what physical and own TUN adapters carry, and defines the JSON form of that summary.
 * observe_tun_adapter_residue counts the physical side first, then folds each inventory
 * observation into a counter, a copied list and error texts, and draws the overall conclusions
 * last. A failed list or inventory read fails the call, while findings about the machine are
 * collected as text in the baseline. detect_tun_adapter_residue applies the same settled test to
 * the inventory alone.
 */
#include "services/network/windows_tun_recovery/tun_residue.h"

#include <algorithm>

#include "services/network/windows_tun_recovery/adapter_classes.h"
#include "services/network/windows_tun_recovery/tun_inventory.h"
#include "services/network/windows_tun_recovery/tun_observation.h"
#include "vocabulary/saturating.h"

namespace pyrrox::windows_tun_recovery {

namespace {

// Unlike on the TUN, the Windows site-local placeholders count on a physical adapter.
bool is_effective_physical_dns(const ip::Address& a) {
    return classify_tun_dns_address(a) != kDnsNonRoutable;
}

// Own TUN adapters are ruled out first, so a tunnel's DNS servers cannot pass for physical ones.
bool is_usable_physical_adapter(const NativeAdapterRow& row) {
    return !is_own_tun_adapter(row) && is_physical_adapter_candidate(row);
}

}  // namespace

const json::RecordSchema<NativePhysicalDnsBaseline>& NativePhysicalDnsBaseline::schema() {
    using S = NativePhysicalDnsBaseline;
    using json::field;
    namespace kind = json::kind;
    constexpr auto d = json::Absence::Default;
    constexpr auto r = json::Absence::Required;
    // Built once on first use and never destroyed, so the reference stays valid even while other
    // statics are being torn down at exit.
    static const auto& s = *new json::RecordSchema<S>(
        "NativePhysicalDnsBaseline",
        {
            field<&S::checked, kind::Bool>("checked", r),
            field<&S::physical_adapter_count, kind::U64>("physicalAdapterCount", r),
            field<&S::physical_dns_server_count, kind::U64>("physicalDnsServerCount", r),
            field<&S::pyrrox_tun_dns_server_count, kind::U64>("pyrroxTunDnsServerCount", r),
            field<&S::tun_dns_observations, kind::List<kind::Record<NativeTunDnsObservation>>>("tunDnsObservations", d),
            field<&S::last_tun_cleanup, kind::Optional<kind::Record<NativeTunCleanupReport>>>("lastTunCleanup", d),
            field<&S::errors, kind::List<kind::Text>>("errors", r),
        });
    return s;
}

Result<std::optional<NativePhysicalDnsBaseline>> NativePhysicalDnsBaseline::deserialize(std::string_view text) {
    return deserialize_optional(text);
}

void NativePhysicalDnsBaseline::serialize(json::Writer& writer,
                                          const std::optional<NativePhysicalDnsBaseline>& baseline) {
    // Writes a key and its value, so the writer must be inside an open object.
    writer.key("dnsBaseline");
    json::kind::Optional<json::kind::Record<NativePhysicalDnsBaseline>>::write(writer, baseline);
}

Result<NativePhysicalDnsBaseline> observe_tun_adapter_residue() {
    auto adapters = query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    NativePhysicalDnsBaseline baseline;
    for (const auto& row : *adapters) {
        if (!is_usable_physical_adapter(row)) continue;
        add_saturating(baseline.physical_adapter_count, 1);
        add_saturating(baseline.physical_dns_server_count,
                       static_cast<std::uint64_t>(
                           std::count_if(row.dns_servers.begin(), row.dns_servers.end(), is_effective_physical_dns)));
    }
    auto inventory = read_tun_inventory_readonly();
    if (!inventory) return inventory.failure();
    for (const auto& observation : *inventory) {
        auto index = std::to_string(observation.interface_index);
        // A failed observation takes precedence over the settled test, so an adapter gets one
        // error text here at most. The recovery error is preferred, with the identity error as the
        // fallback.
        if (observation.recovery_observation_error || observation.identity_observation_error) {
            baseline.errors.push_back("TUN recovery observation limited interface_index=" + index + ": " +
                                      observation.recovery_observation_error.value_or(
                                          observation.identity_observation_error.value_or("")));
        } else if (!is_recovery_settled(observation)) {
            baseline.errors.push_back("effective TUN configuration remains interface_index=" + index +
                                      "; configuration preserved");
        }
        // Servers of the current configuration and unknown ones both count as still advertised: 1
        // and 2 add 3 to the total, and any total above 0 adds an error below.
        add_saturating(baseline.pyrrox_tun_dns_server_count, observation.current_pyrrox_config_match_count);
        add_saturating(baseline.pyrrox_tun_dns_server_count, observation.other_or_unknown_count);
        // Kept for failed and settled adapters too, so the list mirrors the whole inventory.
        baseline.tun_dns_observations.push_back(observation);
    }
    baseline.last_tun_cleanup = last_tun_cleanup_report();
    // Without an adapter there can be no server either, so only the cause is reported.
    if (baseline.physical_adapter_count == 0) baseline.errors.push_back("no usable physical adapter for DNS baseline");
    else if (baseline.physical_dns_server_count == 0) baseline.errors.push_back("no usable physical DNS server assignment");
    if (baseline.pyrrox_tun_dns_server_count != 0) {
        baseline.errors.push_back("Pyrrox TUN adapter still advertises " +
                                  std::to_string(baseline.pyrrox_tun_dns_server_count) + " DNS server(s)");
    }
    // Means that the observation ran to its end, not that it found nothing; the findings are in
    // the errors.
    baseline.checked = true;
    return baseline;
}

Result<bool> detect_tun_adapter_residue() {
    auto inventory = read_tun_inventory_readonly();
    if (!inventory) return inventory.failure();
    // Stops at the first unsettled adapter; an empty inventory gives false.
    return std::any_of(inventory->begin(), inventory->end(),
                       [](const auto& observation) { return !is_recovery_settled(observation); });
}

}  // namespace pyrrox::windows_tun_recovery
