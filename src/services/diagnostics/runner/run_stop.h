// A run whose connection another program stopped: it holds one of the
// kernel's fixed local ports, so the kernel never started. The report then
// says so at its head, in the words the connect gave, and the checks that can
// only be made on a running kernel read as not made with that cause instead
// of failing on the kernel's absence.
#pragma once

#include <optional>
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
inline constexpr std::string_view kNotMadePrefix = "Not made, the kernel never started: ";

// The other program the run's connection attempt failed on: the attempt
// failed and its error names another program on a kernel port.
std::optional<kernel_process::ForeignPortOwnerSentence> run_stopped_by_other_program(
    const diagnostic_model::RunnerInput& input);

// Whether a check can only be made on a running kernel: every check of the
// kernel configuration, DNS path, node-connect DNS and rule verification
// sections, and the runtime section's connection timing, session baseline,
// route enforcement and DNS protection.
bool needs_running_kernel(std::string_view section_key, std::string_view check_name);

// For a run another program stopped: each check that needs a running kernel
// and did not pass reads "skipped", its message the cause, what it would have
// said kept in its details under "notMade"; each changed section's status is
// rolled up again; then the section "run-stop" (one failed check
// "kernel-local-port-owner" whose message is the connect's sentence) goes
// first. Nothing changes for any other run.
void apply_run_stop(std::vector<diagnostic_model::DiagnosticSection>& sections,
                    const diagnostic_model::RunnerInput& input, const Clock& clock);

}  // namespace pyrrox::diagnostic_runner
