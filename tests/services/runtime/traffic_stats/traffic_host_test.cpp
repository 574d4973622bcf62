// Traffic figures as the user sees them while connected: the GUI stand-in
// connects through the built runtime host, a few MiB are fetched through the
// kernel's HTTP listener, and a GUI-side read measures them from the kernel
// the host started; the host samples on its own thread. After the disconnect
// the GUI-side read says the session stopped and keeps the totals, and the
// host's own traffic ring (written by the stand-in when the host ends) holds
// the session reset with the disconnect's reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "kernel/kernel_harness.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"

namespace pyrrox::traffic_stats {
namespace {

namespace fs = std::filesystem;
namespace host_e2e = runtime_host::end_to_end;
using runtime_state::RuntimeStatus;
using namespace std::chrono_literals;

// The kernel names of a live process's threads.
std::set<std::string> thread_names(std::uint32_t pid) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm = host_e2e::read_text(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.insert(comm);
    }
    return names;
}

class TrafficThroughTheHost : public host_e2e::EndToEnd {
protected:
    void SetUp() override {
        // Inherited by the stand-in and from it by the host it starts.
        ring_file_ = dir_.path() / "host-traffic-ring.json";
        ::setenv("PYRROX_STANDIN_TRAFFIC_RING", ring_file_.c_str(), 1);
    }
    void TearDown() override {
        host_e2e::EndToEnd::TearDown();
        ::unsetenv("PYRROX_STANDIN_TRAFFIC_RING");
    }
    fs::path ring_file_;
};

TEST_F(TrafficThroughTheHost, ConnectedFiguresGrowAndTheDisconnectStopsAndResetsTheSession) {
    const std::string body(1024 * 1024, 'm');
    testing::LocalHttpServer download([&](httplib::Server& server) {
        server.Get("/download", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    start();

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    auto hosts = host_e2e::host_records();
    ASSERT_EQ(hosts.size(), 1u);
    const auto host = host_e2e::identity_of(hosts[0]);

    // The GUI's side: its own sampler over the kernel the host started.
    auto gui = std::make_shared<TrafficSamplerControl>();
    auto first = read_traffic_snapshot(gui);
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(first->failure_reason) << *first->failure_reason;

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t fetched_bytes = 0;
    while (std::chrono::steady_clock::now() - started < 3s || fetched_bytes < 3 * body.size()) {
        auto fetched = testing::fetch_via_http_forward(22109, "127.0.0.1", download.port(), "/download");
        ASSERT_EQ(fetched.status_line, "HTTP/1.1 200 OK");
        ASSERT_EQ(fetched.body.size(), body.size());
        fetched_bytes += fetched.body.size();
        std::this_thread::sleep_for(100ms);
    }
    auto during = read_traffic_snapshot(gui);
    ASSERT_TRUE(during) << during.error();
    ASSERT_FALSE(during->failure_reason) << *during->failure_reason;
    EXPECT_GE(during->down_total, first->down_total + body.size());
    EXPECT_TRUE(during->rate_state == "measured" || during->rate_state == "retained") << during->rate_state.value_or("");
    EXPECT_GT(during->down_rate, 0.0);
    // The host samples too, on its own named thread (15 bytes of its name).
    EXPECT_TRUE(thread_names(host.pid).contains("pyrrox-stats-sa")) << "the host runs no traffic sampler";

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    auto stopped = read_traffic_snapshot(gui);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->cache_reason, "runtime_session_stopped");
    EXPECT_EQ(stopped->rate_state, "stopped");
    EXPECT_GE(stopped->down_total, during->down_total) << "the totals are kept";
    EXPECT_TRUE(gui->wait_for_sampler_threads(5s)) << "the GUI's sampler did not end after the stop";

    // The host leaves after the disconnect; its ring holds the reset.
    ASSERT_TRUE(wait_hosts_gone());
    ASSERT_TRUE(fs::exists(ring_file_)) << "the host wrote no traffic ring";
    auto ring = nlohmann::json::parse(host_e2e::read_text(ring_file_), nullptr, false);
    ASSERT_TRUE(ring.is_array()) << ring.dump();
    const nlohmann::json* reset = nullptr;
    for (const auto& entry : ring) {
        if (entry.contains("event") && entry["event"].value("kind", "") == "session_reset") reset = &entry;
    }
    ASSERT_NE(reset, nullptr) << ring.dump(1);
    EXPECT_EQ((*reset)["event"].value("code", ""), "disconnect_completed") << reset->dump();
    EXPECT_EQ(reset->value("producerPid", 0u), host.pid) << "not the host's own observation";
}

}  // namespace
}  // namespace pyrrox::traffic_stats
