#include "services/runtime/traffic_stats/traffic_observation.h"

#include <cmath>
#include <mutex>

#include "foundation/uuid_v4.h"
#include "platform/process.h"
#include "vocabulary/uuid.h"

namespace pyrrox::traffic_stats {

json::Value finite_rate_or_null(double rate) { return std::isfinite(rate) ? json::Value(rate) : json::Value(nullptr); }

json::Value TrafficObservationSample::to_value() const {
    json::Value out = json::Value::object();
    out["label"] = label;
    out["downRate"] = finite_rate_or_null(down_rate);
    out["upRate"] = finite_rate_or_null(up_rate);
    out["downTotal"] = down_total;
    out["upTotal"] = up_total;
    out["source"] = source;
    out["sampledAt"] = sampled_at;
    out["sampleAgeMs"] = json::or_null(sample_age_ms);
    out["cacheReason"] = json::or_null(cache_reason);
    out["rateState"] = json::or_null(rate_state);
    out["failureReason"] = json::or_null(failure_reason);
    out["samplerGeneration"] = json::or_null(sampler_generation);
    return out;
}

std::optional<std::string> traffic_sampler_instance() {
    // Never destroyed: the observer's thread asks until the process ends.
    static auto* mutex = new std::mutex;
    static auto* instance = new std::optional<std::string>;
    std::lock_guard lock(*mutex);
    // 32 digits, never hyphenated: the event redaction replaces the 8-4-4-4-12
    // layout, and a sampler the session's events cannot name makes every
    // sample a counting session of its own.
    if (!*instance) {
        if (auto made = uuid::random_v4()) *instance = uuid::to_simple_text(*made);
    }
    return *instance;
}

json::Value build_traffic_observation_details(const QueuedTrafficObservation& queued) {
    const TrafficObservation& o = queued.observation;
    std::optional<json::Value> sample;
    if (o.snapshot) sample = o.snapshot->to_value();

    json::Value event = json::Value::object();
    event["kind"] = o.kind;
    event["code"] = o.code;
    event["samplerGeneration"] = json::or_null(o.sampler_generation);
    event["downTotal"] = json::or_null(o.down_total);
    event["upTotal"] = json::or_null(o.up_total);
    event["retainedCache"] = json::or_null(o.retained_cache);
    event["retainedRates"] = json::or_null(o.retained_rates);
    event["sampleAgeMs"] = json::or_null(o.sample_age_ms);
    event["rateState"] = json::or_null(o.rate_state);
    event["snapshot"] = sample ? *sample : json::Value(nullptr);

    json::Value details = json::Value::object();
    if (sample) {
        for (const auto& [key, value] : sample->items()) details[key] = value;
    }
    details["sequence"] = queued.sequence;
    details["enqueuedAt"] = queued.enqueued_at;
    details["producerPid"] = platform::current_process_id();
    details["scopeBound"] = queued.binding.has_value();
    details["event"] = std::move(event);
    details["samplerInstance"] = json::or_null(traffic_sampler_instance());
    return details;
}

}  // namespace pyrrox::traffic_stats
