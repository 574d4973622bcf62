#include "services/common/process_helper/launch_audit.h"

#include <limits>
#include <utility>

#include "foundation/timestamp.h"

namespace pyrrox::process_helper {
namespace {

constexpr std::string_view kObservability = "process-helper-in-memory-audit";
constexpr std::string_view kLockFailure = "failed to lock external process audit state";
constexpr std::string_view kEventName = "process.launchAudit";
constexpr std::string_view kEventMessage = "External process launch audited";

// Counters stop at the top instead of wrapping back to zero.
void saturating_increment(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Diagnostic events are kept only while a manual-diagnostics session is
// recording; it adds them to its event log. This build has no such session, so
// nothing can be recording and the event is dropped here. The session plugs in
// at this point once it exists. It is called with the audit lock released, so
// the session may take its own locks without ordering against ours.
void offer_to_manual_diagnostics_session(std::string_view event, std::string_view message, json::Value details) {
    static_cast<void>(event);
    static_cast<void>(message);
    static_cast<void>(details);
}

}  // namespace

// The file name as a Windows path library gives it: the prefix ("C:",
// "\\server\share", "\\?\C:") is no name, "." components and trailing
// separators are skipped, and a path ending in ".." has none. Without a name
// the whole program text stands for it.
std::string program_name_of(std::string_view program) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string_view rest = program;
    if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
        // UNC and device prefixes name a server and a share (or "?" / "." and a volume).
        rest.remove_prefix(2);
        for (int part = 0; part < 2 && !rest.empty(); ++part) {
            std::size_t end = 0;
            while (end < rest.size() && !separator(rest[end])) ++end;
            rest.remove_prefix(end);
            while (part == 0 && !rest.empty() && separator(rest.front())) rest.remove_prefix(1);
        }
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
        rest.remove_prefix(2);
    }
    std::string_view last;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !separator(rest[end])) ++end;
        std::string_view component = rest.substr(0, end);
        if (!component.empty() && component != ".") last = component;
        rest.remove_prefix(end);
        while (!rest.empty() && separator(rest.front())) rest.remove_prefix(1);
    }
    if (last.empty() || last == "..") return std::string(program);
    return std::string(last);
}

json::Value process_launch_audit_entry_json(const ProcessLaunchAuditEntry& entry) {
    return json::Value{
        {"args", entry.args},
        {"at", entry.at},
        {"hidden", entry.hidden},
        {"program", entry.program},
        {"programName", entry.program_name},
        {"purpose", entry.purpose},
        {"visibleWindowRisk", entry.visible_window_risk},
        {"windowsCreateNoWindowExpected", entry.hidden},
    };
}

json::Value process_launch_audit_event_details(const ProcessLaunchAuditEntry& entry) {
    // The entry without its time: the event carries its own.
    json::Value details = process_launch_audit_entry_json(entry);
    details.erase("at");
    return details;
}

void ProcessLaunchAudit::record(std::string_view program, std::vector<std::string> args, std::string_view purpose,
                                bool hidden, bool visible_window_risk) {
    ProcessLaunchAuditEntry entry{
        .at = timestamp::utc_now_text(),
        .program = std::string(program),
        .program_name = program_name_of(program),
        .args = std::move(args),
        .purpose = std::string(purpose),
        .hidden = hidden,
        .visible_window_risk = visible_window_risk,
    };
    json::Value details = process_launch_audit_event_details(entry);
    if (auto state = state_.lock()) {
        saturating_increment((*state)->total_count);
        if (hidden) saturating_increment((*state)->hidden_count);
        if (visible_window_risk) saturating_increment((*state)->visible_window_risk_count);
        (*state)->recent_entries.push_back(std::move(entry));
        while ((*state)->recent_entries.size() > kProcessLaunchAuditEntryLimit) (*state)->recent_entries.pop_front();
    }
    offer_to_manual_diagnostics_session(kEventName, kEventMessage, std::move(details));
}

json::Value ProcessLaunchAudit::snapshot() {
    auto state = state_.lock();
    if (!state) {
        return json::Value{
            {"error", kLockFailure},
            {"hiddenCount", nullptr},
            {"observability", kObservability},
            {"recentEntries", json::Value::array()},
            {"totalCount", nullptr},
            {"visibleWindowRiskCount", nullptr},
        };
    }
    json::Value entries = json::Value::array();
    for (const auto& entry : (*state)->recent_entries) entries.push_back(process_launch_audit_entry_json(entry));
    return json::Value{
        {"entryLimit", kProcessLaunchAuditEntryLimit},
        {"hiddenCount", (*state)->hidden_count},
        {"observability", kObservability},
        {"recentEntries", std::move(entries)},
        {"totalCount", (*state)->total_count},
        {"visibleWindowRiskCount", (*state)->visible_window_risk_count},
    };
}

ProcessLaunchAudit& process_launch_audit() {
    static ProcessLaunchAudit audit;
    return audit;
}

void record_process_launch_audit(std::string_view program, std::vector<std::string> args, std::string_view purpose) {
    record_process_launch_audit(program, std::move(args), purpose, true, false);
}

void record_process_launch_audit(std::string_view program, std::vector<std::string> args, std::string_view purpose,
                                 bool hidden, bool visible_window_risk) {
    process_launch_audit().record(program, std::move(args), purpose, hidden, visible_window_risk);
}

json::Value snapshot_process_launch_audit() { return process_launch_audit().snapshot(); }

}  // namespace pyrrox::process_helper
