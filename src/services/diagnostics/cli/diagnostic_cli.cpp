/*
 * Takes a command line to one printed JSON document: the name is selected, checked against the
 * known commands, then dispatched to a branch that gathers its data through the injected services.
 * The state dumps wrap the loaded state in a DumpedState, whose load error decides between "ok"
 * and "limited". A limited answer still counts as success once printed; the refused regression and
 * a cleanup that does not succeed return an error.
 */
#include "services/diagnostics/cli/diagnostic_cli.h"

#include "foundation/log_files.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/cli/cli_proxy_diagnostics.h"
#include "services/diagnostics/cli/command_selection.h"
#include "services/diagnostics/cli/release_silence.h"
#include "services/diagnostics/cli/state_dumps.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::diagnostic_cli {
namespace {

constexpr const char* kMissingCommand = "missing diagnostic subcommand";
constexpr const char* kUnsupportedCommand = "unsupported diagnostic subcommand";
constexpr const char* kRegressionRefused =
    "active system-proxy-regression is disabled; use the coordinated application diagnostics";

// The clock must be set before a command that stamps a time: the field defaults to null and is
// dereferenced here without a test.
std::string generated_at(const DiagnosticCliServices& services) {
    return timestamp::format_rfc3339_utc(services.clock->wall_now());
}

json::Value available_commands() {
    json::Value names = json::Value::array();
    for (std::string_view name : kDiagnosticCommands) names.push_back(std::string(name));
    return json::Value{{"availableCommands", std::move(names)}};
}

// The comparison is exact, so "Routes" and an empty name are both unknown.
bool is_known_command(std::string_view name) {
    for (std::string_view known : kDiagnosticCommands) {
        if (known == name) return true;
    }
    return false;
}

// One site without a URL is enough to make the whole answer limited, even if the others have
// theirs.
bool has_unset_site(const proxy_diagnostics::ProbeSites& sites) {
    for (const auto& site : sites.sites) {
        if (site.url.empty()) return true;
    }
    return false;
}

// Printed first; the run then fails with the message.
Result<void> refuse_system_proxy_regression(const DiagnosticCliServices& services) {
    // mutationAttempted can be a constant because this branch does nothing but print and fail.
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
    // Failing to get a path is not an error of the command: `artifact` stays empty, artifactPath
    // is printed as null and the status is still "ok".
    if (auto path = services.log_file_path(kReleaseSilenceLogPrefix)) artifact = path->string();
    return print_ok_cli_output("release-silence", release_silence_data(generated_at(services), artifact),
                               services.output);
}

// A dump of the default state in place of one that could not be loaded is
// "limited" and says so.
Result<void> print_state_dump(const std::string& command, const DumpedState& dumped, json::Value data,
                              const DiagnosticCliServices& services) {
    if (dumped.load_error) return print_limited_cli_output(command, kStateNotLoadedMessage, std::move(data), services.output);
    return print_ok_cli_output(command, std::move(data), services.output);
}

Result<void> dump_routes(const DiagnosticCliServices& services) {
    auto dumped = DumpedState::from(services.load_runtime_state());
    // The result is handed over whole, failure included, so a failed measurement does not end the
    // command. The status follows the state's load error alone.
    auto snapshot = system_snapshot_value(services.measure_native_network_state());
    return print_state_dump("routes", dumped, routes_data(dumped, generated_at(services), std::move(snapshot)), services);
}

Result<void> dump_base_dns(const DiagnosticCliServices& services) {
    auto dumped = DumpedState::from(services.load_runtime_state());
    return print_state_dump("base-dns", dumped, base_dns_data(dumped, generated_at(services)), services);
}

Result<void> report_runtime(const DiagnosticCliServices& services) {
    // Taken before the loading, probing and measuring, so generatedAt marks the start of the
    // report, however long the probes run.
    const std::string at = generated_at(services);
    auto dumped = DumpedState::from(services.load_runtime_state());
    // Only the data is kept. A local proxy that is down therefore does not make "runtime" limited,
    // as it does for "google".
    auto proxy = collect_cli_proxy_diagnostics(services.proxy_sources).data;
    auto snapshot = system_snapshot_value(services.measure_native_network_state());
    json::Value data =
        collect_runtime_cli_report(dumped, at, services.runtime_sources, std::move(proxy), std::move(snapshot));
    // Settings that could not be read make the report limited as a damaged
    // state does; both damages are named when both are there.
    if (data.contains("settingsLoadError")) {
        // With both damages the message is the state's text, "; ", then the settings' text; with
        // the settings alone, just the latter.
        const std::string message = dumped.load_error
                                        ? std::string(kStateNotLoadedMessage) + "; " + kSettingsNotLoadedMessage
                                        : std::string(kSettingsNotLoadedMessage);
        // Returns without print_state_dump, which looks only at the state and would print "ok"
        // when just the settings failed.
        return print_limited_cli_output("runtime", message, std::move(data), services.output);
    }
    return print_state_dump("runtime", dumped, std::move(data), services);
}

}  // namespace

// The values follow the declaration order of the struct's members, so a new member must be added
// at the same place here. The last one leaves the clear empty, and "cleanup" answers with an error
// until the caller sets it.
DiagnosticCliServices DiagnosticCliServices::real() {
    return {CliOutputStream::standard_output(), &system_clock(),
            [](std::string_view prefix) { return log_files::create_timestamped_log_file(prefix); },
            // Reads only: a damaged state stays as it is and the dump says so.
            [] { return runtime_state_store::read_runtime_state_unchanged(); },
            [] { return windows_native::measure_native_network_state(); },
            proxy_diagnostics::DiagnosticsSources{}, RuntimeReportSources::real(), nullptr};
}

Result<void> run_diagnostic_cli(const std::vector<std::string>& args, const DiagnosticCliServices& services) {
    auto command = select_diagnostic_command(args);
    // Reached without the switch or with the switch as last argument. There is no name to echo, so
    // "diagnostic-cli" stands as the command.
    if (!command) return print_limited_cli_output("diagnostic-cli", kMissingCommand, available_commands(), services.output);
    // Must stay ahead of the dispatch: its last line runs cleanup for whatever name is left, so a
    // mistyped command would otherwise clear network state.
    if (!is_known_command(*command)) {
        return print_limited_cli_output(*command, kUnsupportedCommand, available_commands(), services.output);
    }
    if (*command == "system-proxy-regression") return refuse_system_proxy_regression(services);
    if (*command == "release-silence") return report_release_silence(services);
    if (*command == "runtime") return report_runtime(services);
    if (*command == "routes") return dump_routes(services);
    if (*command == "base-dns") return dump_base_dns(services);
    // The three names share one collection and differ only in the command echoed in the document.
    if (*command == "google" || *command == "proxy-domains" || *command == "proxy-selftest") {
        CliProxyDiagnostics collected = collect_cli_proxy_diagnostics(services.proxy_sources);
        // Nothing was probed without the local proxy; a site this build has
        // no address for was not probed either: limited, not ok.
        if (collected.local_proxy_down) {
            return print_limited_cli_output(*command, *collected.local_proxy_down, std::move(collected.data),
                                            services.output);
        }
        // Tested after the local proxy, so when both apply the message names the proxy that is
        // down.
        if (has_unset_site(services.proxy_sources.sites)) {
            return print_limited_cli_output(*command, std::string(proxy_diagnostics::kSiteUrlUnavailable),
                                            std::move(collected.data), services.output);
        }
        return print_ok_cli_output(*command, std::move(collected.data), services.output);
    }
    // A name added to kDiagnosticCommands needs its own branch above, or it would end up here and
    // run the cleanup.
    return run_cleanup_command(services.clear_network_residue, services.output);  // the one command left
}

}  // namespace pyrrox::diagnostic_cli
