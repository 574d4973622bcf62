// The log stream reader against a scripted loopback control API: how it
// attaches, reads and ends, the reasons it notes, and the stop checks and the
// cancel that end it without one.
#include "services/diagnostics/kernel_capture/log_stream_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "support/fake_time.h"
#include "support/scripted_control_api.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace log_stream_reader_test {

using diagnostic_live_capture::CaptureOwnership;
using Json = ::pyrrox::json::Value;
using Limits = std::map<std::string, std::uint64_t, std::less<>>;

// Runs the stream reader on the test's own thread against a scripted control API and looks at what
// it leaves in the capture and in its control object. The fixture stands in for the owner and
// identity checks, and a hook in the identity check lets a test change conditions while the reader
// is still running. Scripts that hold the connection open never end by themselves, so in those
// tests only the hook brings the read to an end.
std::string router_line(std::string_view id, std::string_view message) {
    return Json{{"type", "info"}, {"payload", "[" + std::string(id) + " 10ms] " + std::string(message)}}.dump() + "\n";
}

// With hold_open the connection stays up after the last chunk, so the reader is left waiting;
// without it the stream ends there and the reader sees a disconnect.
testing::ScriptedLogStream stream(std::vector<std::string> chunks, bool hold_open) {
    testing::ScriptedLogStream script;
    script.chunks = std::move(chunks);
    script.hold_open = hold_open;
    return script;
}

// Its members are public because the stop cases reach them through a LogStreamReader reference,
// which protected access from a test's derived class would not allow.
class LogStreamReader : public ::testing::Test {
public:
    void SetUp() override {
        kernel_live_capture::CaptureKey key;
        key.fill(5);
        capture = kernel_live_capture::make_live_capture("report", "capture", key, "2025-03-04T05:06:07Z");
        capture->state.segment_count = 1;
        identity.instance_key = "1:2:k";
        identity.process_id = 1;
        identity.control_api_port = api.port();
        identity.authorization = "Bearer " + std::string(64, 'c');
    }

    // Runs the reader to its end; `on_check` sees each stop check's number.
    void read() {
        // Both callbacks look at the fixture when they are called, not when the struct is built,
        // so a change made during the read is seen by the next check.
        LiveCaptureChecks checks{
            .owner = [this](std::string_view, std::string_view) { return owner; },
            .identity_current =
                [this](const CurrentCoreIdentity&) {
                    ++checks_made;
                    // Runs before the answer is returned, so a hook that sets current to false
                    // already changes the result of this same check.
                    if (on_check) on_check(checks_made);
                    return current;
                },
        };
        stream_kernel_routing_log(identity, *capture, control, checks, time);
    }
    // Also called from the hook, on the reader's own thread. If the reader held a non-recursive
    // capture_lock while it made an identity check, this would deadlock.
    bool attached() {
        std::lock_guard lock(capture->capture_lock);
        return capture->state.transport_attached;
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    testing::ScriptedControlApi api;
    std::shared_ptr<kernel_live_capture::LiveCapture> capture;
    CurrentCoreIdentity identity;
    LogReaderControl control;
    CaptureOwnership owner = CaptureOwnership::owned;
    bool current = true;
    int checks_made = 0;
    std::function<void(int)> on_check;
};

TEST_F(LogStreamReader, ReadsTheStreamUntilItEndsWithTheCredential) {
    api.answer_logs(stream({router_line("11", "inbound/tun[tun-in]: inbound connection to 10.0.0.1:53"),
                            router_line("12", "inbound/tun[tun-in]: inbound connection to 10.0.0.2:53")},
                           false));
    bool seen_attached = false;
    // Kept once true, because the check before the request still finds the capture unattached.
    on_check = [&](int) { seen_attached = seen_attached || attached(); };
    read();

    EXPECT_TRUE(seen_attached);
    EXPECT_FALSE(attached());
    EXPECT_TRUE(control.ended);
    EXPECT_FALSE(control.status_rejected);
    EXPECT_EQ(capture->state.rows.size(), 2u);
    EXPECT_EQ(capture->state.logs_accepted_events, 2u);
    // A stream that simply ends is noted as a disconnect, even after all its lines were read.
    EXPECT_EQ(capture->state.limitations, (Limits{{"log_disconnected", 1}}));
    // One request only, so the reader does not connect again by itself. It asks for debug level,
    // the level at which the rule match lines of the chunk tests arrive.
    EXPECT_EQ(api.requests(), std::vector<std::string>{"/logs?level=debug " + *identity.authorization});
}

TEST_F(LogStreamReader, EndsWithTheReasonOfARefusedOrFailedRequest) {
    testing::ScriptedLogStream refused;
    // 204 is a success code in HTTP, yet it is refused here like an error status.
    refused.status = 204;
    api.answer_logs(refused);
    read();
    EXPECT_EQ(capture->state.limitations, (Limits{{"log_status_rejected", 1}}));
    EXPECT_TRUE(control.status_rejected);
    EXPECT_FALSE(attached());

    identity.control_api_port = testing::closed_port();
    read();
    // The second read uses the same capture and control. Limitations add up across reads, while
    // status_rejected is cleared again, so it speaks of the latest read only.
    EXPECT_EQ(capture->state.limitations, (Limits{{"log_connect_failed", 1}, {"log_status_rejected", 1}}));
    EXPECT_FALSE(control.status_rejected);
}

TEST_F(LogStreamReader, AStopCheckEndsAWaitWithoutAReason) {
    struct Case {
        const char* what;
        std::function<void(LogStreamReader&)> stop;
    } cases[] = {
        {"a stop asked", [](LogStreamReader& t) { t.capture->stop_requested = true; }},
        {"no longer owned", [](LogStreamReader& t) { t.owner = CaptureOwnership::not_owned; }},
        {"the owner unreadable", [](LogStreamReader& t) { t.owner = CaptureOwnership::unreadable; }},
        {"another kernel", [](LogStreamReader& t) { t.current = false; }},
    };
    // Set once for four reads: each case connects anew and gets the same line.
    api.answer_logs(stream({router_line("11", "inbound/tun[tun-in]: inbound connection to 10.0.0.1:53")}, true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case's stop; otherwise the next read would end at its first check,
        // before attaching.
        capture->stop_requested = false;
        owner = CaptureOwnership::owned;
        current = true;
        checks_made = 0;
        bool attached_when_stopped = false;
        // Checks 1 and 2 come before and after the head; the stream then
        // waits in slices with a check between them.
        on_check = [&](int made) {
            // By the sixth check the one line has arrived and the reader is waiting on an open
            // stream, so the stop has to break into a wait.
            if (made == 6) {
                attached_when_stopped = attached();
                c.stop(*this);
            }
        };
        read();
        EXPECT_TRUE(attached_when_stopped);
        EXPECT_FALSE(attached());
        EXPECT_TRUE(capture->state.limitations.empty());
        EXPECT_GE(checks_made, 6);
    }
    // The id and the segment are the same in all four reads, so they share one key.
    EXPECT_EQ(capture->state.rows.size(), 1u) << "each reader's line is one row of the same connection";
}

TEST_F(LogStreamReader, AHeadThatNeverComesStillLetsTheStopChecksEndIt) {
    // Connects but never sends a response head. Were the wait for it a single blocking call, the
    // checks after the first would not run and the read could not be stopped.
    testing::ScriptedLogStream silent;
    silent.send_head = false;
    api.answer_logs(silent);
    on_check = [&](int made) {
        if (made == 4) capture->stop_requested = true;
    };
    read();
    EXPECT_EQ(checks_made, 4) << "one check before the request, then one between slices";
    EXPECT_TRUE(control.ended);
    EXPECT_FALSE(attached());
    EXPECT_TRUE(capture->state.limitations.empty());
    // The stop leads to no second attempt.
    EXPECT_EQ(api.log_requests(), 1);
}

TEST_F(LogStreamReader, ACancelEndsItAtOnceRecordingNothingMore) {
    api.answer_logs(stream({}, true));
    on_check = [&](int made) {
        if (made == 4) control.cancel = true;
    };
    read();
    EXPECT_TRUE(control.ended);
    // An ordinary stop clears this flag, but a cancel leaves the state as it is, so whoever
    // cancels must do the clearing.
    EXPECT_TRUE(attached()) << "no end step: the worker clears it";
    EXPECT_TRUE(capture->state.limitations.empty());
}

}  // namespace log_stream_reader_test
}  // namespace pyrrox::diagnostic_kernel_capture
