// The media evidence record written out: the playback timing object, the
// counts object with its two verdicts, and the sample trim.
#include "services/diagnostics/log_evidence/media_evidence_json.h"

#include <gtest/gtest.h>

namespace pyrrox::diagnostic_log_evidence {
namespace {

// The offset may be negative, so the sum is made in whole nanoseconds before it is split: -500000
// gives 09:59:59 with 999500000 ns. The total stays positive for these dates, so the remainder is
// a valid unsigned fraction, and at about 1.7e18 it fits into 64 bits.
timestamp::Instant ten_o_clock(std::int64_t plus_nanoseconds) {
    const std::int64_t base = timestamp::days_from_civil(2025, 1, 2) * 86400 + 10 * 3600;
    const std::int64_t total = base * 1'000'000'000 + plus_nanoseconds;
    return {total / 1'000'000'000, static_cast<std::uint32_t>(total % 1'000'000'000)};
}

TEST(MediaEvidenceJson, EmptyRecordGolden) {
    // Compared as text, so key names, key order and the choice between null and zero are all
    // fixed: unknown times and delays are null, counts are 0. A new or renamed key must be added
    // here too.
    EXPECT_EQ(summarize_media_playback_timing({}).dump(),
              R"({"fallbackAssociation":null,"fallbackEvidenceStatus":"not_observed","fallbackObservationLimited":false,)"
              R"("firstCarrierAfterApiMs":null,"firstCarrierAfterEntryMs":null,"firstCdnAfterApiMs":null,)"
              R"("firstCdnAfterEntryMs":null,"firstGvtAt":null,"firstMediaCarrierAt":null,"firstMediaCdnAt":null,)"
              R"("firstMediaRequestAt":null,"firstQuicBlockedAt":null,"firstTcpMediaAt":null,"firstYoutubeApiAt":null,)"
              R"("firstYoutubeEntryAt":null,"firstYoutubeStaticAt":null,"mediaCarrierEventCount":0,)"
              R"("mediaCarrierGapOver1sCount":0,"mediaCarrierGapOver5sCount":0,"mediaCarrierIntervalCount":0,)"
              R"("mediaCarrierMaxGapMs":null,"mediaCdnEventCount":0,"mediaCdnGapOver1sCount":0,)"
              R"("mediaCdnGapOver5sCount":0,"mediaCdnIntervalCount":0,"mediaCdnMaxGapMs":null,)"
              R"("mediaErrorAfterCdnCount":0,"mediaErrorBeforeCdnCount":0,"mediaErrorUnknownPhaseCount":0,)"
              R"("mediaResourcePressureAssociatedCount":0,"mediaRetryMarkerCount":0,"quicBlockEventCount":0,)"
              R"("quicToTcpFallbackDelayMs":null,"sameLaunchFallbackPairCount":0,"tcpMediaEventCount":0,)"
              R"("timingEvidenceAvailable":false,"timingScope":"deduplicated Kernel log events; this is not player )"
              R"(first-frame or buffer telemetry"})");

    const json::Value counts = build_media_evidence_counts({});
    // The total guards against keys that are added or lost without notice; a new field has to
    // raise it.
    EXPECT_EQ(counts.size(), 68u);  // one key per field, alias and verdict
    EXPECT_EQ(counts["mediaCarrierChurnThresholds"].dump(),
              R"({"attemptCount":8,"concurrentWindowCount":2,"concurrentWindowPeak":3})");
    EXPECT_EQ(counts["mediaCarrierConcurrencyWindowMs"], 1000);
    // The timing object is nested whole in the counts, so both outputs must come from the same
    // summary.
    EXPECT_EQ(counts["phaseTiming"], summarize_media_playback_timing({}));
    EXPECT_EQ(counts["fallbackEvidenceStatus"], "not_observed");
    for (const char* key : {"mediaErrorClassCounts", "mediaCarrierFailureClassCounts"})
        EXPECT_EQ(counts[key], json::Value::object()) << key;
    for (const char* key : {"samples", "errorSamples"}) EXPECT_EQ(counts[key], json::Value::array()) << key;
    for (const char* key : {"firstObservedAt", "lastObservedAt"}) EXPECT_TRUE(counts[key].is_null()) << key;
    for (const char* key : {"mediaCarrierChurnSuspected", "mediaSocketPressureSuspected"})
        EXPECT_EQ(counts[key], false) << key;
}

TEST(MediaEvidenceJson, FallbackStatus) {
    const struct {
        std::uint64_t blocks, pairs;
        bool first_blocked;
        const char* status;
    } cases[] = {
        {0, 0, false, "not_observed"}, {0, 2, true, "not_observed"},  {3, 1, false, "tcp_after_quic_block"},
        {3, 0, false, "timing_limited"}, {3, 0, true, "blocked_only"},
    };
    for (const auto& c : cases) {
        KernelMediaEvidence e;
        e.quic_block_event_count = c.blocks;
        e.same_launch_fallback_pair_count = c.pairs;
        if (c.first_blocked) e.first_quic_blocked_at = ten_o_clock(0);
        const json::Value timing = summarize_media_playback_timing(e);
        EXPECT_EQ(timing["fallbackEvidenceStatus"], c.status) << c.blocks << " " << c.pairs;
        EXPECT_EQ(timing["fallbackObservationLimited"], std::string_view(c.status) == "timing_limited");
        // The association follows the pair count alone. In the case with 0 blocks and 2 pairs it
        // is set although the status is "not_observed".
        EXPECT_EQ(timing["fallbackAssociation"], c.pairs > 0 ? json::Value("same-launch-first-quic-to-first-tcp-media")
                                                             : json::Value(nullptr));
        // The status is also written at the top level of the counts and has to agree with the one
        // in the timing object.
        EXPECT_EQ(build_media_evidence_counts(e)["fallbackEvidenceStatus"], c.status);
    }
}

TEST(MediaEvidenceJson, TimesAndDelays) {
    const struct {
        std::int64_t nanoseconds;
        const char* text;
    } times[] = {
        {0, "2025-01-02T10:00:00+00:00"},
        {5'000'000, "2025-01-02T10:00:00.005+00:00"},
        {5'000, "2025-01-02T10:00:00.000005+00:00"},
        {1, "2025-01-02T10:00:00.000000001+00:00"},
    };
    for (const auto& t : times) {
        KernelMediaEvidence e;
        e.first_gvt_at = ten_o_clock(t.nanoseconds);
        EXPECT_EQ(summarize_media_playback_timing(e)["firstGvtAt"], t.text);
    }

    const struct {
        std::optional<std::int64_t> cdn;  // nanoseconds after the entry at 10:00
        json::Value delay;
    } delays[] = {
        {1'250'000'000, 1250}, {1'250'999'999, 1250}, {0, 0}, {-500'000, 0}, {-2'000'000'000, nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& d : delays) {
        KernelMediaEvidence e;
        e.first_youtube_entry_at = ten_o_clock(0);
        // Carrier and CDN get the same instant, so both delays must follow the same rule.
        if (d.cdn) e.first_media_cdn_at = e.first_media_carrier_at = ten_o_clock(*d.cdn);
        const json::Value timing = summarize_media_playback_timing(e);
        EXPECT_EQ(timing["firstCdnAfterEntryMs"], d.delay) << d.cdn.value_or(-1);
        EXPECT_EQ(timing["firstCarrierAfterEntryMs"], d.delay);
        // The entry time is known but the API time is not; a delay needs both of its ends.
        EXPECT_TRUE(timing["firstCdnAfterApiMs"].is_null());
        // Entry, CDN and carrier times do not make timing evidence available, even when a delay
        // was computed from them.
        EXPECT_EQ(timing["timingEvidenceAvailable"], false);
    }
    KernelMediaEvidence requested;
    // The first media request time is enough by itself to turn the flag on.
    requested.first_media_request_at = ten_o_clock(0);
    EXPECT_EQ(summarize_media_playback_timing(requested)["timingEvidenceAvailable"], true);
}

TEST(MediaEvidenceJson, CarrierChurnAndSocketPressureVerdicts) {
    const struct {
        std::uint64_t attempts, failures, retries, peak, windows, pressure, requests;
        bool churn, pressure_suspected;
    } cases[] = {
        {7, 5, 1, 9, 9, 0, 0, false, false},
        {8, 0, 0, 2, 1, 0, 0, false, false},
        {8, 0, 0, 3, 0, 0, 0, true, false},
        {8, 0, 0, 0, 2, 0, 0, true, false},
        {8, 1, 0, 0, 0, 0, 0, true, false},
        {8, 0, 1, 0, 0, 0, 0, true, false},
        {0, 0, 0, 0, 0, 4, 0, false, false},
        {0, 0, 0, 0, 0, 4, 1, false, true},
        {8, 1, 0, 0, 0, 0, 1, true, false},
        {8, 1, 0, 0, 0, 1, 0, true, true},
    };
    for (const auto& c : cases) {
        KernelMediaEvidence e;
        e.media_carrier_connection_attempt_count = c.attempts;
        e.media_carrier_failure_count = c.failures;
        e.media_carrier_retry_count = c.retries;
        e.media_carrier_concurrent_window_peak = c.peak;
        e.media_carrier_concurrent_window_count = c.windows;
        e.media_socket_pressure_count = c.pressure;
        e.media_request_count = c.requests;
        const json::Value counts = build_media_evidence_counts(e);
        EXPECT_EQ(counts["mediaCarrierChurnSuspected"], c.churn) << c.attempts << "/" << c.failures;
        EXPECT_EQ(counts["mediaSocketPressureSuspected"], c.pressure_suspected) << c.pressure << "/" << c.requests;
        // One field is written under two keys, and both must stay equal for readers of either
        // name.
        EXPECT_EQ(counts["mediaCarrierAttemptCount"], c.attempts);
        EXPECT_EQ(counts["mediaCarrierConnectionAttemptCount"], c.attempts);
    }
}

TEST(MediaEvidenceJson, TrimSamples) {
    // Each element is its own index, so the values left after a trim show which end was cut.
    auto filled = [](std::size_t samples, std::size_t errors) {
        json::Value v = {{"other", 1}};
        v["samples"] = json::Value::array();
        v["errorSamples"] = json::Value::array();
        for (std::size_t i = 0; i < samples; ++i) v["samples"].push_back(i);
        for (std::size_t i = 0; i < errors; ++i) v["errorSamples"].push_back(i);
        return v;
    };
    // The limits differ: 6 samples and 3 error samples, taken from the front. Each list is cut by
    // itself, so two errors stay whole beside ten samples, and other keys are untouched.
    json::Value trimmed = trim_media_samples(filled(10, 2));
    EXPECT_EQ(trimmed["samples"], (json::Value{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(trimmed["errorSamples"].size(), 2u);
    EXPECT_EQ(trimmed["other"], 1);
    trimmed = trim_media_samples(filled(4, 7));
    EXPECT_EQ(trimmed["samples"].size(), 4u);
    EXPECT_EQ(trimmed["errorSamples"], (json::Value{0, 1, 2}));
    // Neither value is an array: one is text, the other an object. Both must come back unchanged
    // rather than be cut or replaced.
    const json::Value text = {{"samples", "many"}, {"errorSamples", {{"a", 1}}}};
    EXPECT_EQ(trim_media_samples(text), text);
    // A bare array of seven is longer than either limit but keeps its size, since the limits apply
    // to the two named lists of an object and not to the value itself.
    EXPECT_EQ(trim_media_samples(json::Value::array({1, 2, 3, 4, 5, 6, 7})).size(), 7u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
