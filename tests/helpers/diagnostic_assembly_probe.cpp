// The diagnostic run's observations from the command line, for a reviewer, on
// whatever machine the process runs on (a simulated one through its
// environment), printed as pretty JSON:
//   diagnostic_assembly_probe snapshot [label] [resource-dir]
//       the diagnostic system snapshot, taking its own native snapshot
//   diagnostic_assembly_probe egress <label> [--local-proxy] [--ipv6] [--budget-ms <n>]
//                                    [--endpoint <name>=<url>]... [--root <PEM file>]
//       one public egress probe; the endpoints by their test-setting names
//       (ipv4_echo_json, ipv4_echo_ip_path, ipv4_echo_text, ipv6_echo_json,
//       ipv6_echo_text), https on 127.0.0.1 or a .test host
//   diagnostic_assembly_probe takeover [expected-tun-name] [--budget-ms <n>]
//       the system takeover wait
// Exit status 0 with a result, 2 for bad usage or a refused endpoint.
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/diagnostic_endpoints.h"
#include "services/diagnostics/assembly/public_egress_probe.h"
#include "services/diagnostics/assembly/system_snapshot.h"
#include "services/diagnostics/assembly/takeover_wait.h"

using namespace pyrrox;

namespace {

int usage() {
    std::cerr << "usage: diagnostic_assembly_probe snapshot [label] [resource-dir]\n"
                 "       diagnostic_assembly_probe egress <label> [--local-proxy] [--ipv6] [--budget-ms <n>]"
                 " [--endpoint <name>=<url>]... [--root <PEM file>]\n"
                 "       diagnostic_assembly_probe takeover [expected-tun-name] [--budget-ms <n>]\n";
    return 2;
}

std::optional<DiagnosticEndpoint> endpoint_named(std::string_view name) {
    for (std::size_t i = 0; i < kDiagnosticEndpointCount; ++i) {
        if (diagnostic_endpoint_name(static_cast<DiagnosticEndpoint>(i)) == name) return static_cast<DiagnosticEndpoint>(i);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::chrono::milliseconds budget{8000};
    std::vector<std::string> words;
    bool local_proxy = false;
    bool ipv6 = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--local-proxy") {
            local_proxy = true;
        } else if (a == "--ipv6") {
            ipv6 = true;
        } else if (a == "--budget-ms" && i + 1 < args.size()) {
            budget = std::chrono::milliseconds(std::stoll(args[++i]));
        } else if (a == "--endpoint" && i + 1 < args.size()) {
            const std::string& setting = args[++i];
            const auto equals = setting.find('=');
            const auto endpoint = endpoint_named(setting.substr(0, equals));
            if (equals == std::string::npos || !endpoint) return usage();
            if (auto set = set_diagnostic_endpoint_for_tests(*endpoint, setting.substr(equals + 1)); !set) {
                std::cerr << set.error() << "\n";
                return 2;
            }
        } else if (a == "--root" && i + 1 < args.size()) {
            std::ifstream file(args[++i]);
            std::stringstream pem;
            pem << file.rdbuf();
            if (auto set = set_diagnostic_root_for_tests(pem.str()); !set) {
                std::cerr << set.error() << "\n";
                return 2;
            }
        } else {
            words.push_back(a);
        }
    }

    json::Value result;
    if (args[0] == "snapshot" && words.size() <= 2) {
        std::optional<platform::Path> resource_dir;
        if (words.size() == 2) resource_dir = platform::Path(words[1]);
        result = diagnostic_assembly::collect_diagnostic_system_snapshot(words.empty() ? "before" : words[0],
                                                                        resource_dir, nullptr);
    } else if (args[0] == "egress" && words.size() == 1) {
        result = diagnostic_assembly::probe_public_egress(words[0], local_proxy, ipv6, budget);
    } else if (args[0] == "takeover" && words.size() <= 1) {
        result = diagnostic_assembly::run_system_takeover_wait(
            words.empty() ? std::nullopt : std::optional<std::string>(words[0]), budget);
    } else {
        return usage();
    }
    std::cout << result.dump(2) << "\n";
    return 0;
}
