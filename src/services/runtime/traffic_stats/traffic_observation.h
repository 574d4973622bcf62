// Traffic observations: what producers of traffic events (the kernel totals
// query, the sampler, the snapshot command, the runtime host's session reset)
// hand to the traffic observer, and the event details the observer keeps and
// records for manual diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

namespace pyrrox::traffic_stats {

// A sample attached to a "snapshot" observation; filled by the traffic
// snapshot command, only carried and written here.
struct TrafficObservationSample {
    std::string label;
    double down_rate = 0;
    double up_rate = 0;
    std::uint64_t down_total = 0;
    std::uint64_t up_total = 0;
    std::string source;
    std::string sampled_at;
    std::optional<std::uint64_t> sample_age_ms;
    std::optional<std::string> cache_reason;
    std::optional<std::string> rate_state;
    std::optional<std::string> failure_reason;
    std::optional<std::uint64_t> sampler_generation;

    // All twelve keys; absent values and a rate that is not finite as null.
    json::Value to_value() const;
};

// Kinds: "totals", "query_failed", "sampler_failed", "session_reset",
// "snapshot"; the code is the outcome or reason.
struct TrafficObservation {
    std::string kind;
    std::string code;
    std::optional<std::uint64_t> sampler_generation;
    std::optional<std::uint64_t> down_total;
    std::optional<std::uint64_t> up_total;
    std::optional<bool> retained_cache;
    std::optional<bool> retained_rates;
    std::optional<std::uint64_t> sample_age_ms;
    std::optional<std::string> rate_state;
    std::optional<TrafficObservationSample> snapshot;
};

// One element of the observer's queue: the observation, its submission time,
// the manual-diagnostics session of that moment and its sequence number.
struct QueuedTrafficObservation {
    TrafficObservation observation;
    std::string enqueued_at;
    std::optional<manual_diagnostics::ManualDiagnosticBinding> binding;
    std::uint64_t sequence = 0;
};

// A rate as written: null when it is not finite.
json::Value finite_rate_or_null(double rate);

// The process's random identifier (a version-4 UUID as 32 lower-case digits,
// which the event redaction keeps), made on first use and kept for the life of the process; nothing while the random source
// fails (asked again next time).
std::optional<std::string> traffic_sampler_instance();

// `sequence`, `enqueuedAt`, `producerPid`, `scopeBound`, `event` (every field
// of the observation, absent ones null) and `samplerInstance`; with a sample,
// its keys at the top level as well.
json::Value build_traffic_observation_details(const QueuedTrafficObservation& queued);

}  // namespace pyrrox::traffic_stats
