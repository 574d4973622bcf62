// The probes through the local HTTP listener (127.0.0.1:22109) from the
// command line, for a reviewer, on whatever machine the process runs on (a
// simulated one through its environment: the runtime state and node-quality
// store are read there), printed as pretty JSON:
//   diagnostic_throughput_probe throughput <node-id> [--budget-ms <n>] [--endpoint <name>=<url>]... [--root <PEM file>]
//   diagnostic_throughput_probe entry <node-id> [--budget-ms <n>] [--endpoint <name>=<url>]... [--root <PEM file>]
//   diagnostic_throughput_probe baseline <node-id>
// The endpoints by their test-setting names (speed_test_download,
// video_connectivity): https origins on 127.0.0.1 or a .test host.
// Exit status 0 with a document, 2 for bad usage or a refused endpoint.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "services/diagnostics/throughput/entry_path_ab_probe.h"
#include "services/diagnostics/throughput/quality_baseline.h"
#include "services/diagnostics/throughput/tcp_throughput_probe.h"

#include "diagnostic_endpoint_options.h"

using namespace pyrrox;

namespace {

int usage() {
    std::cerr << "usage: diagnostic_throughput_probe throughput|entry <node-id> [--budget-ms <n>]"
                 " [--endpoint <name>=<url>]... [--root <PEM file>]\n"
                 "       diagnostic_throughput_probe baseline <node-id>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return usage();
    std::chrono::milliseconds budget{18000};
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--budget-ms" && i + 1 < args.size()) {
            budget = std::chrono::milliseconds(std::stoll(args[++i]));
        } else if (const auto option = probe_options::take_endpoint_option(args, i);
                   option == probe_options::EndpointOption::Refused) {
            return 2;
        } else if (option != probe_options::EndpointOption::Taken) {
            return usage();
        }
    }
    json::Value result;
    if (args[0] == "throughput") {
        result = diagnostic_throughput::run_tcp_throughput_probe(args[1], budget);
    } else if (args[0] == "entry") {
        result = diagnostic_throughput::run_entry_path_ab_probe(args[1], budget);
    } else if (args[0] == "baseline") {
        result = diagnostic_throughput::build_local_quality_baseline(args[1]);
    } else {
        return usage();
    }
    std::cout << result.dump(2) << "\n";
    return 0;
}
