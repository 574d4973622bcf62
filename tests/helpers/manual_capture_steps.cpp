#include "manual_capture_steps.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/manual_diagnostics/capture_ownership.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

namespace pyrrox::manual_session_probe {
namespace {

namespace control = diagnostic_manual_control;
namespace lc = kernel_live_capture;
using manual_diagnostics::CaptureOwnership;
using Step = std::vector<std::string>;

// The capture worker's own message for its samples.
constexpr const char* kLiveMessage = "Official core live routing observations (bounded, forward only)";

bool say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
}

bool failed(const std::string& text) {
    say("error: " + text);
    return false;
}

const char* ownership_name(CaptureOwnership answer) {
    switch (answer) {
        case CaptureOwnership::owned: return "Owned";
        case CaptureOwnership::not_owned: return "NotOwned";
        case CaptureOwnership::unreadable: return "Unknown";
    }
    return "Unknown";
}

// The id of the registry's capture, "none" without one.
std::string current_capture_id() {
    auto& registry = control::live_capture_registry();
    auto guard = registry.mutex.lock();
    if (!guard || !registry.current) return "none";
    return registry.current->live_capture_id;
}

// The registry's capture asked to stop and its thread joined: "stopped", or
// "none" without a capture.
bool stop_capture() {
    auto& registry = control::live_capture_registry();
    {
        auto guard = registry.mutex.lock();
        if (!guard) return failed("capture_lock_failed");
        if (!registry.current) return say("none");
    }
    control::stop_live_capture(registry);
    return say("stopped");
}

// The members of `patch` (a JSON object) merged into the state file's state
// under the state's update protocol; the state must parse after the merge.
bool patch_state(const std::string& patch_text) {
    auto patch = json::parse(patch_text);
    if (!patch) return failed(patch.failure().text());
    if (!patch->is_object()) return failed("the patch is no JSON object");
    auto updated = lc::update_kernel_diagnostic_state(
        "capture_lock_failed",
        [&](std::optional<lc::KernelDiagnosticLogState> read,
            std::optional<lc::KernelDiagnosticLogState>&) -> Result<lc::StateUpdate> {
            if (!read) return fail("no kernel diagnostic log state");
            auto value = json::parse(lc::kernel_diagnostic_state_text(*read));
            if (!value) return fail(value.failure().text());
            value->update(*patch);
            auto state = lc::parse_kernel_diagnostic_state(json::to_compact(*value));
            if (!state) return fail(state.error());
            return lc::StateUpdate{.write = std::move(*state)};
        });
    if (!updated) return failed(updated.error());
    return say("patched");
}

}  // namespace

CaptureSeams::CaptureSeams() {
    manual_diagnostics::install_capture_ownership_test(
        &diagnostic_live_capture::is_kernel_capture_owned_by_manual_session);
}

CaptureSeams::~CaptureSeams() { control::stop_live_capture(); }

std::optional<bool> run_capture_step(const Step& step) {
    const std::string& name = step[0];
    if (name == "capture-start" && step.size() == 1) {
        auto report = diagnostic_kernel_capture::start_kernel_diagnostic_capture("manual-diagnostics");
        return report ? say(json::to_compact(*report)) : failed(report.error());
    }
    if (name == "prepare" && step.size() == 2) {
        auto prepared = control::prepare_manual_routing_capture(step[1]);
        return prepared ? say("prepared " + current_capture_id()) : failed(prepared.error());
    }
    if (name == "owned" && step.size() == 3) {
        return say(ownership_name(manual_diagnostics::capture_ownership(step[1], step[2])));
    }
    if (name == "observation" && step.size() == 2) {
        return say(json::to_compact(control::manual_routing_observation_for_report(step[1])));
    }
    if (name == "stop-capture" && step.size() == 1) return stop_capture();
    if (name == "live" && step.size() == 3) {
        auto details = json::parse(step[2]);
        if (!details) return failed(details.failure().text());
        auto recorded = manual_diagnostics::record_manual_routing_live_event(step[1], "", "manual.routing.live",
                                                                            kLiveMessage, *details);
        return recorded ? say(*recorded ? "true" : "false") : failed(recorded.error());
    }
    if (name == "sleep" && step.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(step[1])));
        return true;
    }
    if (name == "patch-state" && step.size() == 2) return patch_state(step[1]);
    if (name == "installation" && step.size() == 2) {
        kernel_process::set_installation_dir(platform::Path(step[1]));
        return true;
    }
    return std::nullopt;
}

}  // namespace pyrrox::manual_session_probe
