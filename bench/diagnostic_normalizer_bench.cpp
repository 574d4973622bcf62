// normalize_diagnostic_value of a 16 MiB snapshot-like value (2000 routes, 500
// nodes, 50,000 strings) in both modes, beside one deep copy of the same value.
// The normaliser builds a new value of about the same outline and sends every
// string through the value redaction, so its goal is within 6 times the copy;
// the leaf redaction alone over the same strings (Arg 0 default, 1 debug)
// shows how much of that is the redaction's.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/json/writer.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_evidence {
namespace {

using json::Value;

std::string uuid_number(unsigned n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-4d53-ad4f-%012x", n * 2654435761u, n & 0xffff, n);
    return buffer;
}

Value routes() {
    Value rows = Value::array();
    for (int i = 0; i < 2000; ++i) {
        rows.push_back({{"DestinationPrefix", "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24"},
                        {"NextHop", "192.168.1.1"},
                        {"InterfaceAlias", "Ethernet " + std::to_string(i % 4)},
                        {"InterfaceIndex", 12 + i % 4},
                        {"RouteMetric", i},
                        {"InterfaceMetric", 25},
                        {"Publish", false}});
    }
    return rows;
}

Value nodes() {
    Value list = Value::array();
    for (unsigned i = 0; i < 500; ++i) {
        list.push_back({{"id", uuid_number(i)},
                        {"name", "Relay " + std::to_string(i) + " Frankfurt"},
                        {"url", "vless://" + uuid_number(i) + "@edge" + std::to_string(i) + ".example.net:443?security=tls"},
                        {"serverHost", "edge" + std::to_string(i) + ".example.net"},
                        {"userAgent", "Pyrrox/1.4.2"},
                        {"allows", Value::array({"geosite:netflix", "tcp,udp"})},
                        {"delay", 20 + i},
                        {"valid", true}});
    }
    return list;
}

// Log-like lines of about 460 bytes: hosts, addresses, now and then a UUID or a link.
Value lines(int count) {
    Value list = Value::array();
    for (int i = 0; i < count; ++i) {
        std::string line = "2025-03-04T05:06:07.123+00:00 [info] outbound/vless[proxy]: connection " + std::to_string(i) +
                           " from 127.0.0.1:" + std::to_string(50000 + i % 10000) + " to www.example" +
                           std::to_string(i % 97) + ".com:443 via 203.0.113." + std::to_string(i % 250) +
                           " established after " + std::to_string(i % 300) + " ms; dns answer 198.51.100." +
                           std::to_string(i % 250) + " cached; rule geosite:example matched outbound proxy";
        if (i % 100 == 0) line += " id " + uuid_number(static_cast<unsigned>(i));
        if (i % 500 == 0) line += " link vless://" + uuid_number(static_cast<unsigned>(i)) + "@edge.example.net:443";
        line += " (" + std::string(225, 'x') + ")";
        list.push_back(std::move(line));
    }
    return list;
}

const Value& snapshot() {
    static const Value value = [] {
        Value v = Value::object();
        v["defaultRoutes"] = routes();
        v["routeTable"] = routes();
        v["runtime"] = {{"nodes", nodes()}, {"runtimeStatus", "connected"}};
        v["kernelLog"] = lines(34000);
        v["networkAdapters"] = Value::array();
        for (int i = 0; i < 200; ++i) {
            v["networkAdapters"].push_back({{"InterfaceAlias", "Ethernet " + std::to_string(i)},
                                            {"ipv4", Value::array({"192.168.1." + std::to_string(i)})},
                                            {"dnsServers", Value::array({"192.168.1.1", "8.8.8.8"})}});
        }
        return v;
    }();
    return value;
}

// Every string of the value with the key it stands under (an array's
// elements under the array's key).
void strings_in(const Value& v, const std::string& key, std::vector<std::pair<const std::string*, std::string>>& out) {
    if (v.is_string()) out.emplace_back(&v.get_ref<const std::string&>(), key);
    if (v.is_array()) {
        for (const Value& e : v) strings_in(e, key, out);
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) strings_in(it.value(), it.key(), out);
    }
}

const std::vector<std::pair<const std::string*, std::string>>& all_strings() {
    static const auto strings = [] {
        std::vector<std::pair<const std::string*, std::string>> out;
        strings_in(snapshot(), "", out);
        return out;
    }();
    return strings;
}

void counters(benchmark::State& state) {
    state.counters["value_MiB"] = static_cast<double>(json::to_compact(snapshot()).size()) / (1 << 20);
    state.counters["strings"] = static_cast<double>(all_strings().size());
}

void BM_DeepCopy(benchmark::State& state) {
    for (auto _ : state) {
        Value copy = snapshot();
        benchmark::DoNotOptimize(copy);
    }
    counters(state);
}
BENCHMARK(BM_DeepCopy)->Iterations(20)->Unit(benchmark::kMillisecond);

// The leaf redaction alone, once per string of the value under its key: the
// part of the normaliser's time that is not its own.
void BM_LeafRedactionOnly(benchmark::State& state) {
    const auto& strings = all_strings();
    for (auto _ : state) {
        for (const auto& [text, key] : strings) {
            std::string redacted = diagnostic_redaction::redact_diagnostic_value(*text, key, state.range(0) != 0);
            benchmark::DoNotOptimize(redacted);
        }
    }
    counters(state);
}
BENCHMARK(BM_LeafRedactionOnly)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_NormalizeDefault(benchmark::State& state) {
    for (auto _ : state) {
        Value normalized = normalize_diagnostic_value(snapshot(), "", false);
        benchmark::DoNotOptimize(normalized);
    }
    counters(state);
}
BENCHMARK(BM_NormalizeDefault)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_NormalizeDebug(benchmark::State& state) {
    for (auto _ : state) {
        Value normalized = normalize_diagnostic_value(snapshot(), "", true);
        benchmark::DoNotOptimize(normalized);
    }
    counters(state);
}
BENCHMARK(BM_NormalizeDebug)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_evidence

BENCHMARK_MAIN();
