// Validating a subscription of 10,000 distinct share links, as apply_nodes
// does, beside one DOM parse of the JSON bench's 1 MiB document (its guard:
// at most 1.3 times that parse).
#include <benchmark/benchmark.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "snapshot_like_document.h"

namespace pyrrox::vless {
namespace {

std::vector<ProxyNode> subscription() {
    std::vector<ProxyNode> nodes;
    for (int i = 0; i < 10000; ++i) {
        char uuid[40];
        // The unsigned product wraps modulo 2^32, and the odd multiplier keeps the first group
        // distinct for distinct indexes. Index 1 gives 9e3779b1 in front and 000000009e37 at the
        // end. The text is 36 characters plus the terminator, which fits the buffer.
        std::snprintf(uuid, sizeof uuid, "%08x-4b5a-6978-8a9b-%012x", i * 2654435761u, i * 40503u);
        ProxyNode node;
        node.id = "node-" + std::to_string(i);
        node.name = "Node " + std::to_string(i);
        // Every third host is an IPv6 address, bracketed so that its colons stay apart from the
        // port's. The remainder has at most four digits and so fits one address group. Index 9999
        // gets the same host as index 0, but the links still differ in their identifiers.
        std::string host = i % 3 == 0 ? "[2001:db8::" + std::to_string(i % 9999) + "]"
                                      : "edge-" + std::to_string(i) + ".example.net";
        node.url = "vless://" + std::string(uuid) + "@" + host + ":" + std::to_string(1024 + i % 60000) +
                   "?security=tls&type=ws&sni=cdn" + std::to_string(i) + ".example.org&host=h" + std::to_string(i) +
                   ".example.org&path=%2Fws%2F" + std::to_string(i) + "&ua=Mozilla%2F5.0#Node%20" + std::to_string(i);
        // One node in five, 2,000 in all, also carries a separate server host.
        if (i % 5 == 0) node.server_host = "override-" + std::to_string(i) + ".example.com";
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void ParseSubscription(benchmark::State& state) {
    // Static, so the links are generated once even when the library calls the function again to
    // settle the iteration count.
    static const std::vector<ProxyNode> nodes = subscription();
    for (auto _ : state) {
        std::size_t valid = 0;
        for (const auto& node : nodes) valid += parse_node_endpoint(node).ok() ? 1 : 0;
        // All links must validate; otherwise the time would partly measure the rejection of bad
        // links.
        if (valid != nodes.size()) state.SkipWithError("a generated link did not validate");
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes.size()));
}

void PlainValueParse(benchmark::State& state) {
    const std::string& text = json::bench_document::shared_document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ParseSubscription)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainValueParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::vless

int main(int argc, char** argv) {
    // The two names must stay equal to those of the benchmarks registered above.
    return pyrrox::bench::run_with_ratios(
        argc, argv, {{"10,000 share links / one DOM parse", "ParseSubscription", "PlainValueParse", 1.3}});
}
