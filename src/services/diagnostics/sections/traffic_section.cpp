/*
 * Judges from two snapshots of the runtime's traffic counters whether the proxy probe was counted,
 * and reports it as a single check. build_traffic_section picks the sample pair and derives flags
 * from it: growth, probe success, sample source and marked failure. Those flags then feed three
 * separate results, namely the verdict, the interpretation text and the annotation. The small
 * readers above it turn absent or unusable members into 0, null or false, so the flags can be
 * computed from incomplete samples.
 */
#include "services/diagnostics/sections/traffic_section.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// The four-iterator form of std::equal also compares lengths, so a mere prefix does not match.
// Just A to Z are folded: "SINGBOXSTATS" matches "singBoxStats", while other bytes must be
// identical.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// An absent total and one that unsigned_integer_value cannot deliver both read as 0. With no total
// before and 10 after, the caller therefore sees growth of 10.
std::uint64_t sample_total(const json::Value& sample, std::string_view key) {
    const json::Value* value = diagnostic_lookups::find_member(sample, key);
    return value == nullptr ? 0 : diagnostic_model::unsigned_integer_value(*value).value_or(0);
}

json::Value sample_text_or_null(const json::Value& sample, std::string_view key) {
    const std::string* text = diagnostic_lookups::string_member(sample, key);
    return text != nullptr ? json::Value(*text) : json::Value(nullptr);
}

// Absent, or at most 0.
bool rate_not_positive(const json::Value& sample, std::string_view key) {
    // A member that is present but not a number counts as not positive too. The type test has to
    // come before get<double>().
    const json::Value* value = diagnostic_lookups::find_member(sample, key);
    return value == nullptr || !value->is_number() || value->get<double>() <= 0.0;
}

// One reachable target is enough. A missing localProxy, a targets member that is not an array and
// an empty list all give false.
bool any_local_proxy_target_reachable(const json::Value& proxy_diagnostics) {
    const json::Value* local_proxy = diagnostic_lookups::find_member(proxy_diagnostics, "localProxy");
    const json::Value* targets =
        local_proxy == nullptr ? nullptr : diagnostic_lookups::find_member(*local_proxy, "targets");
    if (targets == nullptr || !targets->is_array()) return false;
    return std::any_of(targets->begin(), targets->end(), [](const json::Value& target) {
        return diagnostic_lookups::member_is_true(target, "reachable");
    });
}

struct TrafficVerdict {
    DiagnosticStatus status;
    const char* message;
};

}  // namespace

diagnostic_model::DiagnosticSection build_traffic_section(const diagnostic_model::RunnerInput& input,
                                                          const Clock& clock) {
    const auto start = clock.steady_now();
    // Each side falls back on its own: if only the after-probe sample is null, the before-probe
    // sample is compared with the legacy after sample. Both names refer to the input's own values
    // and are not copies.
    const json::Value& before = input.traffic_before_probe.is_null() ? input.traffic_before : input.traffic_before_probe;
    const json::Value& after = input.traffic_after_probe.is_null() ? input.traffic_after : input.traffic_after_probe;
    const std::uint64_t down_before = sample_total(before, "downTotal");
    const std::uint64_t up_before = sample_total(before, "upTotal");
    const std::uint64_t down_after = sample_total(after, "downTotal");
    const std::uint64_t up_after = sample_total(after, "upTotal");
    // The source, the reasons, the rate state and the age come from the after sample alone,
    // because that is the one whose freshness decides what the comparison can prove.
    const std::string* source_text = diagnostic_lookups::string_member(after, "source");
    const std::string source = source_text != nullptr ? *source_text : "none";
    const std::string* failure_reason = diagnostic_lookups::string_member(after, "failureReason");
    const std::string* cache_reason = diagnostic_lookups::string_member(after, "cacheReason");
    const std::string* rate_state = diagnostic_lookups::string_member(after, "rateState");
    const json::Value* age = diagnostic_lookups::find_member(after, "sampleAgeMs");
    const std::optional<std::uint64_t> sample_age =
        age == nullptr ? std::nullopt : diagnostic_model::unsigned_integer_value(*age);

    // Growth in one direction suffices. A counter that went backwards is not growth, so down 800
    // to 100 with up unchanged leaves this false.
    const bool increased = down_after > down_before || up_after > up_before;
    const bool session_active = diagnostic_lookups::member_is_true(input.after_runtime, "sessionActive");
    const bool probe_success = any_local_proxy_target_reachable(input.proxy_diagnostics_after);
    const bool stats_source = equals_ignoring_ascii_case(source, "singBoxStats");
    const bool used_cache = equals_ignoring_ascii_case(source, "serviceCache");
    // A failure reason marks the sample as failed whatever its source. A cacheReason does so only
    // for these two texts, matched exactly, unlike the source names above, which ignore case.
    const bool cache_failure = failure_reason != nullptr ||
                               (cache_reason != nullptr && (*cache_reason == "stats_query_failed" ||
                                                            *cache_reason == "runtime_health_unavailable"));
    const bool zero_rate_growth =
        increased && rate_not_positive(after, "downRate") && rate_not_positive(after, "upRate");

    // The order of the tests matters, since each one relies on what the earlier ones have already
    // returned. Without an active session the counters are not judged at all, even if they grew.
    const TrafficVerdict verdict = [&]() -> TrafficVerdict {
        if (!session_active) {
            return {DiagnosticStatus::Skipped, "Runtime is not connected; traffic counter comparison was skipped"};
        }
        // Growth passes without a successful probe, but not on a sample marked as failed.
        if (increased && !cache_failure) {
            return {DiagnosticStatus::Pass, "Traffic counters increased after proxy diagnostics"};
        }
        if (probe_success && cache_failure) {
            return {DiagnosticStatus::Limited,
                    "Proxy diagnostics generated traffic, but the latest traffic sample was marked unavailable; cached "
                    "counters cannot confirm the data-plane result"};
        }
        // A successful probe gets here only without a cache failure and without growth, because
        // the two tests above took the other cases. That is what makes the message's claim about
        // the counters true.
        if (probe_success && stats_source) {
            return {DiagnosticStatus::Warn, "Proxy diagnostics generated traffic, but the runtime counters did not increase"};
        }
        // Growth gets here only with cache_failure set and no reachable probe target. It is tested
        // before the plain cache case, which would otherwise hide the more specific message.
        if (used_cache && zero_rate_growth) {
            return {DiagnosticStatus::Limited,
                    "Traffic counters changed while the returned rate was zero; cache age and rate state are "
                    "required to interpret this sample"};
        }
        if (used_cache) {
            return {DiagnosticStatus::Limited,
                    "Traffic sampling returned a cached snapshot; the current window cannot distinguish idle traffic "
                    "from an unrefreshed counter"};
        }
        return {DiagnosticStatus::Limited,
                "Traffic sampling was limited; current data cannot confirm whether proxy traffic was counted"};
    }();
    // Chosen apart from the verdict, so it is filled in for a skipped check as well. The first
    // match wins: a failed sample from the cache is reported as marked unavailable, and an
    // "initial" rate state shows only when neither cache case applies.
    const char* interpretation = cache_failure ? "cached_sample_marked_unavailable"
                                 : used_cache  ? "cached_sample_requires_age_and_reason_for_interpretation"
                                 : rate_state != nullptr && *rate_state == "initial"
                                     ? "initial_sample_has_no_prior_interval"
                                     : "counter_delta_and_runtime_state";

    // The deltas are clamped at 0 because the totals are unsigned and a plain subtraction would
    // wrap when a counter went back. Down 500 to 800 gives 300, and 800 to 100 gives 0. The raw
    // samples are kept beside the derived flags so that the verdict can be retraced.
    json::Value details = {
        {"beforeProbe", before},
        {"afterProbe", after},
        {"legacyBefore", input.traffic_before},
        {"legacyAfter", input.traffic_after},
        {"delta",
         {{"downTotal", down_after > down_before ? down_after - down_before : 0},
          {"upTotal", up_after > up_before ? up_after - up_before : 0}}},
        {"proxyProbeSuccess", probe_success},
        {"trafficSource", source},
        {"usedCache", used_cache},
        {"sampleAgeMs", json::or_null(sample_age)},
        {"cacheReason", sample_text_or_null(after, "cacheReason")},
        {"rateState", sample_text_or_null(after, "rateState")},
        {"cacheFailure", cache_failure},
        {"zeroRateWithCounterGrowth", zero_rate_growth},
        {"interpretation", interpretation},
        {"failureReason", sample_text_or_null(after, "failureReason")},
    };
    std::vector<DiagnosticCheckResult> items;
    // "functional" needs a sample not marked as failed plus either a reachable target or growth;
    // the rest is "observability". Confidence is a separate choice: growth gives "high" even when
    // the sample is marked as failed. The details are moved into the annotation and must not be
    // used afterwards.
    items.push_back(DiagnosticCheckResult::make(
        "traffic-snapshot", verdict.status, verdict.message,
        diagnostic_model::annotate_check_details(
            std::move(details), !cache_failure && (probe_success || increased) ? "functional" : "observability",
            increased || stats_source ? "high" : "medium", "singBoxStats")));
    return diagnostic_model::DiagnosticSection::make(kTrafficSectionKey, kTrafficSectionTitle, start, std::move(items),
                                                     clock);
}

}  // namespace pyrrox::diagnostic_sections
