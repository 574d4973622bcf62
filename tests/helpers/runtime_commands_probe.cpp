// The GUI's command dispatcher on the recording desktop shell, as its own
// program, so that the runtime host it starts finds its parent running the
// same executable (as the host expects of the GUI):
//
//   runtime_commands_probe         reads lines on standard input:
//     <command> [<JSON payload>]   invoked from the window "main" at the
//                                  application's origin; answered with one line
//                                  "ok <JSON>" or "failed <text>"
//     events [<name>]              one line: a JSON array of the payloads of
//                                  the event <name> ("runtime-state-updated"
//                                  when none is named) sent since the last
//                                  "events"
//     exit                         end (so does the end of the input)
//   runtime_commands_probe --runtime-host ...   the process entry itself
//   runtime_commands_probe --test-automation --test-setting <name>=<value> ...
//                                  the diagnostic endpoints' test settings, as
//                                  the client takes them (bench/diagnostics_run.sh)
//
// Local start-up is not gated here (no startup view): the commands find it ready.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "app/process_entry.h"
#include "foundation/diagnostic_endpoints.h"
#include "platform/process.h"
#include "platform/test_switches.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "support/fake_desktop_shell.h"

using namespace pyrrox;

int main() {
    auto command_line = platform::process_command_line();
    if (!command_line) return 1;
    for (std::size_t i = 1; i < command_line->size(); ++i) {
        const std::string& argument = (*command_line)[i];
        if (argument == "--runtime-host" || argument.starts_with("--network-recovery")) app::process_entry();
    }

    // As the process entry does: a recording's reports go through the report writers' normalisation.
    manual_diagnostics::store::install_report_details_normalizer(&diagnostic_evidence::normalize_diagnostic_record);
    register_diagnostic_endpoint_test_settings();
    if (auto switches = platform::apply_test_switches(*command_line); !switches) {
        std::cerr << "runtime_commands_probe: " << switches.error() << std::endl;
        return 1;
    }

    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    states.manage(std::make_shared<runtime_state::SharedState>(), "SharedState");
    states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
    states.manage(std::make_shared<commands::TrafficStatsState>(), "TrafficStatsState");
    WorkerPool tasks{PoolPolicy{"probe-task", 2, 8, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"probe-block", 2, 8, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle handle{shell, states, tasks, blocking};
    shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));

    std::size_t events_seen = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "exit") break;
        if (line.empty()) continue;
        if (line == "events" || line.starts_with("events ")) {
            const std::string name = line == "events" ? "runtime-state-updated" : line.substr(7);
            auto payloads = nlohmann::json::array();
            const auto emitted = shell.emitted();
            for (std::size_t i = events_seen; i < emitted.size(); ++i) {
                if (emitted[i].first == name) payloads.push_back(emitted[i].second);
            }
            events_seen = emitted.size();
            std::cout << payloads.dump() << std::endl;
            continue;
        }
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        nlohmann::json payload = nlohmann::json::object();
        if (space != std::string::npos) payload = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
        auto answer = shell.invoke("main", command, payload, "pyrrox-app://localhost/index.html");
        if (!answer->wait(std::chrono::minutes(3))) {
            std::cout << "failed no answer" << std::endl;
            continue;
        }
        std::cout << (answer->ok() ? "ok " : "failed ") << answer->body() << std::endl;
    }
    return 0;
}
