// The live capture beside a real TUN connection: the live capture probe starts
// a manual capture and runs the worker; the GUI stand-in connects the built
// host, the stand-in kernel (its synthetic-flow channel in the environment)
// and Debian's v2ray; flows of a Windows program reach the summaries from
// both sources, a flow to the node counts only as excluded, a reconnect
// begins a second segment, and the stop ends in "stopped". No summary holds
// the program's path, the control API secret or a connection id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/flow_client.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace live_capture_connection_test {

using runtime_host::end_to_end::EndToEnd;
using runtime_host::end_to_end::kOriginName;
using runtime_state::RuntimeStatus;

constexpr const char* kProgram = "C:\\Apps\\Alpha\\alpha.exe";

class LiveCaptureConnection : public EndToEnd {
protected:
    void SetUp() override {
        socket_ = (dir_.path() / "flows.sock").string();
        start(false, {{"PYRROX_KERNEL_FLOW_SOCKET", socket_}});
    }
    void TearDown() override {
        if (probe_) {
            probe_->write_line("stop");
            probe_->finish();
        }
        EndToEnd::TearDown();
    }

    // The next published summary; null at the probe's end.
    nlohmann::json next_summary() {
        const std::string line = probe_->read_line();
        lines_.push_back(line);
        const auto space = line.find(' ');
        if (line.empty() || space == std::string::npos) return nullptr;
        return nlohmann::json::parse(line.substr(space + 1), nullptr, false);
    }
    // Reads summaries until one satisfies `ready` (at most `count` of them, two seconds apart).
    nlohmann::json summary_where(const std::function<bool(const nlohmann::json&)>& ready, int count = 45) {
        for (int i = 0; i < count; ++i) {
            auto summary = next_summary();
            if (summary.is_null()) break;
            if (ready(summary)) return summary;
        }
        return nullptr;
    }
    static bool has_flow(const nlohmann::json& summary, const std::string& source) {
        for (const auto& flow : summary["flows"]) {
            if (flow["source"] == source && flow["processKnown"] == true && flow["destinationHost"] == kOriginName) {
                return true;
            }
        }
        return false;
    }

    std::string socket_;
    std::unique_ptr<testing::PipedProcess> probe_;
    std::vector<std::string> lines_;
};

TEST_F(LiveCaptureConnection, FlowsReachBothSourcesAndAReconnectBeginsASecondSegment) {
    probe_ = std::make_unique<testing::PipedProcess>(
        (runtime_host::end_to_end::build_dir() / "live_capture_probe").string(), std::vector<std::string>{"run", "300"},
        machine_.environment());
    ASSERT_FALSE(next_summary().is_null()) << "the capture's first publication";

    ASSERT_EQ(command("connect tun global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    ASSERT_TRUE(summary_where([](const nlohmann::json& s) {
                    return s["scope"]["segmentCount"] == 1 && s["transportAttached"] == true;
                }).is_object())
        << lines_.back();

    testing::FlowClient flows(socket_);
    const std::string origin = std::string(kOriginName) + ":443";
    const std::string node = "127.0.0.1:" + std::to_string(peer_->port());
    std::vector<std::string> ids;
    for (const auto& [port, destination] :
         std::vector<std::pair<int, std::string>>{{43001, origin}, {43002, node}, {43003, origin}}) {
        auto flow = flows.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(port), destination, kProgram);
        ASSERT_TRUE(flow.contains("id")) << flow.dump();
        ids.push_back(flow["id"]);
    }
    const auto seen = summary_where([](const nlohmann::json& s) {
        return has_flow(s, "official-connections") && has_flow(s, "official-logs") &&
               s["budget"]["excludedRows"].get<int>() > 0;
    });
    ASSERT_TRUE(seen.is_object()) << lines_.back();
    for (const auto& flow : seen["flows"]) EXPECT_NE(flow["destinationHost"], "127.0.0.1") << flow.dump();

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    ASSERT_TRUE(summary_where([](const nlohmann::json& s) { return s["scope"]["segmentCount"] == 2; }).is_object())
        << lines_.back();

    probe_->write_line("stop");
    nlohmann::json last;
    for (auto summary = next_summary(); !summary.is_null(); summary = next_summary()) last = summary;
    ASSERT_TRUE(lines_.size() >= 2 && lines_[lines_.size() - 2].starts_with("final ")) << lines_.back();
    EXPECT_EQ(last["status"], "stopped") << last.dump();
    EXPECT_EQ(probe_->finish(), 0);
    probe_.reset();

    auto config = nlohmann::json::parse(
        runtime_host::end_to_end::read_text(machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" /
                                            "sing-box-config.json"));
    const std::string secret = config["experimental"]["clash_api"].value("secret", "");
    ASSERT_FALSE(secret.empty());
    for (const auto& line : lines_) {
        EXPECT_EQ(line.find("Apps"), std::string::npos) << line;
        EXPECT_EQ(line.find("Alpha"), std::string::npos) << line;
        EXPECT_EQ(line.find(secret), std::string::npos);
        for (const auto& id : ids) EXPECT_EQ(line.find(id), std::string::npos) << id;
    }
    ASSERT_EQ(command("disconnect"), "ok");
    EXPECT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
}

}  // namespace live_capture_connection_test
}  // namespace pyrrox::diagnostic_kernel_capture
