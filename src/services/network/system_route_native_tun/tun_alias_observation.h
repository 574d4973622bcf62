// What Windows itself says, read-only, about the TUN alias: whether an
// interface carries it, whether that is an own virtual TUN that is up, whether
// exactly one adapter carries it, and what that adapter still holds. The call
// never fails: a problem stops the observation and is recorded in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/json/record.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"

namespace pyrrox::system_route_native_tun {

inline constexpr std::size_t kMaxAliasCandidates = 32;

struct TunAliasCandidate : json::RecordForms<TunAliasCandidate> {
    std::uint32_t interface_index = 0;
    std::uint32_t ipv6_interface_index = 0;
    std::string luid_fingerprint;
    bool alias_matches_request = false;
    bool native_identity_match = false;

    static const json::RecordSchema<TunAliasCandidate>& schema();
};

struct TunAliasObservation : json::RecordForms<TunAliasObservation> {
    std::string captured_at;
    std::string source = "native-alias-luid-all-interfaces-readonly";
    std::string requested_alias_fingerprint;
    std::optional<std::uint32_t> lookup_status;
    std::string association_status = "limited";  // "matched", "inactive", "confirmed-absent" or "limited"
    std::optional<bool> alias_exists;
    std::optional<bool> alias_active;
    std::optional<bool> recovery_inert;
    std::optional<std::uint32_t> interface_index;
    std::optional<std::string> luid_fingerprint;
    std::optional<std::string> guid_fingerprint;
    std::optional<bool> resolved_alias_matches_request;
    std::uint64_t matched_adapter_count = 0;
    std::uint64_t candidate_count = 0;
    bool candidates_truncated = false;
    std::vector<TunAliasCandidate> candidates;
    std::optional<windows_tun_recovery::NativeTunDnsObservation> configuration;
    bool observation_limited = false;
    std::optional<std::string> observation_error;
    std::optional<std::string> observation_error_stage;
    std::optional<std::uint32_t> observation_native_status;

    static const json::RecordSchema<TunAliasObservation>& schema();
};

// One lookup of the alias: absent (with the status that said so), present, or a failure.
struct TunAliasAbsent {
    std::uint32_t status = 0;
};
struct TunAliasPresent {
    std::string guid_fingerprint;
    std::string alias;
    std::uint64_t luid = 0;
    std::uint32_t interface_index = 0;
    std::uint32_t interface_type = 0;
    bool active = false;
    bool operator==(const TunAliasPresent&) const = default;
};
struct TunAliasFailure {
    std::string message;
    std::optional<std::uint32_t> status;
    std::string stage;
};
using TunAliasLookup = std::variant<TunAliasAbsent, TunAliasPresent, TunAliasFailure>;

TunAliasLookup lookup_tun_alias_native(const std::string& alias);
bool has_tun_naming_prefix(std::string_view name);
bool same_tun_alias_lookup(const TunAliasLookup& a, const TunAliasLookup& b);

TunAliasObservation observe_tun_alias_native(const std::string& alias);

}  // namespace pyrrox::system_route_native_tun
