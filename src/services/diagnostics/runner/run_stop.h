// A run whose kernel never started: another program holds one of the
// kernel's fixed local ports, or the kernel ended on its own fatal line (a
// TUN it cannot open, a rule set it cannot load). Either the run's own
// connect failed so, or the run left the runtime as it was because the
// connect made before it had just failed so. The report then says so at its
// head, in the words the connect gave, and the checks that can only be made on
// a running kernel read as not made with that cause instead of failing on the
// kernel's absence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/kernel/kernel_process/port_owners.h"

namespace pyrrox::diagnostic_runner {

inline constexpr std::string_view kRunStopSectionKey = "run-stop";
inline constexpr std::string_view kRunStopSectionTitle = "What Stopped The Run";
inline constexpr std::string_view kLocalPortOwnerCheck = "kernel-local-port-owner";
inline constexpr std::string_view kKernelStartCheck = "kernel-start";
inline constexpr std::string_view kNotMadePrefix = "Not made, the kernel never started: ";

// What stopped the run: the sentence (the port-taken words, or the kernel's
// own account of its end), the other program when one holds a port, and
// where it was read: "connectionAttemptResult" (the run's own connect) or
// "beforeRuntime" (the failure the runtime showed before the run).
struct RunStopCause {
    std::string sentence;
    std::optional<kernel_process::ForeignPortOwner> owner;
    std::string source;
};

// The cause within a failure text: the port-taken sentence first, else a
// kernel's account of a start it did not survive.
std::optional<RunStopCause> run_stop_cause_in(std::string_view text);

// The cause of the run's failed connect; else, when the run left the runtime
// unchanged because a connect was under way or the runtime was not off
// before it, the cause the runtime's failure reason held before the run.
std::optional<RunStopCause> run_stop_cause(const diagnostic_model::RunnerInput& input);

// Whether a check can only be made on a running kernel: every check of the
// kernel configuration, DNS path, node-connect DNS and rule verification
// sections, and the runtime section's connection timing, session baseline,
// route enforcement and DNS protection.
bool needs_running_kernel(std::string_view section_key, std::string_view check_name);

// For a run so stopped: each check that needs a running kernel and did not
// pass reads "skipped", its message the cause (the configuration's checks
// only when no configuration could be read: a document the launch built is
// judged as it is, a check that failed for its own reason keeps its line), what it would have said kept
// in its details under "notMade"; each changed section's status is rolled up
// again; then the section "run-stop" goes first, its one failed check
// "kernel-local-port-owner" (another program's port) or "kernel-start" (the
// kernel's own words) whose message is the cause. Nothing changes for any
// other run.
void apply_run_stop(std::vector<diagnostic_model::DiagnosticSection>& sections,
                    const diagnostic_model::RunnerInput& input, const Clock& clock);

}  // namespace pyrrox::diagnostic_runner
