// The connectivity section and the runner's network and probe places over a
// real proxy connection: the GUI stand-in connects through the built host,
// the stand-in kernel and Debian's v2ray; the proxy diagnostics go through
// the kernel's real local listener to two loopback HTTPS sites, one answering
// and one on a closed port; the runtime takeover section judges the
// connection the test made and timed, the attempt trace section the trace
// the host recorded of it; the runner probe then writes the whole
// report with its API section asking a loopback endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "support/built_installation.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/diagnostics/runner/loopback_endpoint.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/diagnostics/sections/connectivity_section.h"
#include "services/diagnostics/sections/launch_audit_rules_sections.h"
#include "services/diagnostics/sections/runtime_attempt_trace_section.h"
#include "services/diagnostics/sections/runtime_takeover_section.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_probe/identity_readback.h"
#include "services/state/runtime_state_store/attempt_trace_report.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/build_paths.h"
#include "support/local_servers.h"

namespace pyrrox::diagnostic_sections {
namespace sections_connection_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

json::Value runtime_snapshot(const char* label) {
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel;
    return runtime_snapshot::build_runtime_snapshot_json(shared, kernel, label);
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class SectionsConnection : public EndToEnd {
protected:
    // The built host's kernel is this process's installation's too.
    pyrrox::testing::ScopedBuiltInstallation installation_;
    pyrrox::testing::TempDir tls_dir_;
    const pyrrox::testing::TestCertificates certificates_ = pyrrox::testing::make_test_certificates();
    const pyrrox::testing::ServerTlsFiles tls_ = pyrrox::testing::write_server_tls_files(certificates_, tls_dir_);
};

TEST_F(SectionsConnection, ProbesThroughTheKernelsListenerAndTheReportOfTheRealRun) {
    start();
    pyrrox::testing::LocalHttpServer site(
        [](httplib::Server& routes) {
            routes.Get("/", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        },
        tls_);
    RunnerInput input;
    input.diagnostic_started_at = timestamp::utc_now_text();
    const auto commanded = std::chrono::steady_clock::now();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const auto waiting = std::chrono::steady_clock::now();
    const std::uint64_t revision = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, revision)) << snapshot_text();
    const auto connected = std::chrono::steady_clock::now();
    const auto whole_ms = [](auto from, auto to) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    input.diagnostic_timeline["connectCommandMs"] = whole_ms(commanded, waiting);
    input.diagnostic_timeline["waitForConnectedMs"] = whole_ms(waiting, connected);
    input.connection_attempt_result = json::Value{{"status", "connected"}};
    // The revision the stand-in staged and the node it sealed, as the stand-in names it.
    input.node_selection_invariant = json::Value{{"diagnosticOwnedIntentRevision", revision},
                                                 {"selectedNodeIdDuring", "standin-" + sha256_hex(link_).substr(0, 12)}};

    input.app_version = "1.0.0";
    input.platform = "windows";
    input.generated_at = "2026-01-02T03:04:05+00:00";
    input.before_runtime = runtime_snapshot("before");
    input.after_runtime = runtime_snapshot("after-connect");
    proxy_diagnostics::DiagnosticsSources sources;
    sources.sites.sites = {{"answering", site.url("/")},
                           {"closed", "https://127.0.0.1:" + std::to_string(pyrrox::testing::closed_port()) + "/"}};
    sources.sites.extra_root_pem = certificates_.ca_pem;
    // The readbacks judge the port's owner against the kernel the host started.
    const platform::Path kernel = kernel_process::resolve_kernel_binary(pyrrox::testing::build_dir());
    sources.runtime_readback = [kernel] {
        return runtime_probe::collect_runtime_probe(kernel, system_clock(), real_sleeper());
    };
    auto collected = proxy_diagnostics::collect_proxy_diagnostics(20s, sources);
    ASSERT_TRUE(collected) << collected.error();
    auto value = collected->to_value();
    ASSERT_TRUE(value) << value.error();
    input.proxy_diagnostics_after = *value;
    input.final_runtime = runtime_snapshot("final");
    auto trace = runtime_state_store::snapshot_runtime_attempt_trace();
    ASSERT_TRUE(trace) << trace.error();
    input.runtime_attempt_trace = *trace;

    const DiagnosticSection connectivity = build_connectivity_section(input);
    ASSERT_EQ(connectivity.items.size(), 2u) << json::to_compact(input.proxy_diagnostics_after);
    EXPECT_EQ(connectivity.items[0].name, "answering");
    EXPECT_EQ(connectivity.items[0].status, DiagnosticStatus::Pass) << json::to_compact(input.proxy_diagnostics_after);
    EXPECT_EQ(connectivity.items[1].name, "closed");
    EXPECT_EQ(connectivity.items[1].status, DiagnosticStatus::Warn);
    // The readbacks before and after agreed: the session owned the port throughout.
    ASSERT_EQ(input.proxy_diagnostics_after["sessionObservation"]["consistentBoundaryOwnership"], true)
        << json::to_compact(input.proxy_diagnostics_after["sessionObservation"]);
    for (const auto& item : connectivity.items) {
        EXPECT_EQ(item.details["source"], "localProxyDiagnostics");
        EXPECT_EQ(item.details["sessionAttribution"], "stable-boundary-ownership-not-per-request-trace");
        EXPECT_EQ(item.details["runtimeSessionConsistent"], true);
    }

    // The takeover section over the connection this test made and timed.
    const DiagnosticSection runtime = build_runtime_takeover_section(input);
    ASSERT_EQ(runtime.items.size(), 7u);
    EXPECT_EQ(runtime.items[0].name, "runtime-state");
    EXPECT_EQ(runtime.items[0].status, DiagnosticStatus::Pass) << runtime.items[0].details.dump();
    const auto& timing = runtime.items[5];
    EXPECT_EQ(timing.name, "connection-timing");
    EXPECT_EQ(timing.details["timingBasis"], "owned-request-command-plus-wait") << timing.details.dump();
    EXPECT_EQ(timing.details["sampleOwnershipVerified"], true);
    const std::uint64_t setup = input.diagnostic_timeline["connectCommandMs"].get<std::uint64_t>() +
                                input.diagnostic_timeline["waitForConnectedMs"].get<std::uint64_t>();
    EXPECT_EQ(timing.details["observedConnectionMs"], setup);
    // The verdict is the measured setup's: a loaded machine may take longer.
    EXPECT_EQ(timing.status, setup < 12000 ? DiagnosticStatus::Pass : setup < 45000 ? DiagnosticStatus::Warn
                                                                                    : DiagnosticStatus::Fail);
    const auto& stages = runtime.items[6];
    EXPECT_EQ(stages.name, "startup-stage-slowest");
    ASSERT_TRUE(stages.details["slowestStage"].is_string()) << stages.details.dump();
    const std::uint64_t slowest = stages.details["slowestStageMs"].get<std::uint64_t>();
    EXPECT_EQ(stages.status, slowest < 12000 ? DiagnosticStatus::Pass : slowest < 45000 ? DiagnosticStatus::Warn
                                                                                        : DiagnosticStatus::Fail)
        << stages.details.dump();

    // The host's trace of that connection is this run's.
    const DiagnosticSection attempts = build_runtime_attempt_trace_section(input);
    ASSERT_EQ(attempts.items.size(), 3u);
    EXPECT_EQ(attempts.items[0].name, "runtime-attempt-trace");
    EXPECT_EQ(attempts.items[0].status, DiagnosticStatus::Pass) << attempts.items[0].details.dump();
    EXPECT_EQ(attempts.items[0].details["traceEvidenceScope"], "current-diagnostic-window");

    // The rules section over the real after-connect runtime: its mode and count.
    const json::Value& rule_state = input.after_runtime["routingRuleState"];
    ASSERT_TRUE(rule_state.contains("compiledRuleCount")) << json::to_compact(input.after_runtime);
    const std::uint64_t compiled = rule_state["compiledRuleCount"].get<std::uint64_t>();
    const DiagnosticSection rules = build_rules_section(input);
    EXPECT_EQ(rules.items[0].message, "Current routing mode global");
    EXPECT_EQ(rules.items[0].status, DiagnosticStatus::Pass);
    EXPECT_EQ(rules.items[1].message, "Compiled routing rule count " + std::to_string(compiled));
    EXPECT_EQ(rules.items[1].details, rule_state);

    // The runner probe over this run's input.
    const diagnostic_runner::testing::LoopbackEndpoint endpoint;
    const fs::path input_path = tls_dir_.path() / "runner-input.json";
    std::ofstream(input_path, std::ios::binary) << json::to_compact(input.to_value());
    const auto ran = pyrrox::testing::run_process(
        pyrrox::testing::helper_executable("diagnostic_runner_probe"),
        diagnostic_runner::testing::probe_arguments(endpoint, input_path.string()), machine_.environment());
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    fs::path text_path = ran.out.substr(0, ran.out.rfind(' '));
    const std::string text = read_file(text_path);
    const std::string lines = read_file(fs::path(text_path).replace_extension(".jsonl"));
    for (const std::string& secret : {link_, std::string(pyrrox::testing::V2rayPeer::kUuid)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    }
    const std::string report_line = lines.substr(lines.find('\n') + 1);
    auto report = json::parse(report_line.substr(0, report_line.find('\n')));
    ASSERT_TRUE(report);
    const json::Value& sections = (*report)["report"]["sections"];
    ASSERT_EQ(sections.size(), 25u);
    const std::pair<std::size_t, const char*> places[] = {
        {4, "api"}, {5, "node"}, {6, "runtime"}, {7, "runtime-attempt-trace"}, {15, "traffic-target-dns-diagnostics"}, {20, "connectivity"},
        {3, "tcp-only-evidence"}, {8, "process-launch-audit"}, {9, "rules"}, {17, "media-ab-test"}, {18, "tcp-throughput-comparison"}, {21, "traffic"}};
    for (const auto& [place, key] : places) {
        const json::Value& section = sections[place - 1];
        EXPECT_EQ(section["key"], key);
        EXPECT_FALSE(section["items"].empty()) << key;
        EXPECT_EQ(section.dump().find("not available in this build"), std::string::npos) << section.dump();
    }
    EXPECT_EQ(sections[3]["items"][1]["message"], "Direct HTTP response status 404") << sections[3].dump();
    EXPECT_EQ(sections[4]["items"][0]["status"], "pass") << sections[4].dump();
    EXPECT_EQ(sections[19]["items"][0]["status"], "pass") << sections[19].dump();
    // Place 6: the runtime's session as the runner judged it.
    EXPECT_EQ(sections[5]["items"][0]["name"], "runtime-state");
    EXPECT_EQ(sections[5]["items"][0]["status"], "pass") << sections[5].dump();
    // Place 7: the trace of this run's connection.
    EXPECT_EQ(sections[6]["items"][0]["name"], "runtime-attempt-trace");
    EXPECT_EQ(sections[6]["items"][0]["status"], "pass") << sections[6].dump();
    // Place 18: the one comparison check carrying the verdicts' document.
    ASSERT_EQ(sections[17]["items"].size(), 1u) << sections[17].dump();
    EXPECT_EQ(sections[17]["items"][0]["name"], "tcp-throughput-comparison");
    EXPECT_EQ(sections[17]["items"][0]["details"]["schema"], "tcp-throughput-comparison-v1");
    // The text's evidence block is the TCP-only section's bundle.
    EXPECT_NE(text.find("TCP-Only / M7 Evidence"), std::string::npos);
    EXPECT_NE(text.find("m7-tcp-only-v1"), std::string::npos);
    EXPECT_EQ(endpoint.user_agents(), (std::vector<std::string>{"Pyrrox-Diagnostics/1.0"}));
}

}  // namespace sections_connection_test
}  // namespace pyrrox::diagnostic_sections
