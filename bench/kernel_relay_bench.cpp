// Relay throughput: a 64 MiB body from a local HTTP server fetched through
// (a) the stand-in kernel's SOCKS listener → VLESS → v2ray, and
// (b) a second v2ray as SOCKS → VLESS client to the same v2ray server.
// Both sides only copy bytes, so the stand-in should keep up with v2ray.
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kernel/kernel_harness.h"
#include "support/local_servers.h"
#include "support/v2ray_peer.h"

namespace {

using namespace pyrrox::testing;

constexpr std::size_t kBodySize = 64 * 1024 * 1024;

struct Setup {
    TempDir dir;
    TempDir client_dir;
    std::string body = std::string(kBodySize, 'x');
    LocalHttpServer origin{[this](httplib::Server& server) {
        server.Get("/body", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    }};
    V2rayPeer server{dir, {false, false}};
    std::uint16_t kernel_socks = free_port();
    std::unique_ptr<RunningKernel> kernel;
    std::uint16_t v2ray_socks = free_port();
    std::unique_ptr<BackgroundProcess> v2ray_client;

    Setup() {
        Document document = listener_document(dir, kernel_socks, free_port(),
                                              Document::array({vless_outbound(server.port(), false, false)}),
                                              Document::array(), "selected-proxy", "warn");
        kernel = std::make_unique<RunningKernel>(dir, document, kernel_socks);

        nlohmann::json client = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             {{{"listen", "127.0.0.1"},
               {"port", v2ray_socks},
               {"protocol", "socks"},
               {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
            {"outbounds",
             {{{"protocol", "vless"},
               {"settings",
                {{"vnext",
                  {{{"address", "127.0.0.1"},
                    {"port", server.port()},
                    {"users", {{{"id", V2rayPeer::kUuid}, {"encryption", "none"}}}}}}}}}}}}};
        std::string path = (client_dir.path() / "v2ray.json").string();
        std::ofstream(path) << client.dump(2);
        v2ray_client = std::make_unique<BackgroundProcess>(v2ray_executable(), std::vector<std::string>{"-config", path},
                                                           Environment{}, client_dir.path().string(), "", "");
        wait_until([&] { return port_accepts(v2ray_socks); });
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void fetch(benchmark::State& state, std::uint16_t socks_port) {
    Setup& s = setup();
    for (auto _ : state) {
        FetchResult result = fetch_via_socks(socks_port, "127.0.0.1", s.origin.port(), "/body");
        if (result.body.size() != kBodySize) {
            state.SkipWithError("the body did not arrive whole");
            break;
        }
        benchmark::DoNotOptimize(result.body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

void BM_StandInSocksToVless(benchmark::State& state) { fetch(state, setup().kernel_socks); }
void BM_V2raySocksToVless(benchmark::State& state) { fetch(state, setup().v2ray_socks); }

BENCHMARK(BM_StandInSocksToVless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_V2raySocksToVless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
