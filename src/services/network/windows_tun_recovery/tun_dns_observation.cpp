#include "services/network/windows_tun_recovery/tun_dns_observation.h"

#include "foundation/sha256.h"

namespace pyrrox::windows_tun_recovery {

namespace {

using json::Absence;
using json::field;
namespace kind = json::kind;

// The DNS servers the kernel configuration gives its TUN.
constexpr std::string_view kOwnDnsV4 = "172.19.0.2";
constexpr std::string_view kOwnDnsV6 = "fdfe:dcba:9876::2";

bool is_placeholder(const ip::Address& address) {
    return address.family == ip::Family::V6 &&
           (address == *ip::parse_address("fec0:0:0:ffff::1") || address == *ip::parse_address("fec0:0:0:ffff::2") ||
            address == *ip::parse_address("fec0:0:0:ffff::3"));
}

bool is_non_routable(const ip::Address& address) {
    if (address.family == ip::Family::V4) {
        return address.is_unspecified() || ip::in_prefix(address, "127.0.0.0", 8) || ip::in_prefix(address, "169.254.0.0", 16);
    }
    return address.is_unspecified() || address == *ip::parse_address("::1") || ip::in_prefix(address, "ff00::", 8) ||
           ip::in_prefix(address, "fe80::", 10);
}

std::string attribution(const NativeTunDnsObservation& r) {
    if (r.current_pyrrox_config_match_count > 0 && r.other_or_unknown_count > 0) return "mixed-assignments-writer-unknown";
    if (r.current_pyrrox_config_match_count > 0) return "matches-pyrrox-config-writer-not-proven";
    if (r.other_or_unknown_count > 0) return "not-current-pyrrox-config-writer-unknown";
    if (r.windows_placeholder_count > 0) return "windows-placeholder-pattern-writer-not-proven";
    return "no-effective-dns-assignment";
}

}  // namespace

const json::RecordSchema<NativeTunDnsEntry>& NativeTunDnsEntry::schema() {
    using S = NativeTunDnsEntry;
    static const auto& s = *new json::RecordSchema<S>(
        "NativeTunDnsEntry", {
                                 field<&S::family, kind::Text>("family", Absence::Default),
                                 field<&S::classification, kind::Text>("classification", Absence::Default),
                                 field<&S::address_fingerprint, kind::Text>("addressFingerprint", Absence::Default),
                             });
    return s;
}

const json::RecordSchema<NativeTunDnsObservation>& NativeTunDnsObservation::schema() {
    using S = NativeTunDnsObservation;
    using OptU64 = kind::Optional<kind::U64>;
    using OptBool = kind::Optional<kind::Bool>;
    constexpr auto d = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>(
        "NativeTunDnsObservation",
        {
            field<&S::interface_index, kind::U32>("interfaceIndex", d),
            field<&S::ipv6_interface_index, kind::U32>("ipv6InterfaceIndex", d),
            field<&S::assigned_count, kind::U64>("assignedCount", d),
            field<&S::windows_placeholder_count, kind::U64>("windowsPlaceholderCount", d),
            field<&S::current_pyrrox_config_match_count, kind::U64>("currentPyrroxConfigMatchCount", d),
            field<&S::other_or_unknown_count, kind::U64>("otherOrUnknownCount", d),
            field<&S::ignored_non_routable_count, kind::U64>("ignoredNonRoutableCount", d),
            field<&S::identity_confirmed, kind::Bool>("identityConfirmed", d),
            field<&S::identity_status, kind::Text>("identityStatus", d),
            field<&S::identity_observation_error, kind::OptText>("identityObservationError", d),
            field<&S::actual_guid_fingerprint, kind::OptText>("actualGuidFingerprint", d),
            field<&S::expected_guid_fingerprint, kind::OptText>("expectedGuidFingerprint", d),
            field<&S::assigned_unicast_count, kind::U64>("assignedUnicastCount", d),
            field<&S::meaningful_unicast_count, kind::U64>("meaningfulUnicastCount", d),
            field<&S::link_local_unicast_count, kind::U64>("linkLocalUnicastCount", d),
            field<&S::unspecified_unicast_count, kind::U64>("unspecifiedUnicastCount", d),
            field<&S::effective_gateway_count, kind::U64>("effectiveGatewayCount", d),
            field<&S::attached_route_count, OptU64>("attachedRouteCount", d),
            field<&S::hazardous_route_count, OptU64>("hazardousRouteCount", d),
            field<&S::recovery_inert, OptBool>("recoveryInert", d),
            field<&S::recovery_inactive_preserved, OptBool>("recoveryInactivePreserved", d),
            field<&S::interface_active, OptBool>("interfaceActive", d),
            field<&S::recovery_observation_error, kind::OptText>("recoveryObservationError", d),
            field<&S::writer_attribution, kind::Text>("writerAttribution", d),
            field<&S::concurrent_writer_evidence, kind::Text>("concurrentWriterEvidence", d),
            field<&S::current_kernel_can_write_interface_dns, kind::Bool>("currentKernelCanWriteInterfaceDns", d),
            field<&S::entries, kind::List<kind::Record<NativeTunDnsEntry>>>("entries", d),
        });
    return s;
}

bool NativeTunDnsObservation::is_inert() const {
    if (recovery_observation_error || identity_observation_error) return false;
    if (recovery_inert == true) return true;
    return recovery_inactive_preserved == true && interface_active == false && current_pyrrox_config_match_count == 0 &&
           other_or_unknown_count == 0 && effective_gateway_count == 0 && hazardous_route_count == 0u;
}

void NativeTunDnsObservation::serialize_list(json::Writer& writer, std::string_view key,
                                             const std::vector<NativeTunDnsObservation>& records) {
    writer.key(key);
    json::kind::List<json::kind::Record<NativeTunDnsObservation>>::write(writer, records);
}

std::string_view classify_tun_dns_address(const ip::Address& address) {
    if (is_placeholder(address)) return kDnsPlaceholder;
    if (is_non_routable(address)) return kDnsNonRoutable;
    auto text = ip::format_address(address);
    if (text == kOwnDnsV4 || text == kOwnDnsV6) return kDnsCurrentConfig;
    return kDnsOtherOrUnknown;
}

NativeTunDnsObservation observe_tun_dns_assignments(const NativeAdapterRow& row, bool identity_confirmed) {
    NativeTunDnsObservation r;
    r.interface_index = row.interface_index;
    r.ipv6_interface_index = row.ipv6_interface_index;
    r.identity_confirmed = identity_confirmed;
    for (const auto& server : row.dns_servers) {
        auto classification = classify_tun_dns_address(server);
        if (classification == kDnsPlaceholder) ++r.windows_placeholder_count;
        else if (classification == kDnsNonRoutable) ++r.ignored_non_routable_count;
        else if (classification == kDnsCurrentConfig) ++r.current_pyrrox_config_match_count;
        else ++r.other_or_unknown_count;
        NativeTunDnsEntry entry;
        entry.family = server.family == ip::Family::V4 ? "ipv4" : "ipv6";
        entry.classification = std::string(classification);
        entry.address_fingerprint = "sha256:" + sha256_hex(ip::format_address(server));
        r.entries.push_back(std::move(entry));
    }
    r.assigned_count = r.entries.size();
    r.writer_attribution = attribution(r);
    r.concurrent_writer_evidence = "not-collected-no-writer-audit";
    r.current_kernel_can_write_interface_dns = true;
    return r;
}

}  // namespace pyrrox::windows_tun_recovery
