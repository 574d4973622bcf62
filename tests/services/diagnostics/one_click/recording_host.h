// The one-click run's host for tests: every event kept, the time fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "support/fake_time.h"

namespace pyrrox::one_click::test_support {

// Answers the host calls from fixed values or its own public members, so a test can set them
// beforehand and inspect them afterwards.
class RecordingHost : public OneClickHost {
public:
    std::vector<std::pair<std::string, std::string>> events;
    // Set to make emit fail. The event is recorded before this is looked at, so refused events
    // appear in the list too.
    bool refuse = false;
    pyrrox::testing::FakeTime time;

    Result<void> emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(std::string(event), std::string(payload));
        if (refuse) return fail("no web view is open");
        return {};
    }
    // Clock and sleeper are the same object, so timestamps and waits share one fake time.
    const Clock& clock() override { return time; }
    Sleeper& sleeper() override { return time; }
    std::optional<platform::Path> resource_folder() override { return std::nullopt; }
    Result<void> ensure_runtime_host_running() override { return {}; }
    Result<void> refresh_runtime_view() override { return {}; }
    json::Value settings_snapshot() override { return json::Value{{"revision", 3}, {"settings", json::Value::object()}}; }
    runtime_state::SharedState& shared_state() override { return shared; }
    kernel_process::KernelProcessState& process_state() override { return process; }

    // Handed out by reference: changes made through the host stay visible here.
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState process;

    // The progress payloads sent, parsed.
    std::vector<json::Value> progress() const {
        // Parses every recorded event without checking its name, so all payloads must be JSON.
        // Order is that of sending.
        std::vector<json::Value> out;
        for (const auto& [event, payload] : events) out.push_back(json::Value::parse(payload));
        return out;
    }
};

}  // namespace pyrrox::one_click::test_support
