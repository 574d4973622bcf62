// The shared state of one live capture: the limitation counter and the one
// time form every actor stores.
#include "services/kernel/live_capture/capture_state.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pyrrox::kernel_live_capture {
namespace {

// Pins down how one live capture's state is built up: reasons are counted into an ordered map,
// time texts are brought to one stored form, and a new capture starts from its creator's values.
// The three tests share nothing; each makes its own state or capture. The counting test depends on
// call order, because every expected number includes the calls before it. The last test ties the
// parts together by showing that the start time passes through the same time form.
TEST(CaptureLimitations, KnownReasonsUnderTheirTextOthersAsObservationLimitedInByteOrder) {
    LiveCaptureState state;
    EXPECT_EQ(note_capture_limitation(state, "no_current_core"), 1u);
    EXPECT_EQ(note_capture_limitation(state, "kernel_live_process_observation_limited"), 1u);
    EXPECT_EQ(note_capture_limitation(state, "no_current_core"), 2u);
    EXPECT_EQ(note_capture_limitation(state, "something new"), 1u);
    EXPECT_EQ(note_capture_limitation(state, "observation_limited"), 2u);
    EXPECT_EQ(note_capture_limitation(state, "capture_owner_changed"), 1u);
    // These two reasons count as no limitation at all: nothing is returned, and the listing below
    // shows they add no entry, not even under observation_limited.
    EXPECT_EQ(note_capture_limitation(state, "worker_stopped"), std::nullopt);
    EXPECT_EQ(note_capture_limitation(state, "waiting_for_log_event"), std::nullopt);
    // The fallback entry stands at 2 by now, from "something new" and from its own name, so this
    // unknown spelling makes it 3.
    EXPECT_EQ(note_capture_limitation(state, "No_current_core"), 3u) << "case matters: another text";

    std::vector<std::pair<std::string, std::uint64_t>> listed(state.limitations.begin(), state.limitations.end());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"capture_owner_changed", 1},
                          {"kernel_live_process_observation_limited", 1},
                          {"no_current_core", 2},
                          {"observation_limited", 3},
                      }));

    // A full counter stays at its maximum; wrapping round would report 0 for the most frequent
    // reason.
    state.limitations["log_rate_limited"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(note_capture_limitation(state, "log_rate_limited"), std::numeric_limits<std::uint64_t>::max());
}

TEST(CaptureTimes, OneFormKeepingTheOffset) {
    struct TimeCase {
        std::string text;
        std::optional<std::string> form;
    };
    // A fraction is padded to 3, 6 or 9 digits, whichever holds it first: .1 becomes .100 and
    // .0001 becomes .000100. A fraction of zeros is dropped, Z becomes +00:00, and other offsets
    // stay without conversion to UTC.
    const std::vector<TimeCase> cases = {
        {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04T05:06:07.120Z", "2025-03-04T05:06:07.120+00:00"},
        {"2025-03-04T05:06:07.1+08:00", "2025-03-04T05:06:07.100+08:00"},
        {"2025-03-04T05:06:07.100000001-05:30", "2025-03-04T05:06:07.100000001-05:30"},
        {"2025-03-04T05:06:07.0001+00:00", "2025-03-04T05:06:07.000100+00:00"},
        {"2025-03-04T05:06:07.000000+00:00", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04", std::nullopt},
        {"2025-03-04T25:06:07Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_rfc3339_text(c.text), c.form);
    }
    const std::string base = "2025-03-04T05:06:07.";
    // The base has 20 bytes, so 43 ones and the Z make exactly 64. Digits past the ninth are cut
    // off, not refused.
    const std::string fraction_64 = base + std::string(64 - base.size() - 1, '1') + "Z";
    ASSERT_EQ(fraction_64.size(), 64u);
    EXPECT_EQ(normalize_rfc3339_text(fraction_64), "2025-03-04T05:06:07.111111111+00:00") << "64 bytes are read";
    EXPECT_EQ(normalize_rfc3339_text(base + std::string(64 - base.size(), '1') + "Z"), std::nullopt) << "65 bytes";
}

TEST(LiveCaptureObject, ANewCaptureHoldsOnlyWhatItsCreatorGave) {
    CaptureKey key{};
    key[0] = 7;
    auto capture = make_live_capture("report-1", "capture-1", key, "2025-03-04T05:06:07Z");
    EXPECT_EQ(capture->report_id, "report-1");
    EXPECT_EQ(capture->live_capture_id, "capture-1");
    EXPECT_EQ(capture->state.capture_key, key);
    EXPECT_EQ(capture->state.started_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(capture->state.segment_count, 0u);
    EXPECT_FALSE(capture->state.transport_attached);
    EXPECT_FALSE(capture->stop_requested.load());
    EXPECT_EQ(capture->sample_revision.load(), 0u);
    EXPECT_FALSE(capture->worker_handle);
    // A start text that cannot be read still yields a capture, only without a start time.
    EXPECT_FALSE(make_live_capture("r", "c", key, "not a time")->state.started_at);
}

}  // namespace
}  // namespace pyrrox::kernel_live_capture
