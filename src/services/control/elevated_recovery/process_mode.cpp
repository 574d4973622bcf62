#include "services/control/elevated_recovery/process_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/json/writer.h"
#include "services/control/elevated_recovery/cache_clear_child.h"
#include "services/control/elevated_recovery/installation_recovery.h"
#include "services/control/elevated_recovery/installer_maintenance.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "services/control/elevated_recovery/recovery_outcome_file.h"
#include "services/common/network_recovery/process_mode_args.h"

namespace pyrrox::elevated_recovery {
namespace {

// "status", "repair" or "clear", as the result record writes the action.
std::string_view result_line_action(NetworkRecoveryAction action) {
    return json::EnumInfo<NetworkRecoveryAction>::names[static_cast<std::size_t>(action)];
}

Error stream_error() { return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")"); }

// The text, the line feed, the flush: the first failure ends it.
Result<void> write_result_line(const ResultLineOutput& output, std::string_view line) {
    if (auto written = output.write(line); !written) return written;
    if (auto written = output.write("\n"); !written) return written;
    return output.flush();
}

std::string failure_line(NetworkRecoveryAction action, const std::string& message) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("action");
    writer.string(result_line_action(action));
    writer.key("success");
    writer.boolean(false);
    writer.key("message");
    writer.string(message);
    writer.end_object();
    return writer.take();
}

// Exactly one line, then the outcome it reports.
Result<void> report_network_recovery(NetworkRecoveryAction action, Result<NetworkRecoveryResult> outcome,
                                     const ResultLineOutput& output) {
    if (outcome) {
        auto line = outcome->serialize();
        if (!line) outcome = line.failure();
        else {
            if (auto written = write_result_line(output, *line); !written) return written;
            if (outcome->success) return success();
            return fail(outcome->message);
        }
    }
    const std::string message = outcome.error();
    if (auto written = write_result_line(output, failure_line(action, message)); !written) {
        return fail(message + "; failed to write network recovery error output: " + written.error());
    }
    return fail(message);
}

// A copy started by another process of the program with that process's
// identity: its result line reaches nobody, so the starter finds the outcome
// in the file meant for it. A failed write leaves the starter with the exit
// code alone.
void leave_outcome_for_starter(const ParentIdentity& starter, const Result<NetworkRecoveryResult>& outcome) {
    auto path = recovery_outcome_path();
    if (!path) return;
    (void)write_recovery_outcome(*path, starter, outcome && outcome->success,
                                 outcome ? outcome->message : outcome.error());
}

}  // namespace

ResultLineOutput standard_output() {
    ResultLineOutput output;
    output.write = [](std::string_view text) -> Result<void> {
        if (text.empty()) return success();
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return stream_error();
        return success();
    };
    output.flush = []() -> Result<void> {
        if (std::fflush(stdout) != 0) return stream_error();
        return success();
    };
    return output;
}

Result<void> run_elevated_process_mode(const std::vector<std::string>& args, const ResultLineOutput& output) {
    auto parsed = network_recovery::parse_process_mode_args(args);
    if (!parsed) return parsed.failure();
    if (!parsed->has_value()) return fail("network recovery action is missing");
    const network_recovery::ProcessModeArgs& mode = **parsed;

    // Installer maintenance and the cache-clear child report through files and
    // the exit code only.
    if (mode.installer_parent_pid) {
        return run_installer_maintenance(*mode.installer_parent_pid, mode.installation_root,
                                         NetworkRecoveryServices::real());
    }
    if (mode.cache_clear_operation) {
        if (!mode.cache_clear_revision) return fail("cache_clear_revision_missing");
        if (!mode.runtime_host_parent) return fail("cache_clear_parent_missing");
        return run_cache_clear_child(*mode.cache_clear_operation, *mode.cache_clear_revision, *mode.runtime_host_parent,
                                     NetworkRecoveryServices::real());
    }

    Result<NetworkRecoveryResult> outcome = fail("network recovery produced no result");
    if (mode.installation_root) {
        // The standalone uninstall clean-up: a GUI copy that came back during
        // the recovery makes its closing check's text the answer.
        auto run = run_installation_recovery(*mode.installation_root, nullptr, NetworkRecoveryServices::real());
        if (!run) {
            outcome = run.failure();
        } else if (!run->closing_confirmation) {
            outcome = run->closing_confirmation.failure();
        } else {
            outcome = std::move(run->recovery);
        }
    } else {
        NetworkRecoveryRequest request;
        request.action = mode.action;
        request.uninstall = mode.uninstall;
        request.recovery_parent = mode.recovery_parent;
        request.runtime_host_parent = mode.runtime_host_parent;
        outcome = run_network_recovery_action(request);
        if (mode.runtime_host_parent) leave_outcome_for_starter(*mode.runtime_host_parent, outcome);
    }
    return report_network_recovery(mode.action, std::move(outcome), output);
}

Result<void> run_elevated_process_mode(const std::vector<std::string>& args) {
    return run_elevated_process_mode(args, standard_output());
}

}  // namespace pyrrox::elevated_recovery
