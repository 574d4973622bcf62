// A capture beside a real proxy connection: the capture probe starts a
// capture, the GUI stand-in connects the built host, the stand-in kernel and
// Debian's v2ray on the kernel's fixed ports; the host's launch joins the
// capture, the probe finds that kernel current, loses it to a reconnect and
// finds the new one, and its finish closes every launch's files.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace capture_connection_test {

using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CaptureConnection : public EndToEnd {
protected:
    void start_probe() {
        probe_ = std::make_unique<testing::PipedProcess>((runtime_host::end_to_end::build_dir() / "capture_probe").string(),
                                                         std::vector<std::string>{}, machine_.environment());
    }
    void TearDown() override {
        if (probe_) {
            probe_->write_line("exit");
            probe_->finish();
        }
        EndToEnd::TearDown();
    }
    std::string ask(const std::string& line) {
        probe_->write_line(line);
        return probe_->read_line();
    }
    // A report answer's JSON, or a failure that shows the answer.
    nlohmann::json report(const std::string& line) {
        const std::string answer = ask(line);
        EXPECT_TRUE(answer.starts_with("ok {")) << answer;
        if (!answer.starts_with("ok {")) return nullptr;
        return nlohmann::json::parse(answer.substr(3));
    }
    // "ok key=<key> pid=<pid> current=<bool>" as its three words.
    struct IdentityAnswer {
        std::string key, pid, current;
    };
    IdentityAnswer identity() {
        const std::string answer = ask("identity");
        IdentityAnswer parsed;
        std::istringstream words(answer);
        std::string ok, key, pid, current;
        words >> ok >> key >> pid >> current;
        EXPECT_EQ(ok, "ok") << answer;
        if (key.starts_with("key=")) parsed.key = key.substr(4);
        if (pid.starts_with("pid=")) parsed.pid = pid.substr(4);
        if (current.starts_with("current=")) parsed.current = current.substr(8);
        return parsed;
    }
    kernel_live_capture::KernelDiagnosticLogState state() {
        auto read = kernel_live_capture::read_kernel_diagnostic_state();
        EXPECT_TRUE(read && *read) << (read ? "no state" : read.error());
        return read && *read ? **read : kernel_live_capture::KernelDiagnosticLogState{};
    }
    bool connect_and_wait() {
        return command("connect proxy global " + link_) == "ok" &&
               wait_for_status(RuntimeStatus::Connected, intent_revision());
    }

    std::unique_ptr<testing::PipedProcess> probe_;
};

TEST_F(CaptureConnection, TheHostsLaunchesJoinTheCaptureAndTheFinishClosesThem) {
    start();
    start_probe();
    const nlohmann::json started = report("start manual");
    ASSERT_EQ(started.value("active", false), true) << started.dump();
    const std::string probe_pid = std::to_string(started.value("ownerPid", 0u));

    ASSERT_TRUE(connect_and_wait()) << snapshot_text();
    auto first_kernels = kernels();
    ASSERT_EQ(first_kernels.size(), 1u);
    auto launched = state();
    ASSERT_EQ(launched.launches.size(), 1u);
    const auto& launch = launched.launches[0];
    EXPECT_TRUE(launch.attached);
    EXPECT_EQ(launch.child_pid, first_kernels[0].pid);
    const auto process_log = lines_of(runtime_host::end_to_end::read_text(launch.process_log));
    auto has = [&](const std::string& part) {
        return std::any_of(process_log.begin(), process_log.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has(" sing-box-diagnostic-launch launch_id=" + launch.launch_id));
    EXPECT_TRUE(has(" start_kernel role=diagnostic type=Proxy mode=Global "));
    EXPECT_TRUE(has(" sing-box-diagnostic-capture-attached launch_id=" + launch.launch_id +
                    " child_pid=" + std::to_string(first_kernels[0].pid) + " ====="));
    EXPECT_TRUE(std::any_of(process_log.begin(), process_log.end(),
                            [](const std::string& line) { return !line.empty() && !line.starts_with("====="); }))
        << "the kernel's own lines";

    const IdentityAnswer first = identity();
    EXPECT_EQ(first.pid, std::to_string(first_kernels[0].pid));
    EXPECT_EQ(first.current, "true");
    EXPECT_TRUE(first.key.starts_with(first.pid + ":" + std::to_string(first_kernels[0].creation_time) + ":"))
        << first.key;

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
    ASSERT_TRUE(connect_and_wait()) << snapshot_text();
    EXPECT_EQ(identity().current, "false") << "the first kernel is gone";
    ASSERT_EQ(ask("forget"), "ok");
    const IdentityAnswer second = identity();
    EXPECT_EQ(second.current, "true");
    EXPECT_NE(second.key, first.key);

    const nlohmann::json finished = report("finish done");
    EXPECT_EQ(finished.value("active", true), false) << finished.dump();
    auto ended = state();
    ASSERT_EQ(ended.launches.size(), 2u);
    EXPECT_TRUE(ended.stopped_at);
    for (const auto& each : ended.launches) {
        SCOPED_TRACE(each.launch_id);
        EXPECT_TRUE(each.finished_at);
        const std::string marker = " sing-box-diagnostic-finish launch_id=" + each.launch_id +
                                   " reason=done pid=" + probe_pid + " =====";
        for (const auto& file : {each.access_log, each.error_log, each.process_log}) {
            const auto lines = lines_of(runtime_host::end_to_end::read_text(file));
            ASSERT_FALSE(lines.empty()) << file;
            EXPECT_NE(lines.back().find(marker), std::string::npos) << file << ": " << lines.back();
        }
    }
    ASSERT_EQ(finished["launches"].size(), 2u) << finished.dump();
    for (const auto& each : finished["launches"]) EXPECT_FALSE(each["finishedAt"].is_null()) << each.dump();
    ASSERT_EQ(command("disconnect"), "ok");
    EXPECT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
}

}  // namespace capture_connection_test
}  // namespace pyrrox::diagnostic_kernel_capture
