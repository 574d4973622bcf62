#include "services/network/system_route_native_tun/tun_alias_observation.h"

#include <algorithm>

#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/ip_helper.h"
#include "platform/win32_error.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/windows_tun_recovery/tun_observation.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::system_route_native_tun {

namespace {

namespace net = platform::net;
namespace wtr = windows_tun_recovery;
using json::Absence;
using json::field;
namespace kind = json::kind;

std::string luid_fingerprint_of(std::uint64_t luid) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((luid >> (8 * i)) & 0xFF);
    return "sha256:" + sha256_hex(bytes);
}

bool same_alias_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && text::equals_ascii_ci(a, b); }

// The row carries the resolved identity: its LUID and the resolved index as either of its indexes.
bool carries(const wtr::NativeAdapterRow& row, const TunAliasPresent& resolved) {
    return row.luid != 0 && row.luid == resolved.luid &&
           (row.interface_index == resolved.interface_index ||
            (row.ipv6_interface_index != 0 && row.ipv6_interface_index == resolved.interface_index));
}

void stop(TunAliasObservation& o, std::string message, std::string stage, std::optional<std::uint32_t> status = {}) {
    o.association_status = "limited";
    o.recovery_inert.reset();
    o.observation_limited = true;
    o.observation_error = std::move(message);
    o.observation_error_stage = std::move(stage);
    o.observation_native_status = status;
}

void stop(TunAliasObservation& o, const TunAliasFailure& f) { stop(o, f.message, f.stage, f.status); }

// Whether any row of the full interface table carries the alias, ignoring ASCII case.
std::variant<bool, TunAliasFailure> read_tun_alias_absence_table(const std::string& alias) {
    net::MibTable<net::MibIfRow2>* table = nullptr;
    auto status = net::get_if_table2(&table);
    if (status != net::kNoError) {
        return TunAliasFailure{"TUN alias native interface table failed status=" + std::to_string(status), status,
                               "absence-table"};
    }
    if (!table) return TunAliasFailure{"TUN alias native interface table was null", std::nullopt, "absence-table"};
    bool found = false;
    std::size_t count = std::min<std::size_t>(table->num_entries, table->table.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (same_alias_ci(wtr::wide_field_to_string(table->table[i].alias), alias)) found = true;
    }
    net::free_mib_table(table);
    return found;
}

}  // namespace

const json::RecordSchema<TunAliasCandidate>& TunAliasCandidate::schema() {
    using S = TunAliasCandidate;
    constexpr auto d = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>(
        "TunAliasCandidate", {
                                 field<&S::interface_index, kind::U32>("interfaceIndex", d),
                                 field<&S::ipv6_interface_index, kind::U32>("ipv6InterfaceIndex", d),
                                 field<&S::luid_fingerprint, kind::Text>("luidFingerprint", d),
                                 field<&S::alias_matches_request, kind::Bool>("aliasMatchesRequest", d),
                                 field<&S::native_identity_match, kind::Bool>("nativeIdentityMatch", d),
                             });
    return s;
}

const json::RecordSchema<TunAliasObservation>& TunAliasObservation::schema() {
    using S = TunAliasObservation;
    using OptU32 = kind::Optional<kind::U32>;
    using OptBool = kind::Optional<kind::Bool>;
    constexpr auto d = Absence::Default;
    static const auto& s = *new json::RecordSchema<S>(
        "TunAliasObservation",
        {
            field<&S::captured_at, kind::Text>("capturedAt", d),
            field<&S::source, kind::Text>("source", d),
            field<&S::requested_alias_fingerprint, kind::Text>("requestedAliasFingerprint", d),
            field<&S::lookup_status, OptU32>("lookupStatus", d),
            field<&S::association_status, kind::Text>("associationStatus", d),
            field<&S::alias_exists, OptBool>("aliasExists", d),
            field<&S::alias_active, OptBool>("aliasActive", d),
            field<&S::recovery_inert, OptBool>("recoveryInert", d),
            field<&S::interface_index, OptU32>("interfaceIndex", d),
            field<&S::luid_fingerprint, kind::OptText>("luidFingerprint", d),
            field<&S::guid_fingerprint, kind::OptText>("guidFingerprint", d),
            field<&S::resolved_alias_matches_request, OptBool>("resolvedAliasMatchesRequest", d),
            field<&S::matched_adapter_count, kind::U64>("matchedAdapterCount", d),
            field<&S::candidate_count, kind::U64>("candidateCount", d),
            field<&S::candidates_truncated, kind::Bool>("candidatesTruncated", d),
            field<&S::candidates, kind::List<kind::Record<TunAliasCandidate>>>("candidates", d),
            field<&S::configuration, kind::Optional<kind::Record<wtr::NativeTunDnsObservation>>>("configuration", d),
            field<&S::observation_limited, kind::Bool>("observationLimited", d),
            field<&S::observation_error, kind::OptText>("observationError", d),
            field<&S::observation_error_stage, kind::OptText>("observationErrorStage", d),
            field<&S::observation_native_status, OptU32>("observationNativeStatus", d),
        });
    return s;
}

bool has_tun_naming_prefix(std::string_view name) { return wtr::has_own_tun_prefix(name); }

TunAliasLookup lookup_tun_alias_native(const std::string& alias) {
    auto wide = utf16::from_utf8(alias);
    net::NetLuid luid = 0;
    auto status = net::convert_interface_alias_to_luid(wide.c_str(), &luid);
    if (status == platform::kErrorInvalidParameter || status == platform::kErrorNotFound) return TunAliasAbsent{status};
    if (status != net::kNoError) {
        return TunAliasFailure{"TUN alias native lookup failed status=" + std::to_string(status), status, "alias-lookup"};
    }
    net::MibIfRow2 row{};
    row.interface_luid = luid;
    if (auto read = net::get_if_entry2(&row); read != net::kNoError) {
        return TunAliasFailure{"TUN alias interface read failed status=" + std::to_string(read), read, "interface-read"};
    }
    if (row.interface_luid != luid) {
        return TunAliasFailure{"TUN alias LUID changed during native interface read", std::nullopt, "association"};
    }
    return TunAliasPresent{wtr::guid_fingerprint(row.interface_guid), wtr::wide_field_to_string(row.alias),
                           row.interface_luid, row.interface_index, row.type, row.oper_status == net::kIfOperStatusUp};
}

bool same_tun_alias_lookup(const TunAliasLookup& a, const TunAliasLookup& b) {
    if (auto* x = std::get_if<TunAliasPresent>(&a)) {
        auto* y = std::get_if<TunAliasPresent>(&b);
        return y && *x == *y;
    }
    if (auto* x = std::get_if<TunAliasAbsent>(&a)) {
        auto* y = std::get_if<TunAliasAbsent>(&b);
        return y && x->status == y->status;
    }
    return false;
}

TunAliasObservation observe_tun_alias_native(const std::string& alias) {
    TunAliasObservation o;
    o.captured_at = timestamp::format_rfc3339_utc(std::chrono::system_clock::now());
    o.requested_alias_fingerprint = "sha256:" + sha256_hex(alias);
    if (alias.empty() || alias.find('\0') != std::string::npos || !has_tun_naming_prefix(alias)) {
        stop(o, "configured TUN alias is invalid or outside the Pyrrox naming contract", "validation");
        return o;
    }

    auto first = lookup_tun_alias_native(alias);
    if (auto* failure = std::get_if<TunAliasFailure>(&first)) {
        stop(o, *failure);
        return o;
    }
    const auto* resolved = std::get_if<TunAliasPresent>(&first);
    if (auto* absent = std::get_if<TunAliasAbsent>(&first)) o.lookup_status = absent->status;
    if (resolved) {
        o.alias_exists = true;
        o.alias_active = resolved->active;
        o.interface_index = resolved->interface_index;
        o.luid_fingerprint = luid_fingerprint_of(resolved->luid);
        o.guid_fingerprint = resolved->guid_fingerprint;
        o.resolved_alias_matches_request = same_alias_ci(resolved->alias, alias);
    }

    auto adapters = wtr::query_adapter_addresses(true);
    if (!adapters) {
        stop(o, adapters.error(), "adapter-enumeration");
        return o;
    }
    std::vector<std::pair<const wtr::NativeAdapterRow*, bool>> candidates;
    for (const auto& row : *adapters) {
        bool identity = resolved && carries(row, *resolved);
        if (has_tun_naming_prefix(row.alias) || has_tun_naming_prefix(row.description) ||
            same_alias_ci(row.alias, alias) || identity) {
            candidates.emplace_back(&row, identity);
        }
    }
    o.candidate_count = candidates.size();
    o.candidates_truncated = candidates.size() > kMaxAliasCandidates;
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second;
        return a.first->interface_index < b.first->interface_index;
    });
    for (std::size_t i = 0; i < std::min(candidates.size(), kMaxAliasCandidates); ++i) {
        const auto& row = *candidates[i].first;
        o.candidates.push_back({{}, row.interface_index, row.ipv6_interface_index, luid_fingerprint_of(row.luid),
                                same_alias_ci(row.alias, alias), candidates[i].second});
    }

    if (!resolved) {
        bool listed = std::any_of(adapters->begin(), adapters->end(),
                                  [&](const auto& row) { return same_alias_ci(row.alias, alias); });
        if (listed) {
            stop(o, "configured TUN alias lookup conflicts with native enumeration", "association");
            return o;
        }
        auto table = read_tun_alias_absence_table(alias);
        if (auto* failure = std::get_if<TunAliasFailure>(&table)) {
            stop(o, *failure);
            return o;
        }
        if (std::get<bool>(table)) {
            stop(o, "configured TUN alias lookup conflicts with native enumeration", "association");
            return o;
        }
        auto second = lookup_tun_alias_native(alias);
        if (auto* failure = std::get_if<TunAliasFailure>(&second)) {
            stop(o, *failure);
            return o;
        }
        if (!same_tun_alias_lookup(first, second)) {
            stop(o, "configured TUN alias changed during absence observation", "stability");
            return o;
        }
        o.association_status = "confirmed-absent";
        o.alias_exists = false;
        o.alias_active = false;
        return o;
    }

    if (resolved->interface_index == 0 || resolved->luid == 0 || resolved->interface_type != net::kIfTypePropVirtual ||
        !has_tun_naming_prefix(resolved->alias)) {
        stop(o, "resolved TUN alias is not a verifiable Pyrrox virtual interface", "association");
        return o;
    }
    std::vector<const wtr::NativeAdapterRow*> matched;
    bool conflicting = false;
    for (const auto& row : *adapters) {
        if (carries(row, *resolved)) matched.push_back(&row);
        else if (same_alias_ci(row.alias, alias)) conflicting = true;
    }
    o.matched_adapter_count = matched.size();
    if (matched.size() > 1 || conflicting) {
        stop(o, "configured TUN alias association is ambiguous or conflicts with native identity", "association");
        return o;
    }
    if (matched.empty()) {
        if (resolved->active) {
            stop(o, "active TUN alias has no unique all-interface configuration row", "association");
            return o;
        }
        o.association_status = "inactive";
    } else {
        auto row = *matched.front();
        if (row.alias != resolved->alias || row.interface_type != resolved->interface_type) {
            stop(o, "enumerated TUN row changed from the resolved native interface", "association");
            return o;
        }
        row.interface_index = resolved->interface_index;
        auto table = wtr::read_unicast_address_table(net::kAfUnspec);
        if (!table) {
            stop(o, table.error(), "unicast-table");
            return o;
        }
        auto merged = wtr::collect_tun_unicast_rows(row, *table);
        if (!merged) {
            stop(o, merged.error(), "unicast-table");
            return o;
        }
        o.configuration = wtr::classify_tun_adapter_identity(*merged, true);
        const auto& c = *o.configuration;
        if (c.recovery_observation_error || c.identity_observation_error) {
            stop(o, c.recovery_observation_error ? *c.recovery_observation_error : *c.identity_observation_error,
                 "configuration");
            return o;
        }
        if (!c.recovery_inert || c.actual_guid_fingerprint != resolved->guid_fingerprint) {
            stop(o, "TUN configuration identity is incomplete or differs from alias resolution", "association");
            return o;
        }
        o.recovery_inert = c.recovery_inert;
        o.association_status = "matched";
    }

    auto second = lookup_tun_alias_native(alias);
    if (auto* failure = std::get_if<TunAliasFailure>(&second)) {
        stop(o, *failure);
        return o;
    }
    if (!same_tun_alias_lookup(first, second)) {
        stop(o, "TUN alias LUID/index/GUID or activity changed during observation", "stability");
    }
    return o;
}

}  // namespace pyrrox::system_route_native_tun
