// What the probes of the hot application against the stand-in kernel share:
// the kernel of a TUN launch started with a log file (a running diagnostic
// capture gives the launch one) and the runtime state of the connected
// session it serves, the user's wanted mode and accepted target written into
// the acceptance control as the commands write them, one pass of the mode
// step as the publisher runs it, and the waits for the kernel's own
// revalidations of the two rule sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/app_paths.h"
#include "platform/process.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/recovery/kernel_launch/launch_test_support.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/hot/control_api.h"
#include "services/program_routing/hot/mode_switch.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "support/flow_client.h"

namespace pyrrox::program_routing_hot::kernel_probe {

namespace pr = pyrrox::program_routing;

// How often `needle` occurs in the file at `path` so far.
inline int count_in_file(const std::string& path, std::string_view needle) {
    const std::string text = kernel_launch::test::read_file(path);
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The stand-in kernel of a TUN launch of the loopback node, its rule source
// running in this process, and the runtime state of its connected session.
class TunKernel {
public:
    // Nothing when the launch succeeded, else why not.
    std::optional<std::string> start(const std::string& resources, std::uint16_t vless_port) {
        kernel_launch::test::prepare_state();
        // A running diagnostic capture gives the launch its log file.
        kernel_live_capture::KernelDiagnosticLogState capture;
        capture.started_at = "2026-12-19T07:00:00+00:00";
        capture.reason = "manual-diagnostics";
        capture.owner_pid = platform::current_process_id();
        capture.access_log = "capture-access.log";
        capture.error_log = "capture-error.log";
        capture.process_log = "capture-process.log";
        (void)kernel_live_capture::write_kernel_diagnostic_state(capture);
        auto started = kernel_launch::test::start_tun_kernel(state_, resources, vless_port);
        if (!started) return started.error();
        dir = pr::resolve_program_routing_dir().value();
        auto journal = pr::read_hot_publication(dir);
        if (!journal || !*journal || !(*journal)->core) return "the launch left no journal with its kernel";
        kernel_launch::test::write_tun_intent(kernel_launch::test::kRevision);
        kernel_launch::test::write_session_snapshot(runtime_state::RuntimeStatus::Connected, *(*journal)->core);
        auto config = nlohmann::json::parse(kernel_launch::test::read_file(app_paths::kernel_config_file(false).value()),
                                            nullptr, false);
        log = config.is_object() ? config["log"].value("output", "") : "";
        if (log.empty()) return "the kernel writes no log file";
        client = *routing_observer::kernel_control_api_client();
        return std::nullopt;
    }
    ~TunKernel() { kernel_launch::test::stop_tun_kernel(state_); }

    pr::Path dir;
    std::string log;
    std::shared_ptr<http::Client> client;

private:
    kernel_process::KernelProcessState state_;
};

inline pr::Journal stored_journal(const pr::Path& dir) { return **pr::load_program_rules_journal(dir); }

// Changes the acceptance control under the store lock, as the commands do.
inline bool change_control(const pr::Path& dir, const std::function<void(pr::Control&)>& edit) {
    auto lock = pr::lock_program_routing_dir(dir);
    if (!lock) return false;
    auto control = pr::read_acceptance_control(dir);
    if (!control || !*control) return false;
    pr::Control next = **control;
    edit(next);
    return static_cast<bool>(pr::write_acceptance_control(dir, next));
}

// The user's wanted mode under the next mode revision.
inline bool want_mode(const pr::Path& dir, bool enabled) {
    return change_control(dir, [enabled](pr::Control& c) {
        c.desired_enabled = enabled;
        c.mode_revision += 1;
    });
}

// One pass of the mode step: the acceptance carried into the journal,
// `before_step`, then the step with the control held for the pass.
inline Result<void> run_mode_pass(http::Client& client, const pr::Path& dir,
                                  const std::function<void()>& before_step = nullptr) {
    auto stored = pr::load_program_rules_journal(dir);
    if (!stored) return stored.failure();
    if (!*stored) return fail("no journal");
    if (auto synced = pr::sync_journal_with_acceptance(dir, **stored); !synced) return synced;
    if (before_step) before_step();
    pr::Journal pass = stored_journal(dir);
    auto held = pr::load_context_acceptance(dir, pass);
    if (!held) return held.failure();
    if (*held) pr::apply_control_to_journal(pass, **held);
    return switch_kernel_mode(client, dir, pass, *held, system_control_api_ops());
}

inline bool both_acknowledged(const pr::Journal& j) { return j.blocked.acknowledged && j.proxy.acknowledged; }

// Polls the journal until `ready` holds or `limit` has passed: what the
// kernel's own fetches, once a second, must bring about.
inline bool wait_for_journal(const pr::Path& dir, const std::function<bool(const pr::Journal&)>& ready,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto journal = pr::load_program_rules_journal(dir);
        if (journal && *journal && ready(**journal)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Opens `count` TCP flows to example.test:443 of C:\Apps\tool0.exe,
// tool1.exe, ... (cycling over `programs` of them), each from the next source
// port after `base_port` that `opened` counts; gives their ids.
inline std::vector<std::string> open_tool_flows(testing::FlowClient& flows, int count, int programs, int base_port,
                                                int& opened) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        auto flow = flows.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(base_port + opened++),
                               "example.test:443", "C:\\Apps\\tool" + std::to_string(i % programs) + ".exe");
        ids.push_back(flow.value("id", ""));
    }
    return ids;
}

// A probe's main, `<probe> <resource folder> <VLESS server port> <flow
// socket>`: the kernel started, `body` run with it when it started, and one
// JSON object printed: `error` (why the launch failed, else null) and what
// `body` added.
inline int run_probe(int argc, char** argv,
                     const std::function<void(TunKernel&, const std::string& socket, nlohmann::json& out)>& body) {
    if (argc != 4) return 2;
    ::testing::InitGoogleTest();  // the support header's assertions report here
    nlohmann::json out;
    {
        TunKernel kernel;
        const auto failed = kernel.start(argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])));
        out["error"] = failed ? nlohmann::json(*failed) : nullptr;
        if (!failed) body(kernel, argv[3], out);
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace pyrrox::program_routing_hot::kernel_probe
