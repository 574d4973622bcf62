// The live routing capture beside a real proxy connection: the GUI stand-in
// connects through the built host, the stand-in kernel and Debian's v2ray,
// and a tunnel through the kernel stays open. One session probe process,
// driven step by step on its standard input, creates a session, starts the
// kernel diagnostic log capture and prepares it. Its worker's samples, which
// show the tunnel, replace each other as the session's one
// "manual.routing.live"; after a stop and a new preparation the old capture
// is no longer owned and its last sample is the report's first segment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kernel/kernel_harness.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/build_paths.h"

namespace pyrrox::diagnostic_manual_control {
namespace capture_connection_test {

using runtime_host::end_to_end::EndToEnd;
using runtime_host::end_to_end::kOriginName;
using runtime_host::end_to_end::kPage;
using runtime_state::RuntimeStatus;
using namespace std::chrono_literals;

constexpr const char* kReport = "connection-report";

// A step's answer: the lines it printed and whether it succeeded.
struct Answer {
    std::string text;
    bool ok = false;
};

// The session's events under one key.
std::vector<manual_diagnostics::ManualDiagnosticEvent> events_of(
    const manual_diagnostics::ManualDiagnosticSession& session, const std::string& key) {
    std::vector<manual_diagnostics::ManualDiagnosticEvent> found;
    for (const auto& event : session.events) {
        if (event.key == key) found.push_back(event);
    }
    return found;
}

class ManualCaptureConnection : public EndToEnd {
protected:
    void TearDown() override {
        // Its input's end stops the probe's capture and joins its thread.
        if (probe_) probe_->finish();
        if (tunnel_ >= 0) ::close(tunnel_);
        EndToEnd::TearDown();
    }

    Answer step(const std::string& line) {
        probe_->write_line(line);
        Answer answer;
        for (std::string out = probe_->read_line(); !out.empty(); out = probe_->read_line()) {
            if (out == "end ok" || out == "end failed") {
                answer.ok = out == "end ok";
                return answer;
            }
            if (out.starts_with("begin ")) continue;
            answer.text += (answer.text.empty() ? "" : "\n") + out;
        }
        answer.text += "\n(the probe ended)";
        return answer;
    }

    // The session file as it is now; none while it does not parse.
    std::optional<manual_diagnostics::ManualDiagnosticSession> session() {
        auto path = manual_diagnostics::manual_diagnostics_session_path();
        if (!path) return std::nullopt;
        auto parsed = manual_diagnostics::parse_session_file(runtime_host::end_to_end::read_text(*path));
        if (!parsed) return std::nullopt;
        return std::move(parsed).value();
    }

    std::string session_text() {
        auto path = manual_diagnostics::manual_diagnostics_session_path();
        return path ? runtime_host::end_to_end::read_text(*path) : path.error();
    }

    std::unique_ptr<testing::PipedProcess> probe_;
    int tunnel_ = -1;
};

// Whether the sample holds a flow to the origin behind the node.
bool shows_origin(const json::Value& sample) {
    for (const auto& flow : sample.value("flows", json::Value::array())) {
        if (flow.value("destinationHost", "") == kOriginName) return true;
    }
    return false;
}

TEST_F(ManualCaptureConnection, LiveSamplesReplaceEachOtherAndAReplacedCaptureBecomesTheFirstSegment) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    EXPECT_EQ(testing::fetch_via_http_forward(22109, kOriginName, origin_->port(), "/page").body, kPage);
    // A tunnel held open through the kernel: a connection at every sample.
    const std::string authority = std::string(kOriginName) + ":" + std::to_string(origin_->port());
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    tunnel_ = testing::connect_loopback(22109);
    ASSERT_GE(tunnel_, 0);
    ASSERT_TRUE(testing::send_all(tunnel_, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    ASSERT_EQ(testing::read_exactly(tunnel_, established.size()), established);

    probe_ = std::make_unique<testing::PipedProcess>(testing::helper_executable("manual_session_probe"),
                                                     std::vector<std::string>{"-"}, machine_.environment());
    for (const std::string& line : {std::string("create ") + kReport + " 2025-03-04T05:06:07+00:00",
                                   "installation " + runtime_host::end_to_end::build_dir().string(),
                                   std::string("capture-start")}) {
        const Answer answer = step(line);
        ASSERT_TRUE(answer.ok) << line << ": " << answer.text;
    }
    const std::regex prepared("prepared ([0-9a-f]{32})");
    std::smatch first;
    const Answer prepare = step(std::string("prepare ") + kReport);
    ASSERT_TRUE(prepare.ok && std::regex_match(prepare.text, first, prepared)) << prepare.text;
    const std::string old_id = first[1];

    // The worker publishes a sample at once and every two seconds after.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = session();
            if (!s) return false;
            const auto live = events_of(*s, "manual.routing.live");
            return live.size() == 1 && live[0].details.value("captureId", "") == old_id &&
                   live[0].details.value("sampleRevision", 0) >= 2;
        },
        10s))
        << session_text();
    auto held = session();
    ASSERT_TRUE(held);
    const auto live = events_of(*held, "manual.routing.live");
    ASSERT_EQ(live.size(), 1u);
    // The worker found the connected kernel and read the tunnel from its connections.
    EXPECT_GE(live[0].details["scope"].value("segmentCount", 0), 1) << live[0].details.dump();
    EXPECT_GE(live[0].details["sources"]["connections"].value("sampleCount", 0), 1) << live[0].details.dump();
    EXPECT_TRUE(shows_origin(live[0].details)) << live[0].details.dump();

    const std::string owned = std::string("owned ") + kReport + " " + old_id;
    EXPECT_EQ(step(owned).text, "Owned");
    ASSERT_EQ(step("stop-capture").text, "stopped");
    std::smatch second;
    const Answer again = step(std::string("prepare ") + kReport);
    ASSERT_TRUE(again.ok && std::regex_match(again.text, second, prepared)) << again.text;
    const std::string new_id = second[1];
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(step(owned).text, "NotOwned");

    // The new capture's first sample takes the live place; the old one's last is kept.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = session();
            if (!s) return false;
            const auto now = events_of(*s, "manual.routing.live");
            return now.size() == 1 && now[0].details.value("captureId", "") == new_id;
        },
        10s))
        << session_text();
    auto replaced = session();
    ASSERT_TRUE(replaced);
    const auto segments = events_of(*replaced, "manual.routing.segment");
    ASSERT_EQ(segments.size(), 1u) << session_text();
    EXPECT_EQ(segments[0].details.value("captureId", ""), old_id);
    EXPECT_EQ(segments[0].details.value("segmentSequence", 0), 1);
    EXPECT_EQ(events_of(*replaced, "manual.routing.live").size(), 1u);

    EXPECT_EQ(step("stop-capture").text, "stopped");
    EXPECT_EQ(probe_->finish(), 0);
    probe_.reset();
    ASSERT_EQ(command("disconnect"), "ok");
    EXPECT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
}

}  // namespace capture_connection_test
}  // namespace pyrrox::diagnostic_manual_control
