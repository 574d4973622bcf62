// Whether the machine still carries TUN residue, read without changing
// anything and without the recovery coordinator lock: the DNS baseline that
// startup and network recovery record, and the one-question residue gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "services/network/windows_tun_recovery/tun_cleanup_report.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"

namespace pyrrox::windows_tun_recovery {

// The DNS baseline of the startup recovery report: the usable physical adapters
// and their DNS servers, what each own TUN adapter still advertises, and the
// last TUN clean-up report of this process.
struct NativePhysicalDnsBaseline : json::RecordForms<NativePhysicalDnsBaseline> {
    bool checked = false;
    std::uint64_t physical_adapter_count = 0;
    std::uint64_t physical_dns_server_count = 0;
    std::uint64_t pyrrox_tun_dns_server_count = 0;
    std::vector<NativeTunDnsObservation> tun_dns_observations;
    std::optional<NativeTunCleanupReport> last_tun_cleanup;
    std::vector<std::string> errors;

    static const json::RecordSchema<NativePhysicalDnsBaseline>& schema();

    // Null reads as no baseline. "checked", the three counts and "errors" must
    // be there; a missing observation list is empty and a missing report null.
    static Result<std::optional<NativePhysicalDnsBaseline>> deserialize(std::string_view text);
    // "dnsBaseline" and the baseline or null, in the writer's layout (compact,
    // or the file layout at the enclosing document's indentation). The record
    // forms add the whole-record writers and `to_value`.
    using json::RecordForms<NativePhysicalDnsBaseline>::serialize;
    static void serialize(json::Writer& writer, const std::optional<NativePhysicalDnsBaseline>& baseline);
};

// Fails only when the adapter list or the TUN inventory cannot be read.
Result<NativePhysicalDnsBaseline> observe_tun_adapter_residue();
// True when some own TUN adapter is not settled.
Result<bool> detect_tun_adapter_residue();

}  // namespace pyrrox::windows_tun_recovery
