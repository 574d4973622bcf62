/*
 * Reduces a list of events to one JSON object. A walk turns snapshot events into samples and gives
 * each a sampler-session ordinal; the sorted samples are then tallied for rates, labels, ages and
 * failures, and neighbouring valid samples are compared for bytes moved. The walk must run to its
 * end before its reset count is read, and the sort must come before the comparison, which relies
 * on each session being contiguous and in time order. Samples without a time or a total still
 * count in the tallies but take no part in the comparison.
 */
#include "services/recording/manual_diagnostics/traffic_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "services/recording/manual_diagnostics/routing_segments.h"
#include "vocabulary/saturating.h"
#include "vocabulary/uuid.h"

namespace pyrrox::manual_diagnostics {
namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

const json::Value* member(const json::Value& details, std::string_view key) {
    if (!details.is_object()) return nullptr;
    auto found = details.find(key);
    return found == details.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> counter_member(const json::Value& details, std::string_view key) {
    const json::Value* value = member(details, key);
    if (!value) return std::nullopt;
    if (value->is_number_float()) {
        const double x = value->get<double>();
        // NaN, infinities and negatives count as absent, so they make the sample invalid when they
        // stand for a total.
        if (!std::isfinite(x) || x < 0) return std::nullopt;
        // The literal is 2^64. Converting a double that large to uint64_t is undefined, so the cap
        // must come before the cast. Below it the fraction is cut: 12.9 gives 12.
        if (x >= 18446744073709551616.0) return kMaxCount;
        return static_cast<std::uint64_t>(x);
    }
    return store::non_negative_integer(*value);
}

// Does no range check: a negative rate is kept here and left out later by takes_part_in_peak.
std::optional<double> rate_member(const json::Value& details, std::string_view key) {
    const json::Value* value = member(details, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> text_copy(const json::Value& details, std::string_view key) {
    const auto text = store::text_member(details, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Any value other than null and the empty text marks a failure, whatever its kind: "timeout",
// false and an empty object all count.
bool failure_member(const json::Value& details) {
    const json::Value* value = member(details, "failureReason");
    if (!value || value->is_null()) return false;
    return !value->is_string() || !value->get_ref<const std::string&>().empty();
}

// "sampler:<instance>:<generation>" when the sample names its sampler: a UUID
// text in any of its four forms and a non-negative integer generation.
std::optional<std::string> sampler_identity_key(const json::Value& details) {
    const auto instance = store::text_member(details, "samplerInstance");
    if (!instance) return std::nullopt;
    const json::Value* generation_value = member(details, "samplerGeneration");
    const auto generation = generation_value ? store::non_negative_integer(*generation_value) : std::nullopt;
    // Both parts are needed; with one missing or malformed the sample counts as unnamed. The parse
    // is only a check, and the key keeps the instance text as recorded.
    if (!generation || !uuid::parse_uuid(*instance)) return std::nullopt;
    std::string key = "sampler:";
    key.append(*instance).append(":").append(std::to_string(*generation));
    return key;
}

// Only the presence of `enqueuedAt` matters, not its value or kind.
bool is_identity_marker(const ManualDiagnosticEvent& event) {
    return event.key == kTrafficSessionResetKey && event.details.is_object() && event.details.contains("enqueuedAt");
}

// Chooses the key that decides which samples may be compared: the sampler's own identity if given,
// else a key that depends on whether the session has identity markers.
std::uint64_t session_ordinal_of(ManualTrafficSampleWalk& walk, const json::Value& details, std::size_t index) {
    std::string key;
    if (auto identity = sampler_identity_key(details)) {
        key = std::move(*identity);
    } else if (walk.identity_markers) {
        // With markers in the list, the resets passed do not tell which sampler an unnamed sample
        // belongs to. The event index makes a session of its own, so its totals are never
        // subtracted from another sample's.
        key = "unknown:" + std::to_string(index);
    } else {
        // Without markers the resets themselves are the boundaries: snapshot, snapshot, reset,
        // snapshot gives "legacy:0" twice and then "legacy:1".
        key = "legacy:" + std::to_string(walk.session_resets_passed);
    }
    // A new key gets the number of keys seen so far, giving 0, 1, 2 in order of appearance;
    // try_emplace leaves a known key with the ordinal it has.
    const std::uint64_t next = walk.session_ordinals.size();
    return walk.session_ordinals.try_emplace(std::move(key), next).first->second;
}

ManualTrafficSample sample_of(ManualTrafficSampleWalk& walk, const json::Value& details, std::size_t index) {
    ManualTrafficSample sample;
    sample.down_total = counter_member(details, "downTotal");
    sample.up_total = counter_member(details, "upTotal");
    sample.down_rate = rate_member(details, "downRate");
    sample.up_rate = rate_member(details, "upRate");
    sample.sample_age_ms = counter_member(details, "sampleAgeMs");
    if (auto text = store::text_member(details, "sampledAt")) sample.sampled_at_text = *text;
    sample.source = text_copy(details, "source");
    sample.cache_reason = text_copy(details, "cacheReason");
    sample.rate_state = text_copy(details, "rateState");
    sample.event_index = index;
    sample.session_ordinal = session_ordinal_of(walk, details, index);
    // The text is kept beside the parsed time because the summary gives the first and last times
    // back as recorded.
    sample.sampled_at = timestamp::parse_rfc3339(sample.sampled_at_text);
    sample.has_failure = failure_member(details);
    return sample;
}

// Session comes before time, so a sample of session 1 sorts after all of session 0 even if its
// clock reads earlier. Within a session the time decides, since events may be recorded out of
// sampling order, and the event index settles equal times.
bool before_in_summary_order(const ManualTrafficSample& a, const ManualTrafficSample& b) {
    if (a.session_ordinal != b.session_ordinal) return a.session_ordinal < b.session_ordinal;
    if (a.sampled_at != b.sampled_at) return a.sampled_at < b.sampled_at;  // absent first
    return a.event_index < b.event_index;
}

// An absent rate is not a zero rate.
bool is_zero(const std::optional<double>& rate) { return rate && *rate == 0.0; }

// Keeps negative and non-finite rates out of the peak, where an infinity would hide every real
// value.
bool takes_part_in_peak(const std::optional<double>& rate) { return rate && std::isfinite(*rate) && *rate >= 0; }

json::Value count_object(const std::map<std::string, std::uint64_t, std::less<>>& counts) {
    json::Value out = json::Value::object();
    for (const auto& [text, count] : counts) out[text] = count;
    return out;
}

// Looks up without inserting. operator[] would add a zero entry for a source never seen, and it
// would then show up in "sourceCounts".
std::uint64_t count_of(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view text) {
    auto found = counts.find(text);
    return found == counts.end() ? 0 : found->second;
}

// The first "traffic.snapshot" whose details do not name their sampler.
bool has_unattributed_snapshot(std::span<const ManualDiagnosticEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const ManualDiagnosticEvent& e) {
        return e.key == kTrafficSnapshotKey && !sampler_identity_key(e.details);
    });
}

// Kept once for download and once for upload, so the loops below can run the same code for both
// through a pointer. Without a usable rate the peak stays 0.
struct DirectionTally {
    std::uint64_t positive_delta = 0;
    std::uint64_t counter_resets = 0;
    std::uint64_t nonzero_rate_windows = 0;
    std::uint64_t zero_rate_with_growth = 0;
    std::uint64_t zero_rate_samples = 0;
    double peak_rate = 0;
};

// Null when the totals do not form one unbroken run. `last < first` can hold with no reset
// counted, because samples of equal time are not compared: 100 and then 40 at one instant would
// wrap around in the unsigned subtraction.
json::Value net_delta(std::uint64_t first, std::uint64_t last, std::uint64_t resets, std::uint64_t cross_session) {
    if (resets != 0 || cross_session != 0 || last < first) return nullptr;
    return last - first;
}

}  // namespace

ManualTrafficSampleWalk begin_manual_traffic_samples(std::span<const ManualDiagnosticEvent> events) {
    ManualTrafficSampleWalk walk;
    walk.events = events;
    // Set from the whole list before the first sample is read, because a marker late in the list
    // also decides how earlier unnamed samples are keyed. The walk holds a span, so the events
    // must outlive it.
    walk.identity_markers = std::any_of(events.begin(), events.end(), is_identity_marker);
    return walk;
}

std::optional<ManualTrafficSample> next_manual_traffic_sample(ManualTrafficSampleWalk& walk) {
    while (walk.position < walk.events.size()) {
        // The position moves on before the event is handled, so the next call resumes after the
        // sample returned here.
        const std::size_t index = walk.position++;
        const ManualDiagnosticEvent& event = walk.events[index];
        if (event.key == kTrafficSessionResetKey) {
            ++walk.session_resets_passed;
        } else if (event.key == kTrafficSnapshotKey) {
            return sample_of(walk, event.details, index);
        }
    }
    return std::nullopt;
}

ManualTrafficSummary summarize_manual_traffic(std::span<const ManualDiagnosticEvent> events) {
    ManualTrafficSampleWalk walk = begin_manual_traffic_samples(events);
    std::vector<ManualTrafficSample> samples;
    while (auto sample = next_manual_traffic_sample(walk)) samples.push_back(std::move(*sample));
    // Complete only now that the loop has drained the walk; resets after the last snapshot are
    // included.
    const std::uint64_t session_resets = walk.session_resets_passed;
    std::stable_sort(samples.begin(), samples.end(), before_in_summary_order);

    DirectionTally down, up;
    std::map<std::string, std::uint64_t, std::less<>> sources, cache_reasons, rate_states;
    std::uint64_t retained = 0, both_zero = 0, failures = 0, ages_observed = 0, max_age = 0;
    // Each age can be as large as 2^64-1, so two of them could overflow 64 bits. The average
    // cannot exceed the largest age and therefore fits when cast back.
    unsigned __int128 age_sum = 0;
    // Points into `samples`, which must not be sorted or resized from here on. It keeps the sorted
    // order, which the interval loop needs.
    std::vector<const ManualTrafficSample*> valid;
    for (const ManualTrafficSample& s : samples) {
        if (s.is_valid()) valid.push_back(&s);
        // Runs once per direction. A positive rate counts as a nonzero window and a zero one as a
        // zero sample; a negative or absent rate counts as neither.
        for (auto [rate, tally] : {std::pair{&s.down_rate, &down}, std::pair{&s.up_rate, &up}}) {
            if (takes_part_in_peak(*rate)) {
                tally->peak_rate = std::max(tally->peak_rate, **rate);
                if (**rate > 0) ++tally->nonzero_rate_windows;
            }
            if (is_zero(*rate)) ++tally->zero_rate_samples;
        }
        if (is_zero(s.down_rate) && is_zero(s.up_rate)) ++both_zero;
        if (s.source) ++sources[*s.source];
        if (s.cache_reason) ++cache_reasons[*s.cache_reason];
        if (s.rate_state) {
            ++rate_states[*s.rate_state];
            if (*s.rate_state == "retained") ++retained;
        }
        if (s.sample_age_ms) {
            ++ages_observed;
            max_age = std::max(max_age, *s.sample_age_ms);
            age_sum += *s.sample_age_ms;
        }
        if (s.has_failure) ++failures;
    }

    std::uint64_t counted_intervals = 0, cross_session = 0;
    for (std::size_t i = 1; i < valid.size(); ++i) {
        const ManualTrafficSample& previous = *valid[i - 1];
        const ManualTrafficSample& current = *valid[i];
        // Sessions are contiguous after the sort, so this counts the borders between sessions that
        // have valid samples: three such sessions give 2. No bytes are taken across a border.
        if (previous.session_ordinal != current.session_ordinal) {
            ++cross_session;
            continue;
        }
        // Stands before the equal-time test, so a pair sharing one time can count here without
        // being an interval. The totals are read unchecked because `valid` holds only samples that
        // have them.
        if (*current.down_total > *previous.down_total && is_zero(current.down_rate)) ++down.zero_rate_with_growth;
        if (*current.up_total > *previous.up_total && is_zero(current.up_rate)) ++up.zero_rate_with_growth;
        // Two samples of one instant span no time, so they add neither bytes nor a counter reset.
        if (current.sampled_at == previous.sampled_at) continue;
        ++counted_intervals;
        for (auto [prev, cur, tally] : {std::tuple{*previous.down_total, *current.down_total, &down},
                                        std::tuple{*previous.up_total, *current.up_total, &up}}) {
            // From 100 to 250 adds 150; from 250 down to 30 counts one reset and adds nothing, as
            // the bytes moved around the restart are unknown.
            if (cur >= prev) {
                add_saturating(tally->positive_delta, cur - prev);
            } else {
                ++tally->counter_resets;
            }
        }
    }

    const std::uint64_t sample_count = samples.size();
    // Counts per direction, so one interval in which both totals fall adds 2.
    const std::uint64_t counter_resets = down.counter_resets + up.counter_resets;
    json::Value summary = json::Value::object();
    summary["schema"] = "manual-traffic-summary-v1";
    summary["sampleCount"] = sample_count;
    summary["validSampleCount"] = static_cast<std::uint64_t>(valid.size());
    summary["validIntervalCount"] = counted_intervals;
    summary["sessionResetCount"] = session_resets;
    summary["crossSessionIntervalCount"] = cross_session;
    summary["invalidSampleCount"] = sample_count - valid.size();
    summary["downPositiveDeltaBytes"] = down.positive_delta;
    summary["upPositiveDeltaBytes"] = up.positive_delta;
    // Set to null up front so that these members exist even when there is no valid sample.
    summary["downNetDeltaBytes"] = nullptr;
    summary["upNetDeltaBytes"] = nullptr;
    summary["windowDurationMs"] = nullptr;
    summary["firstSampledAt"] = nullptr;
    summary["lastSampledAt"] = nullptr;
    if (!valid.empty()) {
        // With a single valid sample both references name it, and the net deltas and the duration
        // come out as 0, not null.
        const ManualTrafficSample& first = *valid.front();
        const ManualTrafficSample& last = *valid.back();
        summary["downNetDeltaBytes"] = net_delta(*first.down_total, *last.down_total, down.counter_resets, cross_session);
        summary["upNetDeltaBytes"] = net_delta(*first.up_total, *last.up_total, up.counter_resets, cross_session);
        const std::int64_t duration = timestamp::milliseconds_between(*first.sampled_at, *last.sampled_at);
        // The sort puts session before time, so the last sample may be earlier than the first; the
        // duration then stays null.
        if (duration >= 0) summary["windowDurationMs"] = static_cast<std::uint64_t>(duration);
        summary["firstSampledAt"] = first.sampled_at_text;
        summary["lastSampledAt"] = last.sampled_at_text;
    }
    summary["downCounterResetCount"] = down.counter_resets;
    summary["upCounterResetCount"] = up.counter_resets;
    summary["counterResetCount"] = counter_resets;
    summary["downNonzeroRateWindowCount"] = down.nonzero_rate_windows;
    summary["upNonzeroRateWindowCount"] = up.nonzero_rate_windows;
    summary["downZeroRateWithGrowthCount"] = down.zero_rate_with_growth;
    summary["upZeroRateWithGrowthCount"] = up.zero_rate_with_growth;
    summary["downPeakRateBytesPerSecond"] = down.peak_rate;
    summary["upPeakRateBytesPerSecond"] = up.peak_rate;
    summary["singBoxStatsSampleCount"] = count_of(sources, "singBoxStats");
    summary["serviceCacheSampleCount"] = count_of(sources, "serviceCache");
    summary["sourceCounts"] = count_object(sources);
    summary["cacheReasonCounts"] = count_object(cache_reasons);
    summary["rateStateCounts"] = count_object(rate_states);
    summary["sampleAgeObservedCount"] = ages_observed;
    // Null tells "no age reported" from a real age of 0, and the same test keeps the average below
    // from dividing by zero.
    summary["maxSampleAgeMs"] = ages_observed ? json::Value(max_age) : json::Value(nullptr);
    summary["averageSampleAgeMs"] =
        ages_observed ? json::Value(static_cast<std::uint64_t>(age_sum / ages_observed)) : json::Value(nullptr);
    summary["retainedRateSampleCount"] = retained;
    summary["bothZeroRateSampleCount"] = both_zero;
    summary["downZeroRateSampleCount"] = down.zero_rate_samples;
    summary["upZeroRateSampleCount"] = up.zero_rate_samples;
    summary["failureSampleCount"] = failures;

    // Reasons add up in a fixed order. One valid sample in one session gives both
    // "insufficient_samples" and "no_valid_interval".
    json::Value reasons = json::Value::array();
    if (sample_count < 2) reasons.push_back("insufficient_samples");
    if (counted_intervals == 0) reasons.push_back("no_valid_interval");
    if (sample_count > valid.size()) reasons.push_back("invalid_sample");
    if (failures > 0) reasons.push_back("failure_sample");
    if (counter_resets > 0) reasons.push_back("counter_reset");
    if (cross_session > 0) reasons.push_back("session_reset");
    // Without markers an unnamed snapshot is ordinary and grouped by resets. With them it stands
    // alone as an "unknown:" session, so its intervals are lost and the figures are limited.
    if (walk.identity_markers && has_unattributed_snapshot(events)) reasons.push_back("unattributed_async_boundary");
    // Must be read before the next line moves `reasons` away.
    summary["observationLimited"] = !reasons.empty();
    summary["observationLimitReasons"] = std::move(reasons);
    summary["rateUnit"] = "bytes/s";
    summary["totalUnit"] = "bytes";
    summary["observationScope"] =
        "manual traffic.snapshot events; rates are supplied by the runtime sampler; totals use same-session intervals "
        "and exclude traffic.session_reset boundaries; net deltas require no boundary or counter reset between samples";
    return summary;
}

}  // namespace pyrrox::manual_diagnostics
