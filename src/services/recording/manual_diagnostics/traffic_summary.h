// The traffic samples of one session summarised once, at stop: how many
// "traffic.snapshot" events were usable, the bytes that moved between
// neighbouring samples of one sampler session, the counters that went back,
// the rates, caches and failures as the sampler reported them, and why the
// figures are limited ("manual-traffic-summary-v1").
//
// Pure: reads no clock, file or setting, takes no lock and records nothing.
// Totals are only compared within one sampler session (the sampler's
// identity and generation, else the "traffic.session_reset" boundaries), so a
// boundary never shows as a negative or a huge delta. Events of any shape
// summarise: a member of the wrong type is absent, a sample lacking what it
// needs is invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/json/value.h"
#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/session_records.h"

namespace pyrrox::manual_diagnostics {

inline constexpr std::string_view kTrafficSnapshotKey = "traffic.snapshot";
inline constexpr std::string_view kTrafficSessionResetKey = "traffic.session_reset";

// One "traffic.snapshot" event as the summary reads it.
struct ManualTrafficSample {
    // Totals and age: a non-negative integer as it is, a finite non-negative
    // float truncated (2^64 and above saturate); anything else absent.
    std::optional<std::uint64_t> down_total;
    std::optional<std::uint64_t> up_total;
    // Any JSON number, negative ones too.
    std::optional<double> down_rate;
    std::optional<double> up_rate;
    std::optional<std::uint64_t> sample_age_ms;
    std::string sampled_at_text;  // `sampledAt` when a string, as recorded; empty otherwise
    std::optional<std::string> source;
    std::optional<std::string> cache_reason;
    std::optional<std::string> rate_state;
    std::uint64_t event_index = 0;      // position among all events, from 0
    std::uint64_t session_ordinal = 0;  // the sampler session, numbered by first appearance
    std::optional<timestamp::Instant> sampled_at;
    bool has_failure = false;  // `failureReason` neither missing, null nor ""

    // A time and both totals.
    bool is_valid() const { return sampled_at && down_total && up_total; }
};

// The walk from events to samples: the position (the next event index), the
// "traffic.session_reset" events passed, whether any reset carries
// `enqueuedAt` (its producer names the sampler in every sample), and the
// sampler sessions' keys with their ordinals.
struct ManualTrafficSampleWalk {
    std::span<const ManualDiagnosticEvent> events;
    std::size_t position = 0;
    std::uint64_t session_resets_passed = 0;
    bool identity_markers = false;
    std::unordered_map<std::string, std::uint64_t> session_ordinals;
};

// A walk at the first event, its identity-marker flag set from the whole list.
ManualTrafficSampleWalk begin_manual_traffic_samples(std::span<const ManualDiagnosticEvent> events);

// The sample of the next "traffic.snapshot" event, counting every reset passed
// on the way; none at the end of the list (every reset then counted).
std::optional<ManualTrafficSample> next_manual_traffic_sample(ManualTrafficSampleWalk& walk);

// The summary object: its 41 members in byte order of their names.
using ManualTrafficSummary = json::Value;

// The events in recorded order, read only; never fails.
ManualTrafficSummary summarize_manual_traffic(std::span<const ManualDiagnosticEvent> events);

}  // namespace pyrrox::manual_diagnostics
