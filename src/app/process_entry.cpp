#include "app/process_entry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/app_shell.h"
#include "app/deep_link_command_line.h"
#include "app/elevated_relaunch.h"
#include "app/runtime_service_mode.h"
#include "foundation/crash_report.h"
#include "foundation/crypto_lifetime.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "services/diagnostics/cli/diagnostic_cli.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "services/control/elevated_recovery/intent_consent_mode.h"
#include "services/control/elevated_recovery/process_mode.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/runtime/runtime_host_loop/host_entry.h"
#include "services/program_routing/observer/observation_exchange.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"

namespace pyrrox::app {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// Switches are looked for after the program path only.
bool has_exact(const std::vector<std::string>& args, std::string_view flag) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

bool has_prefixed(const std::vector<std::string>& args, std::string_view flag) {
    std::string prefix = std::string(flag) + "=";
    return args.size() > 1 &&
           std::any_of(args.begin() + 1, args.end(), [&](const std::string& a) { return text::starts_with(a, prefix); });
}

bool has_switch(const std::vector<std::string>& args, std::string_view flag) {
    return has_exact(args, flag) || has_prefixed(args, flag);
}

int exit_code(const Result<void>& outcome) { return outcome ? kSuccess : kFailure; }

// A relaunch that did not start: said on standard error, exit code 1.
int relaunch_failed(const Error& failure) {
    // ShellExecuteW reports a declined prompt as access denied, ShellExecuteExW
    // as a cancelled operation.
    if (failure.os_code == 5 || failure.os_code == static_cast<int>(platform::kErrorCancelled)) {
        std::fprintf(stderr, "pyrrox: the elevation was declined: Pyrrox needs administrator rights and did not start (%s)\n",
                     failure.message.c_str());
    } else {
        std::fprintf(stderr, "pyrrox: Pyrrox could not start elevated: %s\n", failure.message.c_str());
    }
    return kFailure;
}

// The non-elevated start hands over to an elevated copy of itself and ends
// with 0 once that copy started; the copy opens the GUI.
int relaunch() {
    auto started = relaunch_elevated();
    return started ? kSuccess : relaunch_failed(started.failure());
}

// Installer maintenance runs as the network-recovery role; these checks decide
// whether it may. The failure texts stay inside the process.
bool installer_maintenance_allowed(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string key = args[i].substr(0, args[i].find('='));
        if (key == "--runtime-host" || key == "--diagnostic-cli" || key == "--runtime-service" ||
            key == "--no-startup-elevation") {
            return false;  // "installer maintenance cannot mix process modes"
        }
    }
    auto parsed = network_recovery::parse_process_mode_args(args);
    if (!parsed) return false;
    if (!parsed->has_value()) return false;  // "installer network recovery action missing"
    // The installer names its own process as the parent to watch.
    if (!(*parsed)->installer_parent_pid) return false;  // "installer maintenance parent identity missing"
    return true;
}

}  // namespace

int installer_maintenance_exit_code(std::string_view reason) {
    // Families by prefix ("installer_maintenance_report_write_failed"), the rest exactly.
    if (reason.starts_with("installer_maintenance_report_")) return 42;
    if (reason == "installer_maintenance_initial_report_cleanup_failed") return 42;
    if (reason.starts_with("installer_maintenance_parent_")) return 43;
    if (reason == "installer_maintenance_timed_out") return 44;
    if (reason == "installer_maintenance_installation_unconfirmed") return 45;
    return kFailure;
}

int installer_maintenance_exit_code(const Error& failure) { return installer_maintenance_exit_code(failure.code.reason()); }

int run_process_entry(const std::vector<std::string>& args) {
    // Arguments that are not valid text are refused rather than guessed at.
    for (const auto& a : args) {
        if (!utf16::is_valid_utf8(a)) return kFailure;
    }
    // Every process that writes a manual diagnostics session mirrors its
    // report files, through the report writers' one normalisation.
    manual_diagnostics::store::install_report_details_normalizer(&diagnostic_evidence::normalize_diagnostic_record);

    // A deep link is data for the page: its command line starts the GUI and
    // nothing else, whatever switches its text brought along.
    if (auto beside = switch_beside_deep_link(args)) {
        std::fprintf(stderr, "pyrrox: %s\n", deep_link_mix_refusal(*beside).c_str());
        return kFailure;
    }

    bool installer = false;
    if (has_switch(args, "--installer-maintenance")) {
        if (!installer_maintenance_allowed(args)) return kFailure;
        installer = true;
    }

    bool mode_switch = has_exact(args, "--runtime-host") || has_exact(args, "--runtime-service") ||
                       has_switch(args, "--network-recovery") || has_exact(args, "--no-startup-elevation") ||
                       has_switch(args, "--diagnostic-cli") || elevated_recovery::asks_intent_consent(args);
    if (!mode_switch) {
        auto admin = runtime_host_presence::is_running_as_admin();
        if (!admin) return kFailure;
        if (!*admin) return relaunch();
    }

    if (has_exact(args, "--runtime-service")) {
        crash_report::install_crash_report_hook("runtime-service");
        return exit_code(run_runtime_service_mode(std::vector<std::string>(args.begin() + 1, args.end())));
    }
    if (has_switch(args, "--network-recovery")) {
        crash_report::install_crash_report_hook("network-recovery");
        auto outcome = elevated_recovery::run_elevated_process_mode(args);
        if (outcome) return kSuccess;
        return installer ? installer_maintenance_exit_code(outcome.failure()) : kFailure;
    }
    if (elevated_recovery::asks_intent_consent(args)) {
        crash_report::install_crash_report_hook("runtime-intent-consent");
        return exit_code(elevated_recovery::run_intent_consent_mode(args));
    }
    if (has_exact(args, "--runtime-host")) {
        crash_report::install_crash_report_hook("runtime-host");
        auto outcome = runtime_host_loop::run_runtime_host();
        // The exit code carries no text: a log line keeps it, so that a failure
        // before the fatal snapshot leaves a trace.
        if (!outcome) runtime_host::write_runtime_host_run_log(outcome.error());
        // A sampler thread inside a kernel query while the exit tears down the
        // HTTP and TLS libraries would crash the ending host, and so would the
        // program-routing exchange thread its publisher started.
        (void)traffic_stats::stop_traffic_sampling_before_exit(std::chrono::seconds(2));
        (void)routing_observer::stop_observation_exchange_before_exit(std::chrono::seconds(2));
        return exit_code(outcome);
    }
    if (has_switch(args, "--diagnostic-cli")) {
        crash_report::install_crash_report_hook("diagnostic-cli");
        auto services = diagnostic_cli::DiagnosticCliServices::real();
        services.clear_network_residue = [] {
            elevated_recovery::NetworkRecoveryRequest request;
            request.action = network_recovery::NetworkRecoveryAction::Clear;
            return elevated_recovery::run_network_recovery_action(request);
        };
        return exit_code(diagnostic_cli::run_diagnostic_cli(args, services));
    }
    return run_app();
}

void process_entry() {
    platform::fill_closed_standard_streams();
    keep_crypto_until_process_end();
    auto command_line = platform::process_command_line();
    if (!command_line) platform::exit_process(kFailure);
    platform::exit_process(run_process_entry(*command_line));
}

}  // namespace pyrrox::app
