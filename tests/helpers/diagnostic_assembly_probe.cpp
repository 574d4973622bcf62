// The diagnostic run's observations from the command line, for a reviewer, on
// whatever machine the process runs on (a simulated one through its
// environment), printed as pretty JSON:
//   diagnostic_assembly_probe snapshot [label] [resource-dir]
//       the diagnostic system snapshot, taking its own native snapshot
//   diagnostic_assembly_probe egress <label> [--local-proxy] [--ipv6] [--budget-ms <n>]
//                                    [--endpoint <name>=<url>]... [--root <PEM file>]
//       one public egress probe; the endpoints by their test-setting names
//       (ipv4_echo_json, ipv4_echo_ip_path, ipv4_echo_text, ipv6_echo_json,
//       ipv6_echo_text), https on 127.0.0.1, a .test or a .localhost host
//   diagnostic_assembly_probe takeover [expected-tun-name] [--budget-ms <n>]
//       the system takeover wait
//   diagnostic_assembly_probe report <runner input file>
//       the report of a one-click run: the in-process build, or the fallback
//       report when it fails (a file that is no JSON is handed over as its
//       text); prints the report's path, its summary word and, for a
//       fallback, its reason
// Exit status 0 with a result, 2 for bad usage or a refused endpoint.
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/assembly/report_with_fallback.h"
#include "services/diagnostics/assembly/public_egress_probe.h"
#include "services/diagnostics/assembly/system_snapshot.h"
#include "services/diagnostics/assembly/takeover_wait.h"

#include "diagnostic_endpoint_options.h"

using namespace pyrrox;

namespace {

int usage() {
    std::cerr << "usage: diagnostic_assembly_probe snapshot [label] [resource-dir]\n"
                 "       diagnostic_assembly_probe egress <label> [--local-proxy] [--ipv6] [--budget-ms <n>]"
                 " [--endpoint <name>=<url>]... [--root <PEM file>]\n"
                 "       diagnostic_assembly_probe takeover [expected-tun-name] [--budget-ms <n>]\n"
                 "       diagnostic_assembly_probe report <runner input file>\n";
    return 2;
}

int report(const std::string& input_file) {
    std::ifstream file(input_file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto parsed = json::parse(text);
    json::Value document = parsed ? std::move(*parsed) : json::Value(text);
    const auto built = diagnostic_assembly::build_diagnostic_report_with_fallback(
        diagnostic_assembly::standard_resource_folder_lookup(), std::move(document));
    std::cout << built.report_path << " " << diagnostic_model::json_text(built.summary_status) << "\n";
    if (built.upload_ready_payload.contains("fallback")) {
        std::cout << "fallback: " << built.upload_ready_payload["reason"].get<std::string>() << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    if (args[0] == "report") return args.size() == 2 ? report(args[1]) : usage();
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
        } else if (const auto option = probe_options::take_endpoint_option(args, i);
                   option == probe_options::EndpointOption::BadUsage) {
            return usage();
        } else if (option == probe_options::EndpointOption::Refused) {
            return 2;
        } else if (option == probe_options::EndpointOption::NotOne) {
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
