// The diagnostic runner for a reviewer at the command line:
//   diagnostic_runner_probe [--test-automation --test-setting service.endpoint=<https://127.0.0.1:port>
//                            [--test-setting service.root=<PEM>]] [--twice] <runner input file>
// On the simulated machine of PYRROX_SIM_ROOT: folds the legacy keys, reads
// the runner input and runs the runner (twice in this one process with
// --twice), printing for each report the text file's path and the summary
// word. The API section asks the service endpoint in force: the test
// settings point it at a loopback server. "error: <text>" and exit status 1
// when a setting is refused, the input cannot be read or a run fails; 2 for
// bad usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/service_endpoint.h"
#include "platform/test_switches.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/runner/runner.h"

using namespace pyrrox;

namespace {

int error(const std::string& text) {
    std::printf("error: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> command_line(argv, argv + argc);
    register_service_endpoint_test_settings();
    if (auto switches = platform::apply_test_switches(command_line); !switches) return error(switches.error());
    const std::vector<std::string> arguments = platform::without_test_switches(command_line);
    const bool twice = arguments.size() == 3 && arguments[1] == "--twice";
    if (arguments.size() != 2 && !twice) {
        std::fprintf(stderr, "usage: %s [test switches] [--twice] <runner input file>\n", argv[0]);
        return 2;
    }
    std::ifstream file(arguments.back(), std::ios::binary);
    if (!file) return error("cannot read " + arguments.back());
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    for (int run = 0; run < (twice ? 2 : 1); ++run) {
        auto document = json::parse(text);
        if (!document) return error(document.failure().text());
        diagnostic_model::fold_legacy_runner_input_keys(*document);
        auto input = diagnostic_model::RunnerInput::deserialize(std::move(*document));
        if (!input) return error(input.error());
        auto report = diagnostic_runner::run_diagnostic_runner(std::move(*input));
        if (!report) return error(report.error());
        std::printf("%s %s\n", report->report_path.c_str(),
                    std::string(diagnostic_model::json_text(report->summary_status)).c_str());
    }
    return 0;
}
