// What the launch tests share: a simulated machine with a persisted intent and
// an open attempt trace, start requests for a VLESS node, the launch's trace
// read back, and installations of the fake kernel with their own manifest.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/app_paths.h"
#include "foundation/sha256.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/program_routing/source/slot.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch::test {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kRevision = 7;
inline constexpr const char* kVlessUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The intent at `revision` and an open attempt whose trace the launch extends.
inline void prepare_state(std::uint64_t revision = kRevision) {
    auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths) << paths.error();
    ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(*paths));
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.desired_running = true;
    intent.active_node_id = "node-a";
    intent.updated_at = "2025-03-04T05:06:07+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, intent));
    runtime_state::RuntimeAttemptTrace trace;
    trace.attempt_id = "20250304050607.000-1";
    trace.final_status = "running";
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    ASSERT_TRUE(dir) << dir.error();
    ASSERT_TRUE(runtime_state_store::write_runtime_attempt_trace(*dir / runtime_state_store::kAttemptSummaryFile, trace));
}

// The copies of the configuration in the kernel's private folder.
inline std::vector<fs::path> private_config_copies() {
    std::vector<fs::path> copies;
    auto folder = app_paths::private_kernel_folder();
    if (!folder || !fs::exists(*folder)) return copies;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("sing-box-config-") && name.ends_with(".json")) copies.push_back(entry.path());
    }
    return copies;
}

// Whether the fake kernel ran: it leaves "<config>.ran" beside the
// configuration it was given, the roaming one or a private copy.
inline bool fake_kernel_ran() {
    std::vector<fs::path> folders;
    if (auto folder = app_paths::private_kernel_folder(); folder && fs::exists(*folder)) folders.push_back(*folder);
    if (auto config = app_paths::kernel_config_file(false); config && fs::exists(config->parent_path())) {
        folders.push_back(config->parent_path());
    }
    for (const auto& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ran") return true;
        }
    }
    return false;
}

// "stage/status" of every record of the open attempt, in order.
inline std::vector<std::string> trace_stages() {
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    auto trace = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
    std::vector<std::string> out;
    if (!trace || !*trace) return out;
    for (const auto& event : (*trace)->events) out.push_back(event.stage + "/" + event.status);
    return out;
}

inline std::optional<runtime_state::RuntimeAttemptEvent> trace_event(const std::string& stage) {
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    auto trace = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
    if (!trace || !*trace) return std::nullopt;
    for (const auto& event : (*trace)->events)
        if (event.stage == stage) return event;
    return std::nullopt;
}

inline KernelStartRequest vless_request(std::uint16_t server_port, runtime_state::ProxyType type) {
    runtime_state::ProxyNode node;
    node.id = "node-a";
    node.name = "Loopback VLESS";
    node.url = std::string("vless://") + kVlessUuid + "@127.0.0.1:" + std::to_string(server_port) +
               "?type=tcp&security=none#Loopback";
    node.valid = true;
    KernelStartRequest request;
    request.permit_revision = kRevision;
    request.proxy_type = type;
    request.proxy_mode = runtime_state::ProxyMode::Global;
    request.active_node_id = "node-a";
    request.nodes = {node};
    return request;
}

// What the probes of a running kernel share: the TUN launch of the loopback
// node, its end (the kernel and the launch's rule source), and the runtime
// state of the session it serves.
inline Result<KernelStartResult> start_tun_kernel(kernel_process::KernelProcessState& state,
                                                  const std::string& resources, std::uint16_t vless_port) {
    return start_kernel(state, vless_request(vless_port, runtime_state::ProxyType::Tun), resources, kRevision);
}

inline void stop_tun_kernel(kernel_process::KernelProcessState& state) {
    if (auto child = kernel_process::take_kernel_child(state); child && *child) {
        (void)(*child)->terminate(1);
        (void)(*child)->wait_for(std::chrono::seconds(10));
    }
    (void)program_rule_source::clear_rule_source();
}

// The intent of a TUN connection wanted running, at `revision`.
inline void write_tun_intent(std::uint64_t revision) {
    auto paths = runtime_state_store::runtime_state_paths().value();
    runtime_state::RuntimeIntentV2 next;
    next.revision = revision;
    next.desired_running = true;
    next.proxy_type = runtime_state::ProxyType::Tun;
    next.active_node_id = "node-a";
    next.updated_at = "2026-12-19T07:00:00+00:00";
    (void)runtime_state_store::write_runtime_intent(paths.intent, next);
}

// The snapshot of the session applied at kRevision, served by `receipt`'s kernel.
inline void write_session_snapshot(runtime_state::RuntimeStatus status,
                                   const runtime_state::ProgramPolicyReceipt& receipt) {
    auto paths = runtime_state_store::runtime_state_paths().value();
    auto snapshot = runtime_state::RuntimeSnapshotV2::make_default();
    snapshot.applied_intent_revision = kRevision;
    snapshot.session_active = true;
    snapshot.runtime_status = status;
    snapshot.program_policy_receipt = receipt;
    (void)runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot);
}

// An installation "app" whose binaries/sing-box.exe is the fake kernel with a
// manifest naming its digest; `behaviour` lines ("check exit 0", "run exit 1").
struct FakeKernelInstallation {
    fs::path root;
    fs::path kernel;

    FakeKernelInstallation(const testing::TempDir& dir, const std::string& behaviour)
        : root(dir.path() / "app"), kernel(root / "binaries" / "sing-box.exe") {
        fs::create_directories(kernel.parent_path());
        fs::copy_file(testing::helper_executable("fake_kernel"), kernel);
        write_file(kernel.string() + ".behaviour", behaviour);
        write_manifest(sha256_hex(read_file(kernel)));
    }
    void write_manifest(const std::string& digest) const {
        write_file(root / "binaries" / "sing-box-version.json",
                   R"({"version":"1.14.0","assets":{"x86_64-pc-windows-msvc":{"sha256":")" + digest + R"("}}})");
    }
};

}  // namespace pyrrox::kernel_launch::test
