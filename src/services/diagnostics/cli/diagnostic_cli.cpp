#include "services/diagnostics/cli/diagnostic_cli.h"

#include "foundation/log_files.h"
#include "foundation/not_built.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/cli/command_selection.h"
#include "services/diagnostics/cli/release_silence.h"

namespace pyrrox::diagnostic_cli {
namespace {

constexpr const char* kMissingCommand = "missing diagnostic subcommand";
constexpr const char* kUnsupportedCommand = "unsupported diagnostic subcommand";
constexpr const char* kRegressionRefused =
    "active system-proxy-regression is disabled; use the coordinated application diagnostics";

json::Value available_commands() {
    json::Value names = json::Value::array();
    for (std::string_view name : kDiagnosticCommands) names.push_back(std::string(name));
    return json::Value{{"availableCommands", std::move(names)}};
}

bool is_known_command(std::string_view name) {
    for (std::string_view known : kDiagnosticCommands) {
        if (known == name) return true;
    }
    return false;
}

// Printed first; the run then fails with the message.
Result<void> refuse_system_proxy_regression(const DiagnosticCliServices& services) {
    json::Value data{{"success", false}, {"mutationAttempted", false}};
    if (auto printed = print_diagnostic_cli_output({"system-proxy-regression", "error", kRegressionRefused, data},
                                                   services.output);
        !printed) {
        return printed;
    }
    return fail(kRegressionRefused);
}

Result<void> report_release_silence(const DiagnosticCliServices& services) {
    std::optional<std::string> artifact;
    if (auto path = services.log_file_path(kReleaseSilenceLogPrefix)) artifact = path->string();
    std::string generated_at = timestamp::format_rfc3339_utc(services.clock->wall_now());
    return print_ok_cli_output("release-silence", release_silence_data(generated_at, artifact), services.output);
}

}  // namespace

DiagnosticCliServices DiagnosticCliServices::real() {
    return {CliOutputStream::standard_output(), &system_clock(),
            [](std::string_view prefix) { return log_files::create_timestamped_log_file(prefix); }};
}

Result<void> run_diagnostic_cli(const std::vector<std::string>& args) {
    return run_diagnostic_cli(args, DiagnosticCliServices::real());
}

Result<void> run_diagnostic_cli(const std::vector<std::string>& args, const DiagnosticCliServices& services) {
    auto command = select_diagnostic_command(args);
    if (!command) return print_limited_cli_output("diagnostic-cli", kMissingCommand, available_commands(), services.output);
    if (!is_known_command(*command)) {
        return print_limited_cli_output(*command, kUnsupportedCommand, available_commands(), services.output);
    }
    if (*command == "system-proxy-regression") return refuse_system_proxy_regression(services);
    if (*command == "release-silence") return report_release_silence(services);
    return not_built("the diagnostic command \"" + *command + "\"");
}

}  // namespace pyrrox::diagnostic_cli
