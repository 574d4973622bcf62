// The throughput probe's own accounting against the transfer it measures: the
// probe's 32 MiB download through 127.0.0.1:22109, side by side with a direct
// loopback download of the same body by the same HTTP client without a proxy;
// the ratio of the two rates and of their CPU times, with (a) the stand-in
// kernel tunnelling over VLESS to Debian's v2ray on 22109 and (b) a scripted
// CONNECT relay on 22109. Binds the kernel's fixed ports: run it in a network
// namespace of its own,
//   tests/support/in_network_namespace build/bench/diagnostic_throughput_bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "kernel/kernel_harness.h"
#include "services/diagnostics/proxy_diagnostics/scripted_connect_proxy.h"
#include "services/diagnostics/throughput/tcp_throughput_probe.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/fake_public_services.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace {

using namespace pyrrox;
using namespace std::chrono_literals;
using testing::FakePublicServices;
using testing::PublicService;
using testing::ScriptedAnswer;

// 32 * 1024 * 1024 bytes. The query string in direct repeats this number as text, so the two have
// to change together.
constexpr std::uint64_t kBody = 33554432;

// User plus system time of this process, summed over its threads; 1 s and 250,000 us give 1.25.
// Work done in other processes is not included, so callers compare differences of this value for
// the client side and whatever else runs in here.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The rate is in millions of bits per second, the CPU time in seconds.
struct Run {
    double mbps = 0;
    double cpu = 0;
};

// Both downloads call this before they read any clock, so building the 32 MiB string stays out of
// their CPU figures.
void script_body(FakePublicServices& services) {
    ScriptedAnswer answer{ScriptedAnswer::Kind::Body, 200, std::string(kBody, 'x')};
    answer.content_type = "application/octet-stream";
    services.script(PublicService::SpeedTestDownload, {answer});
}

Run direct(FakePublicServices& services) {
    script_body(services);
    http::ClientOptions options;
    // Lets the client accept the certificate that the fake service presents.
    options.extra_root_pem = services.ca_pem();
    options.follow_redirects = false;
    auto client = http::Client::create(options).value();
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto response = client->get(services.url(PublicService::SpeedTestDownload) + "?bytes=33554432");
    std::uint64_t bytes = 0;
    if (response) {
        // Stops at an error as well as at the end of the body, and bytes holds what arrived until
        // then. A request that fails outright leaves it at 0 and so gives a rate of 0.
        for (;;) {
            auto chunk = response->next_chunk();
            if (!chunk || chunk->kind != http::Chunk::Kind::Data) break;
            bytes += chunk->data.size();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The full body is 268,435,456 bits, so a download of 0.5 s comes out as about 536.9 Mbps.
    return {static_cast<double>(bytes) * 8 / seconds / 1e6, cpu_seconds() - cpu};
}

// The rate is the one the probe reports about itself, while the CPU time is taken here around the
// whole call. A result without averageMbps counts as 0 and can't become the best run; one whose
// status is not ok is also printed to stderr.
Run probe(FakePublicServices& services) {
    script_body(services);
    const double cpu = cpu_seconds();
    const auto d = diagnostic_throughput::run_tcp_throughput_probe("n1", 18s);
    if (d.value("status", "") != "ok") std::fprintf(stderr, "probe: %s\n", d.dump().c_str());
    return {d.value("averageMbps", 0.0), cpu_seconds() - cpu};
}

// Takes the fastest of three runs for either side, with the CPU time of that same run and not the
// lowest one seen. The two downloads take turns and don't overlap. A probe at 400 Mbps beside a
// direct 500 prints a rate ratio of 0.80; a CPU ratio above 1 means the probe cost more.
void report(const char* name, FakePublicServices& services) {
    Run best_direct, best_probe;
    for (int i = 0; i < 3; ++i) {
        const Run a = direct(services), b = probe(services);
        if (a.mbps > best_direct.mbps) best_direct = a;
        if (b.mbps > best_probe.mbps) best_probe = b;
    }
    std::printf("%-22s direct %8.1f Mbps %6.3f s CPU | probe %8.1f Mbps %6.3f s CPU | rate ratio %.2f, CPU ratio %.2f\n",
                name, best_direct.mbps, best_direct.cpu, best_probe.mbps, best_probe.cpu,
                best_probe.mbps / best_direct.mbps, best_probe.cpu / best_direct.cpu);
}

}  // namespace

int main() {
    testing::TempMachine machine;
    testing::TempDir dir;
    FakePublicServices services;
    const auto paths = runtime_state_store::runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" /
                                                                   "sing-box");
    std::filesystem::create_directories(paths.dir);
    // The stored state describes a settled session: the snapshot has applied revision 3, the same
    // as the intent's, and the active node is the "n1" that probe passes on. Change these values
    // together.
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = 3;
    intent.desired_running = true;
    intent.active_node_id = "n1";
    runtime_state::RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = 3;
    snapshot.session_active = true;
    snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
    // Without both state files there is nothing to measure, so the program ends before any
    // download.
    if (!runtime_state_store::write_runtime_intent(paths.intent, intent) ||
        !runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot))
        return 1;
    {
        // The scope ends the relay before the next block starts, since the kernel needs the same
        // port 22109.
        ScopedDiagnosticEndpoints endpoints(services.probe_endpoints());
        proxy_diagnostics::test::ScriptedConnectProxy relay({200, 0, diagnostic_throughput::kLocalHttpProxyPort});
        report("scripted CONNECT relay", services);
    }
    {
        ScopedDiagnosticEndpoints endpoints(services.probe_endpoints(/*by_name=*/true));
        testing::V2rayPeer peer(dir, testing::V2rayOptions{}, nullptr,
                                {{std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"}});
        // The outbound needs the peer's port, so the peer has to exist before this document is
        // built.
        auto document = testing::listener_document(
            dir, 22108, 22109, testing::Document::array({testing::vless_outbound(peer.port(), false, false)}),
            testing::Document::array(), "selected-proxy", "warn");
        testing::RunningKernel kernel(dir, document, 22109);
        report("kernel and v2ray", services);
        kernel.stop();
    }
    return 0;
}
