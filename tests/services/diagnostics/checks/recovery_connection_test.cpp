// The public IP and recovery sections over real runs. A proxy connection the
// GUI stand-in makes through the built host, the stand-in kernel and Debian's
// v2ray, kept up: the runtime snapshots before, after and at the end, and the
// proxy diagnostics through the kernel's real local listener, go into both
// sections and, through the runner probe, into a whole report. And the
// stand-in kernel killed while its TUN is up on a machine that keeps its
// adapters: the native collector's final snapshot still routes through the TUN
// it left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "support/built_installation.h"
#include "foundation/json/writer.h"
#include "kernel/kernel_harness.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/checks/connection_helpers.h"
#include "services/diagnostics/checks/public_ip_section.h"
#include "services/diagnostics/checks/recovery_predicates.h"
#include "services/diagnostics/checks/recovery_section.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/diagnostics/runner/loopback_endpoint.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/build_paths.h"

namespace pyrrox::diagnostic_checks {
namespace recovery_connection_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

using connection_testing::describe;
using connection_testing::item_of;
using connection_testing::quiet_proxy_sources;
using connection_testing::sim;

json::Value runtime_snapshot(const char* label) {
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel;
    return runtime_snapshot::build_runtime_snapshot_json(shared, kernel, label);
}

class RecoveryConnection : public EndToEnd {
protected:
    // The built host's kernel is this process's installation's too.
    pyrrox::testing::ScopedBuiltInstallation installation_;
    // The proxy diagnostics through the kernel's listener, one site: the page behind the node.
    json::Value proxy_diagnostics() {
        proxy_diagnostics::DiagnosticsSources sources;
        sources.sites.sites = {{"taobao", origin_->url("/page")}};
        auto report = proxy_diagnostics::collect_proxy_diagnostics(20s, sources);
        EXPECT_TRUE(report) << report.error();
        if (!report) return nullptr;
        auto value = report->to_value();
        EXPECT_TRUE(value) << value.error();
        return value ? *value : json::Value(nullptr);
    }

    // The runner probe on this machine over `input`; the report line's sections.
    json::Value report_sections(const RunnerInput& input) {
        const fs::path input_path = dir_.path() / "runner-input.json";
        std::ofstream(input_path, std::ios::binary) << json::to_compact(input.to_value());
        const diagnostic_runner::testing::LoopbackEndpoint endpoint;
        const auto ran = pyrrox::testing::run_process(
            pyrrox::testing::helper_executable("diagnostic_runner_probe"),
            diagnostic_runner::testing::probe_arguments(endpoint, input_path.string()), machine_.environment());
        EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
        fs::path lines_path = ran.out.substr(0, ran.out.rfind(' '));
        std::ifstream lines_file(lines_path.replace_extension(".jsonl"), std::ios::binary);
        std::string context_line, report_line;
        std::getline(lines_file, context_line);
        std::getline(lines_file, report_line);
        auto report = json::parse(report_line);
        EXPECT_TRUE(report) << report_line;
        return report ? (*report)["report"]["sections"] : json::Value(nullptr);
    }
};

TEST_F(RecoveryConnection, AKeptProxySessionIsPreservedAndItsListenerReachesTheTargets) {
    start();
    // Nothing listens on the kernel's port yet: no target is reached.
    const json::Value unreached = proxy_diagnostics();
    ASSERT_TRUE(unreached.contains("localProxy")) << unreached.dump();

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    RunnerInput input;
    input.app_version = "1.0.0";
    input.platform = "windows";
    input.generated_at = "2026-01-02T03:04:05+00:00";
    input.before_runtime = runtime_snapshot("before");
    input.connection_attempt_result = json::Value{{"status", "reused-existing-session"}};
    input.after_runtime = runtime_snapshot("after-connect");
    input.proxy_diagnostics_after = proxy_diagnostics();
    input.system_snapshot_after = windows_native::capture_native_system_snapshot("after", quiet_proxy_sources());
    input.final_runtime = runtime_snapshot("final");
    ASSERT_TRUE(is_same_connected_session(input.before_runtime, input.final_runtime))
        << json::to_compact(input.before_runtime) << "\n" << json::to_compact(input.final_runtime);

    const DiagnosticSection recovery = build_recovery_section(input);
    ASSERT_EQ(recovery.items.size(), 3u);
    EXPECT_EQ(item_of(recovery, "recovery").status, DiagnosticStatus::Pass) << describe(recovery);
    EXPECT_EQ(item_of(recovery, "recovery").message,
              "Connected runtime session identity remained consistent; no diagnostic recovery was performed");
    EXPECT_EQ(item_of(recovery, "runtime-residue").status, DiagnosticStatus::Skipped) << describe(recovery);

    // The real listener reached the page; before the connection nothing was.
    const DiagnosticSection public_ip = build_public_ip_section(input);
    ASSERT_EQ(public_ip.items.size(), 3u) << describe(public_ip);
    const DiagnosticCheckResult& local_proxy = item_of(public_ip, "public-ip-via-local-proxy");
    EXPECT_EQ(local_proxy.details.at("proxyTargetReachable"), true) << json::to_compact(input.proxy_diagnostics_after);
    EXPECT_EQ(local_proxy.status, DiagnosticStatus::Limited) << describe(public_ip);
    EXPECT_EQ(local_proxy.details.at("trustedBeforeBaseline"), false);
    RunnerInput unreached_input = input;
    unreached_input.proxy_diagnostics_after = unreached;
    const DiagnosticCheckResult unreached_item =
        item_of(build_public_ip_section(unreached_input), "public-ip-via-local-proxy");
    EXPECT_EQ(unreached_item.details.at("proxyTargetReachable"), false) << json::to_compact(unreached);
    EXPECT_EQ(unreached_item.details.at("errorClass"), "proxy_public_ip_probe_failed");

    // The whole report: places 24 and 25 are the two sections, place 22 the
    // media performance section; no stand-ins.
    const json::Value sections = report_sections(input);
    ASSERT_EQ(sections.size(), 25u) << sections.dump();
    const std::pair<std::size_t, const char*> places[] = {
        {21, "media-performance"}, {23, "public-ip"}, {24, "recovery"}};
    for (const auto& [place, key] : places) {
        const json::Value& section = sections[place];
        EXPECT_EQ(section["key"], key);
        EXPECT_EQ(section["items"].size(), 3u) << section.dump();
        for (const json::Value& item : section["items"]) {
            EXPECT_EQ(item["message"].get<std::string>().find("not available in this build"), std::string::npos)
                << item.dump();
        }
    }
    EXPECT_EQ(sections[24]["items"][0]["status"], "pass") << sections[24].dump();
}

TEST(RecoveryCollector, AKernelKilledWithItsTunUpLeavesATunDefaultRoute) {
    pyrrox::testing::TempMachine machine;
    sim(machine, {"adapter", "remove", "Ethernet"});
    sim(machine, {"adapter", "add", "Wi-Fi", "--physical", "--index", "14", "--address", "10.20.0.5/24", "--gateway",
                  "10.20.0.1", "--dns", "10.20.0.53"});
    sim(machine, {"set", "tun-adapter-lifetime", "persistent"});
    const auto sources = quiet_proxy_sources();
    RunnerInput input;
    input.temporary_connection_used = true;
    input.final_runtime = json::Value{{"runtimeStatus", "off"}, {"sessionActive", false}, {"desiredRunning", false}};
    input.system_snapshot_final = windows_native::capture_native_system_snapshot("final", sources);
    EXPECT_FALSE(has_tun_default_route(input.system_snapshot_final));
    EXPECT_EQ(item_of(build_recovery_section(input), "runtime-residue").status, DiagnosticStatus::Pass);

    pyrrox::testing::TempDir dir;
    const std::uint16_t socks = pyrrox::testing::free_port();
    const pyrrox::testing::Document document = pyrrox::testing::direct_tun_document(dir, socks, "Pyrrox TUN", {});
    const fs::path config = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    fs::create_directories(config.parent_path());
    std::ofstream(config, std::ios::binary) << document.dump();
    pyrrox::testing::RunningKernel kernel(dir, document, socks, machine.elevated_environment());
    // The kernel's own IPv4 routes are the two halves 0.0.0.0/1 and
    // 128.0.0.0/1, which no default route list holds; the IPv6 default route
    // a TUN carries on a machine with IPv6 is added beside them.
    sim(machine, {"route", "add", "Pyrrox TUN", "::/0", "::"});
    kernel.process().signal(SIGKILL);
    ASSERT_EQ(kernel.process().wait(), 128 + SIGKILL);

    input.system_snapshot_final = windows_native::capture_native_system_snapshot("final", sources);
    EXPECT_TRUE(has_tun_default_route(input.system_snapshot_final)) << json::to_compact(input.system_snapshot_final);
    const DiagnosticSection recovery = build_recovery_section(input);
    const DiagnosticCheckResult& residue = item_of(recovery, "runtime-residue");
    EXPECT_EQ(residue.status, DiagnosticStatus::Fail) << describe(recovery);
    EXPECT_EQ(residue.message, "Managed runtime residue remains after temporary diagnostic cleanup");
    EXPECT_EQ(residue.details.at("tunDefaultRouteLeft"), true);
    EXPECT_EQ(item_of(recovery, "recovery").status, DiagnosticStatus::Pass) << describe(recovery);
}

}  // namespace recovery_connection_test
}  // namespace pyrrox::diagnostic_checks
