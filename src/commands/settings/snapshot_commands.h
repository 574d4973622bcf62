// The traffic display and the DNS debug view read their snapshots.
//
// `get_traffic_snapshot` answers the traffic sampler's current sample (totals,
// rates and how the sample came about) and reports each read to the traffic
// observer, reduced to fixed labels, so that manual diagnostics can line up
// what the user saw with what the kernel counted. `get_dns_debug_snapshot`
// answers the DNS-related parts of the persisted runtime state as one
// document. Neither changes anything the runtime depends on.
#pragma once

#include <memory>
#include <string>

#include "services/runtime/traffic_stats/traffic_observation.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

inline constexpr std::string_view kTrafficSnapshotOrigin = "settings.get_traffic_snapshot";

// The answer: `downTotal`, `upTotal`, `downRate`, `upRate` (null when not
// finite), `sampledAt`, `source`, `failureReason` (null when absent), then
// `sampleAgeMs`, `cacheReason`, `rateState`, `samplerGeneration`, each left
// out when absent.
std::string write_traffic_snapshot_answer(const traffic_stats::TrafficSnapshot& snapshot);

// The observation of one read: kind "snapshot", code "snapshot_observed", the
// snapshot's generation, and its summary with the origin, rates that are
// negative or not finite as 0, `sampledAt` only when it is an RFC 3339 time of
// at most 64 bytes (else empty), the cache reason and rate state reduced to
// their fixed labels ("unknown" for any other text) and the failure reduced
// to its class.
traffic_stats::TrafficObservation traffic_snapshot_observation(const traffic_stats::TrafficSnapshot& snapshot);

// Reads the sampler's snapshot (its failure answers, nothing observed),
// submits the observation, answers the snapshot.
Result<std::string> get_traffic_snapshot(const std::shared_ptr<traffic_stats::TrafficSamplerControl>& control);
Result<std::string> get_traffic_snapshot();

// The 24-key document (keys in byte order), or the runtime state load's text.
Result<std::string> get_dns_debug_snapshot();

}  // namespace pyrrox::commands::settings
