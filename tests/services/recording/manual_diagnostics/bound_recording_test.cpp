// The report-bound recording over session and kernel state files the test
// writes: what it refuses leaves the session file's bytes as they were; a live
// sample is kept only while its capture owns the kernel capture and when it
// is newer; a new capture archives the previous one's sample in the same write.
#include "services/recording/manual_diagnostics/bound_recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_state_fixture.h"
#include "platform/files.h"
#include "services/recording/manual_diagnostics/routing_segments.h"
#include "session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

using session_testing::event_at;
using session_testing::roaming_copy;
using session_testing::session_of;
using session_testing::write_capture_state;

constexpr const char* kStarted = "2025-03-04T05:06:00+00:00";
constexpr const char* kLiveMessage = "Official core live routing observations (bounded, forward only)";

json::Value sample(const char* capture, std::uint64_t revision) {
    return json::Value{{"captureId", capture}, {"sampleRevision", revision}, {"status", "running"}};
}

struct BoundRecordingTest : session_testing::SessionStoreTest {
    session_testing::InstalledOwnershipTest ownership;
    testing::FakeTime time;

    BoundRecordingTest() {
        auto session = session_of("r1", kStarted);
        session.events.push_back(event_at("2025-03-04T05:06:01+00:00", "manual.start", "Started"));
        EXPECT_TRUE(write_manual_diagnostic_session(session, false));
        write_capture_state("r1", "c1");
    }
    Result<bool> record(const std::string& report, const std::string& started, std::string_view key,
                        const json::Value& details) {
        return record_manual_routing_live_event(report, started, key, kLiveMessage, details, time, time);
    }
    Result<bool> live(const json::Value& details) { return record("r1", "", kRoutingLiveKey, details); }
    std::string file_bytes() { return platform::read_file(roaming_copy()).value(); }
    ManualDiagnosticSession on_disk() { return read_manual_diagnostic_session().value().value(); }
    std::vector<json::Value> live_samples() {
        std::vector<json::Value> found;
        for (const auto& event : on_disk().events) {
            if (event.key == kRoutingLiveKey) found.push_back(event.details);
        }
        return found;
    }
};

TEST_F(BoundRecordingTest, WhatIsRefusedLeavesTheSessionFileAsItWas) {
    ASSERT_EQ(live(sample("c1", 5)).value(), true);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<Result<bool>()> attempt;
    };
    const std::vector<Case> cases{
        {"another report", [] {}, [&] { return record("r2", "", "traffic.sample", json::Value::object()); }},
        {"another start time", [] {},
         [&] { return record("r1", "2025-03-04T05:06:02+00:00", "traffic.sample", json::Value::object()); }},
        {"a live sample without a capture id", [] {},
         [&] {
             return live(json::Value{{"sampleRevision", 9}});
         }},
        {"a live sample whose details are no object", [] {}, [&] { return live(json::Value::array()); }},
        {"the same revision again", [] {}, [&] { return live(sample("c1", 5)); }},
        {"a capture the state does not name (not owned)", [] {}, [&] { return live(sample("c2", 1)); }},
        {"a replaced capture (not owned)", [] { write_capture_state("r1", "c2"); },
         [&] { return live(sample("c1", 6)); }},
        {"no kernel state (unreadable)",
         [] {
             std::filesystem::remove(startup_recovery::sing_box_data_dir().value() /
                                     kernel_live_capture::kStateFileName);
         },
         [&] { return live(sample("c1", 6)); }},
    };
    for (const auto& c : cases) {
        write_capture_state("r1", "c1");
        c.prepare();
        const std::string before = file_bytes();
        auto answer = c.attempt();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_FALSE(*answer) << c.name;
        EXPECT_EQ(file_bytes(), before) << c.name;
    }
    ASSERT_TRUE(std::filesystem::remove(roaming_copy()));
    ASSERT_TRUE(std::filesystem::remove(session_testing::common_copy()));
    EXPECT_EQ(record("r1", "", "traffic.sample", json::Value::object()).value(), false) << "no session";
}

TEST_F(BoundRecordingTest, ANewerSampleOfTheOwnedCaptureReplacesTheHeldOne) {
    ASSERT_EQ(live(sample("c1", 5)).value(), true);
    EXPECT_TRUE(process_session_state().active.load());
    ASSERT_EQ(live(sample("c1", 6)).value(), true);
    EXPECT_EQ(live_samples(), (std::vector<json::Value>{sample("c1", 6)}));
    EXPECT_EQ(on_disk().events.size(), 2u);
}

TEST_F(BoundRecordingTest, ASampleOfTheNextCaptureArchivesThePreviousInTheSameWrite) {
    ASSERT_EQ(live(sample("c1", 3)).value(), true);
    write_capture_state("r1", "c2");
    ASSERT_EQ(live(sample("c2", 1)).value(), true);
    const auto session = on_disk();
    ASSERT_EQ(session.events.size(), 3u);
    const auto& segment = session.events.back();
    EXPECT_EQ(segment.key, kRoutingSegmentKey);
    EXPECT_EQ(segment.details["captureId"], "c1");
    EXPECT_EQ(segment.details["segmentSequence"], 1);
    EXPECT_EQ(segment.details["statusAtLastObservation"], "running");
    EXPECT_EQ(live_samples().at(0)["reportHistory"]["retainedSegmentCount"], 1);
}

TEST_F(BoundRecordingTest, OtherEventsAreRecordedAsGivenAfterTheRedactionUnderTheirStartTime) {
    const std::vector<json::Value> shapes{json::Value::array({1, "two"}), "text", nullptr,
                                          json::Value{{"token", "abc"}}};
    for (const auto& details : shapes) {
        ASSERT_EQ(record("r1", kStarted, "traffic.sample", details).value(), true) << details.dump();
    }
    const auto session = on_disk();
    ASSERT_EQ(session.events.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(session.events[i + 1].details, shapes[i]);
    EXPECT_NE(session.events[4].details["token"], "abc");
    EXPECT_EQ(session.events[4].message, kLiveMessage);
}

TEST_F(BoundRecordingTest, TheCachedCopyOfTheReportIsMergedIntoTheWrite) {
    auto cached = session_of("r1", kStarted);
    cached.events.push_back(event_at("2025-03-04T05:06:02+00:00", "only.cached", "Cached"));
    {
        auto recorder = process_session_state().recorder.lock();
        process_session_state().cache = cached;
    }
    ASSERT_EQ(record("r1", "", "traffic.sample", json::Value::object()).value(), true);
    std::vector<std::string> keys;
    for (const auto& event : on_disk().events) keys.push_back(event.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"manual.start", "only.cached", "traffic.sample"}));
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::store
