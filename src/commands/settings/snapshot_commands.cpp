#include "commands/settings/snapshot_commands.h"

#include <array>
#include <cmath>

#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/runtime_snapshot/dns_debug_snapshot.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "services/runtime/traffic_stats/traffic_totals.h"

namespace pyrrox::commands::settings {
namespace {

using traffic_stats::TrafficSnapshot;

constexpr std::size_t kMaxObservedTimeBytes = 64;
constexpr std::array<std::string_view, 4> kCacheReasons{"fresh_sample_cache", "sample_interval_guard",
                                                        "stats_query_failed", "runtime_session_stopped"};
constexpr std::array<std::string_view, 6> kRateStates{"measured", "initial", "retained",
                                                      "cached", "stopped", "cached_zero"};

// A label the observer may record: one of `known`, or "unknown" for any other
// text (the snapshot's texts never reach diagnostics unchecked).
template <std::size_t N>
std::optional<std::string> reduce_label(const std::optional<std::string>& text,
                                        const std::array<std::string_view, N>& known) {
    if (!text) return std::nullopt;
    for (std::string_view label : known) {
        if (*text == label) return std::string(label);
    }
    return std::string("unknown");
}

double observed_rate(double rate) { return std::isfinite(rate) && rate >= 0 ? rate : 0; }

void write_rate(json::Writer& w, double rate) {
    if (std::isfinite(rate)) w.floating(rate);
    else w.null();
}

}  // namespace

std::string write_traffic_snapshot_answer(const TrafficSnapshot& snapshot) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("downTotal");
    w.unsigned_integer(snapshot.down_total);
    w.key("upTotal");
    w.unsigned_integer(snapshot.up_total);
    w.key("downRate");
    write_rate(w, snapshot.down_rate);
    w.key("upRate");
    write_rate(w, snapshot.up_rate);
    w.key("sampledAt");
    w.string(snapshot.sampled_at);
    w.key("source");
    w.string(snapshot.source);
    w.key("failureReason");
    if (snapshot.failure_reason) w.string(*snapshot.failure_reason);
    else w.null();
    if (snapshot.sample_age_ms) {
        w.key("sampleAgeMs");
        w.unsigned_integer(*snapshot.sample_age_ms);
    }
    if (snapshot.cache_reason) {
        w.key("cacheReason");
        w.string(*snapshot.cache_reason);
    }
    if (snapshot.rate_state) {
        w.key("rateState");
        w.string(*snapshot.rate_state);
    }
    if (snapshot.sampler_generation) {
        w.key("samplerGeneration");
        w.unsigned_integer(*snapshot.sampler_generation);
    }
    w.end_object();
    return w.take();
}

traffic_stats::TrafficObservation traffic_snapshot_observation(const TrafficSnapshot& snapshot) {
    traffic_stats::TrafficObservationSample sample;
    sample.label = std::string(kTrafficSnapshotOrigin);
    sample.down_rate = observed_rate(snapshot.down_rate);
    sample.up_rate = observed_rate(snapshot.up_rate);
    sample.down_total = snapshot.down_total;
    sample.up_total = snapshot.up_total;
    sample.source = snapshot.source;
    if (snapshot.sampled_at.size() <= kMaxObservedTimeBytes && timestamp::parse_rfc3339(snapshot.sampled_at)) {
        sample.sampled_at = snapshot.sampled_at;
    }
    sample.sample_age_ms = snapshot.sample_age_ms;
    sample.cache_reason = reduce_label(snapshot.cache_reason, kCacheReasons);
    sample.rate_state = reduce_label(snapshot.rate_state, kRateStates);
    if (snapshot.failure_reason) {
        sample.failure_reason = std::string(traffic_stats::classify_traffic_failure(*snapshot.failure_reason));
    }
    sample.sampler_generation = snapshot.sampler_generation;

    traffic_stats::TrafficObservation observation;
    observation.kind = "snapshot";
    observation.code = "snapshot_observed";
    observation.sampler_generation = snapshot.sampler_generation;
    observation.snapshot = std::move(sample);
    return observation;
}

Result<std::string> get_traffic_snapshot(const std::shared_ptr<traffic_stats::TrafficSamplerControl>& control) {
    auto snapshot = traffic_stats::read_traffic_snapshot(control);
    if (!snapshot) return snapshot.failure();
    // Through the sampler's own sink: the observer of the process, or a test's.
    control->seams.submit(traffic_snapshot_observation(*snapshot));
    return write_traffic_snapshot_answer(*snapshot);
}

Result<std::string> get_traffic_snapshot() { return get_traffic_snapshot(traffic_stats::process_traffic_sampler()); }

Result<std::string> get_dns_debug_snapshot() {
    auto document = runtime_snapshot::build_dns_debug_snapshot();
    if (!document) return document.failure();
    return json::to_compact(*document);
}

}  // namespace pyrrox::commands::settings
