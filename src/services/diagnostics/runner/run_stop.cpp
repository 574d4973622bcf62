/*
 * Decides from recorded failure texts whether the kernel never started, and rewrites the built
 * sections to say so. The cause is looked up once from the run's input; without one the sections
 * stay untouched. With one, the affected checks are turned to skipped first and the section naming
 * the cause is put in front afterwards. The runner calls this before it redacts, so the cause
 * sentence and the kept messages pass through the redaction too.
 */
#include "services/diagnostics/runner/run_stop.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "services/diagnostics/model/annotation.h"
#include "services/kernel/kernel_process/start_failure.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

namespace {

// Every check of these sections depends on the kernel, while in the runtime section only the
// checks named further down do.
constexpr std::array<std::string_view, 4> kKernelSections = {"kernel-config", "dns-path",
                                                             "node-connect-dns-diagnostics", "rule-verification"};
constexpr std::string_view kRuntimeSection = "runtime";
constexpr std::array<std::string_view, 4> kRuntimeKernelChecks = {"connection-timing", "tun-baseline", "enforcement",
                                                                  "dns-protection"};

bool contains(auto& list, std::string_view value) { return std::find(list.begin(), list.end(), value) != list.end(); }

constexpr std::string_view kKernelConfigSection = "kernel-config";
constexpr std::string_view kKernelConfigLoad = "kernel-config-load";

// True only if the load check is present and passed; a section without that check counts as not
// read.
bool configuration_was_read(const DiagnosticSection& section) {
    return std::any_of(section.items.begin(), section.items.end(), [](const DiagnosticCheckResult& item) {
        return item.name == kKernelConfigLoad && item.status == DiagnosticStatus::Pass;
    });
}

}  // namespace

// The source stays empty here because the text alone does not tell where it came from; the caller
// fills it in.
std::optional<RunStopCause> run_stop_cause_in(std::string_view text) {
    if (auto taken = kernel_process::find_foreign_port_owner_message(text)) {
        return RunStopCause{std::move(taken->sentence), std::move(taken->owner), {}};
    }
    if (auto ended = kernel_process::find_kernel_start_failure(text)) return RunStopCause{std::move(*ended), {}, {}};
    return std::nullopt;
}

std::optional<RunStopCause> run_stop_cause(const diagnostic_model::RunnerInput& input) {
    // Gives a pointer into the input's own JSON, valid as long as the input is, and null for a
    // missing key or a value that is not text.
    const auto text_at = [](const json::Value& object, std::string_view key) -> const std::string* {
        if (!object.is_object()) return nullptr;
        const auto found = object.find(std::string(key));
        return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const json::Value& attempt = input.connection_attempt_result;
    const std::string* status = text_at(attempt, "status");
    if (status == nullptr) return std::nullopt;
    std::optional<RunStopCause> cause;
    // A failed attempt settles the matter: if its error is missing or not recognised there is no
    // cause, and the earlier runtime is not consulted.
    if (*status == "failed") {
        if (const std::string* error = text_at(attempt, "error")) cause = run_stop_cause_in(*error);
        if (cause) cause->source = "connectionAttemptResult";
        return cause;
    }
    // Left unchanged after a connect of the person's that failed: that
    // failure is what kept the run from connecting for itself.
    const std::string* reason = text_at(attempt, "reason");
    // For example, "skipped" with "baseline-runtime-not-off" goes on to the failure reason below,
    // while "skipped" with any other reason gives no cause.
    if (*status != "skipped" || reason == nullptr ||
        (*reason != "baseline-connection-transition-in-progress" && *reason != "baseline-runtime-not-off")) {
        return std::nullopt;
    }
    if (const std::string* failure = text_at(input.before_runtime, "failureReason")) cause = run_stop_cause_in(*failure);
    if (cause) cause->source = "beforeRuntime";
    return cause;
}

// For example, any check under "dns-path" gives true; under "runtime", "tun-baseline" gives true
// and a name outside the list gives false.
bool needs_running_kernel(std::string_view section_key, std::string_view check_name) {
    if (contains(kKernelSections, section_key)) return true;
    return section_key == kRuntimeSection && contains(kRuntimeKernelChecks, check_name);
}

// Meant to be called once for a set of sections: a second call would pass over the items already
// skipped but still insert another leading section.
void apply_run_stop(std::vector<DiagnosticSection>& sections, const diagnostic_model::RunnerInput& input,
                    const Clock& clock) {
    const auto stopped = run_stop_cause(input);
    if (!stopped) return;
    const auto start = clock.steady_now();
    for (DiagnosticSection& section : sections) {
        // The configuration's own checks judge the document the launch built;
        // only when none could be read do they rest on the kernel's absence.
        if (section.key == kKernelConfigSection && configuration_was_read(section)) continue;
        bool changed = false;
        for (DiagnosticCheckResult& item : section.items) {
            if (!needs_running_kernel(section.key, item.name)) continue;
            // A pass stands as evidence already gained, and a skipped check keeps the reason it
            // gave.
            if (item.status == DiagnosticStatus::Pass || item.status == DiagnosticStatus::Skipped) continue;
            // Existing object details are kept and extended; details of another kind are replaced
            // by a new object, since a member is added next.
            json::Value details = item.details.is_object() ? std::move(item.details) : json::Value::object();
            // Must come before the status and message are overwritten below. A failed check with
            // the message "no answer" becomes skipped with the cause as its message, and "no
            // answer" survives under "messageIfMade".
            details["notMade"] = json::Value{{"cause", stopped->sentence},
                                             {"statusIfMade", std::string(diagnostic_model::json_text(item.status))},
                                             {"messageIfMade", item.message}};
            item.details = std::move(details);
            item.status = DiagnosticStatus::Skipped;
            item.message = std::string(kNotMadePrefix) + stopped->sentence;
            changed = true;
        }
        // Sections without a changed item keep the status their builder gave them.
        if (changed) section.status = diagnostic_model::roll_up_items(section.items);
    }

    json::Value details = json::Value{{"source", stopped->source},
                                      {"connectionAttemptResult", input.connection_attempt_result}};
    // The owner is set only for a taken port, and it also decides which check name is used below.
    if (stopped->owner) {
        details["port"] = stopped->owner->port;
        details["program"] = stopped->owner->program;
        details["pid"] = stopped->owner->pid;
    }
    std::vector<DiagnosticCheckResult> items;
    items.push_back(DiagnosticCheckResult::make(
        std::string(stopped->owner ? kLocalPortOwnerCheck : kKernelStartCheck), DiagnosticStatus::Fail,
        stopped->sentence,
        diagnostic_model::annotate_check_details(std::move(details), "runtime", "high", stopped->source)));
    // Inserted after the loop, because inserting into the vector while the loop runs would
    // invalidate its iterators and references.
    sections.insert(sections.begin(), DiagnosticSection::make(std::string(kRunStopSectionKey),
                                                              std::string(kRunStopSectionTitle), start,
                                                              std::move(items), clock));
}

}  // namespace pyrrox::diagnostic_runner
