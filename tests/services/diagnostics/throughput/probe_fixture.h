// The machine of the probe tests: a temporary machine, a fake clock, the
// loopback public-service fakes in the endpoint table, a scripted CONNECT
// proxy on the kernel's HTTP port, and the runtime state written through the
// store's writers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/common/node_quality/quality_store.h"
#include "services/diagnostics/proxy_diagnostics/scripted_connect_proxy.h"
#include "services/diagnostics/throughput/probe_evidence.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/fake_public_services.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_throughput::test {

using namespace std::chrono_literals;
using proxy_diagnostics::test::ScriptedConnectProxy;
using testing::PublicService;
using testing::ScriptedAnswer;

inline constexpr std::uint64_t kMiB = 1048576;

// A download body as the endpoint sends it: octets, never compressed.
inline ScriptedAnswer octets(std::string body, ScriptedAnswer::Kind kind = ScriptedAnswer::Kind::Body) {
    ScriptedAnswer answer{kind, 200, std::move(body)};
    answer.content_type = "application/octet-stream";
    return answer;
}

inline std::vector<std::string> keys_of(const json::Value& d) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    return keys;
}

inline std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The keys with the three timing keys added, sorted.
inline std::vector<std::string> with_timing(std::vector<std::string> keys) {
    for (const char* key : {"probeStartedAt", "probeFinishedAt", "timingSource"}) keys.push_back(key);
    return sorted(keys);
}

inline void make_unreadable(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::ofstream(dir) << "not a folder";
}

class ProbeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        write_runtime("n1", runtime_state::RuntimeStatus::Connected, "2025-03-04T05:00:00+00:00");
        proxy_.emplace(ScriptedConnectProxy::Script{200, 0, kLocalHttpProxyPort});
    }

    runtime_state_store::RuntimeStatePaths paths() const {
        return runtime_state_store::runtime_state_paths_in(machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    }

    void write_runtime(const std::string& node, runtime_state::RuntimeStatus status,
                       std::optional<std::string> started_at, bool session = true) {
        std::filesystem::create_directories(paths().dir);
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = 3;
        intent.desired_running = true;
        intent.active_node_id = node;
        intent.updated_at = "2025-03-04T05:00:00+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        runtime_state::RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = 3;
        snapshot.runtime_status = status;
        snapshot.session_active = session;
        snapshot.started_at = std::move(started_at);
        snapshot.updated_at = "2025-03-04T05:00:01+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }

    ProbeContext context() { return {&time_, &time_, after_read_}; }

    // Moves the clock so that, from now, `total` bytes have taken `span` at each read.
    void pace(std::uint64_t total, std::chrono::milliseconds span) {
        const auto base = time_.elapsed();
        after_read_ = [this, base, total, span](std::uint64_t bytes) {
            const auto target = std::chrono::nanoseconds(span) * static_cast<long double>(bytes) / total;
            const auto at = base + std::chrono::duration_cast<std::chrono::nanoseconds>(target);
            if (at > time_.elapsed()) time_.advance(at - time_.elapsed());
        };
    }

    std::vector<node_quality::NodeQualitySample> samples_of(const std::string& node) {
        const auto store = node_quality::parse_node_quality_store();
        auto found = store.samples_by_node.find(node);
        return found == store.samples_by_node.end() ? std::vector<node_quality::NodeQualitySample>{} : found->second;
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    testing::FakePublicServices services_;
    ScopedDiagnosticEndpoints endpoints_{services_.probe_endpoints()};
    std::optional<ScriptedConnectProxy> proxy_;
    std::function<void(std::uint64_t)> after_read_;
};

}  // namespace pyrrox::diagnostic_throughput::test
