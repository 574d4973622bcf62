// For a reviewer and the tests: the kernel diagnostic log capture and the
// live capture context of this machine (PYRROX_SIM_ROOT's), one verb a line on
// standard input, one answer line each ("ok ..." or "error: <text>"; "none"
// where nothing is a normal answer). One process keeps one slot, as the GUI.
//
//   start <reason>             start a capture: its report (compact JSON)
//   finish <reason>            finish it: its report
//   identity                   the running kernel of the current connection as
//                              the live capture finds it: "ok key=<instance key>
//                              pid=<pid> current=<true|false>"; asked again, the
//                              identity found first is checked once more, so a
//                              replaced kernel answers current=false
//   forget                     drop the identity kept by `identity`
//   endpoint                   the kernel configuration's summary: digest, node
//                              endpoints, whether a credential is there (never it)
//   outbound <JSON element>    one outbound's server in its comparison form
//   destination <text>         a destination endpoint: "ok host=<host> port=<port|none>"
//   digest <key> <label> <value>   the keyed digest (three words)
//   normalize <time text>      the capture's time form
//   limit <reason>             counts a limitation: "ok count=<n> limitations=<JSON>", or "none"
//   exit                       end (so does the end of the input)
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/kernel_capture/core_identity.h"
#include "services/diagnostics/kernel_capture/live_capture_worker.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/capture_state.h"
#include "services/kernel/live_capture/control_endpoint.h"
#include "services/kernel/live_capture/destination_endpoint.h"
#include "services/kernel/live_capture/live_context.h"

using namespace pyrrox;
namespace kc = pyrrox::diagnostic_kernel_capture;
namespace lc = pyrrox::kernel_live_capture;

namespace {

std::string report_line(const Result<json::Value>& report) {
    return report ? "ok " + json::to_compact(*report) : "error: " + report.error();
}

// The one kernel of this installation that runs the expected image, owns the
// control API port and is current for the connection; a limitation code else.
Result<kc::CurrentCoreIdentity> find_running_core() {
    auto found = kc::find_candidate_identity();
    if (!found.identity) return fail(found.reason);
    return std::move(*found.identity);
}

std::string identity_line(std::optional<kc::CurrentCoreIdentity>& kept) {
    if (!kept) {
        auto found = find_running_core();
        if (!found) return "error: " + found.error();
        kept = std::move(found).value();
    }
    return "ok key=" + kept->instance_key + " pid=" + std::to_string(kept->process_id) +
           " current=" + (kc::is_core_identity_current(*kept) ? "true" : "false");
}

std::string endpoint_line() {
    auto folder = lc::live_data_folder();
    if (!folder) return "error: " + folder.error();
    auto summary = lc::read_kernel_control_endpoint(*folder);
    if (!summary) return "error: " + summary.error();
    json::Value out{{"configSha256", summary->config_sha256},
                    {"nodeEndpoints", summary->node_endpoints},
                    {"authorizationPresent", summary->authorization.has_value()}};
    return "ok " + json::to_compact(out);
}

std::string outbound_line(std::string_view text) {
    auto element = json::parse(text);
    if (!element) return "error: " + element.error();
    auto server = lc::read_outbound_server(*element);
    return server ? "ok " + *server : "none";
}

std::string destination_line(std::string_view text) {
    auto endpoint = lc::parse_destination_endpoint(text);
    if (!endpoint) return "none";
    return "ok host=" + endpoint->host + " port=" + (endpoint->port ? std::to_string(*endpoint->port) : "none");
}

std::string limit_line(lc::LiveCaptureState& state, std::string_view reason) {
    auto count = lc::note_capture_limitation(state, reason);
    if (!count) return "none";
    json::Writer out(json::Layout::Compact);
    out.begin_object();
    for (const auto& [name, counted] : state.limitations) {
        out.key(name);
        out.unsigned_integer(counted);
    }
    out.end_object();
    return "ok count=" + std::to_string(*count) + " limitations=" + out.text();
}

}  // namespace

int main() {
    std::optional<kc::CurrentCoreIdentity> kept;
    lc::LiveCaptureState limits;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::string answer;
        if (verb == "start") {
            answer = report_line(kc::start_kernel_diagnostic_capture(rest));
        } else if (verb == "finish") {
            answer = report_line(kc::finish_kernel_diagnostic_capture(rest));
        } else if (verb == "identity") {
            answer = identity_line(kept);
        } else if (verb == "forget") {
            kept.reset();
            answer = "ok";
        } else if (verb == "endpoint") {
            answer = endpoint_line();
        } else if (verb == "outbound") {
            answer = outbound_line(rest);
        } else if (verb == "destination") {
            answer = destination_line(rest);
        } else if (verb == "digest") {
            std::istringstream words(rest);
            std::string key, label, value;
            words >> key >> label >> value;
            answer = "ok " + lc::keyed_capture_digest(key, label, value);
        } else if (verb == "normalize") {
            auto form = lc::normalize_rfc3339_text(rest);
            answer = form ? "ok " + *form : "none";
        } else if (verb == "limit") {
            answer = limit_line(limits, rest);
        } else if (verb == "exit") {
            break;
        } else {
            answer = "error: unknown verb: " + verb;
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
