// What one run of the TUN clean-up batch saw and did, and the process-wide
// slot that keeps the last run's report for the residue observation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"
#include "vocabulary/result.h"

namespace pyrrox::windows_tun_recovery {

struct NativeTunCleanupReport : json::RecordForms<NativeTunCleanupReport> {
    std::string captured_at;
    std::vector<NativeTunDnsObservation> before;  // one per candidate: what its triage rested on
    std::vector<NativeTunDnsObservation> after;   // one per candidate recovery was attempted on
    std::uint64_t removed_addresses = 0;
    std::uint64_t cleared_dns_families = 0;
    std::uint64_t inert_adapters = 0;
    std::uint64_t inactive_preserved_adapters = 0;
    bool assignment_changed_during_recovery = false;
    std::vector<std::string> errors;

    static const json::RecordSchema<NativeTunCleanupReport>& schema();

    // Its holders keep it as optional: null reads as no report and an absent
    // report writes null.
    static Result<std::optional<NativeTunCleanupReport>> deserialize(std::string_view text);
    using json::RecordForms<NativeTunCleanupReport>::to_value;
    static Result<json::Value> to_value(const std::optional<NativeTunCleanupReport>& report);
    // "lastTunCleanup" and the report or null, in the writer's layout.
    static void serialize_field(json::Writer& writer, const std::optional<NativeTunCleanupReport>& report);
};

// Nothing to recover: no observation error, and inert or inactive-preserved.
inline bool is_recovery_settled(const NativeTunDnsObservation& observation) { return observation.is_inert(); }

// A copy of the last report of this process; empty before the first run.
std::optional<NativeTunCleanupReport> last_tun_cleanup_report();
void store_last_tun_cleanup_report(const NativeTunCleanupReport& report);

}  // namespace pyrrox::windows_tun_recovery
