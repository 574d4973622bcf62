#include "platform/shell.h"

#include <cerrno>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/sim/command_line.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

constexpr std::intptr_t kStarted = 42;
constexpr std::intptr_t kShellExecuteFileNotFound = 2;
constexpr std::intptr_t kShellAccessDenied = 5;  // also what a declined prompt gives
constexpr std::intptr_t kBadFormat = 11;
constexpr std::intptr_t kNoAssociation = 31;
constexpr std::size_t kJournalLimit = 100;

std::intptr_t shell_code_for(const Error& error) {
    switch (error.os_code) {
        case ENOENT: case ENOTDIR: return kShellExecuteFileNotFound;
        case EACCES: case EPERM: return kShellAccessDenied;
        case ENOEXEC: return kBadFormat;
        default: return kNoAssociation;
    }
}

// Every runas call is journalled so that tests and pyrrox-sim can see what the
// shell was asked to do and what came of it.
void journal(const nlohmann::json& entry) {
    (void)sim::update_store("shell", [&](nlohmann::json& shell) {
        auto& launches = shell["launches"];
        if (!launches.is_array()) launches = nlohmann::json::array();
        launches.push_back(entry);
        while (launches.size() > kJournalLimit) launches.erase(launches.begin());
    });
}

}  // namespace

std::intptr_t shell_execute_runas(const Path& file, const std::string& parameters) {
    // A fault's status is the shell's own result here (2, 5, 31, ...).
    auto passage = sim::enter_call("ShellExecuteW", file.string());
    if (!passage) return kNoAssociation;
    if (passage->is(sim::FaultKind::Fail)) return static_cast<std::intptr_t>(passage->fault()->status);
    auto machine = sim::read_store("machine");
    if (!machine) return kNoAssociation;
    std::vector<std::string> arguments = sim::split_windows_parameters(parameters);
    nlohmann::json entry{{"verb", "runas"}, {"file", file.string()}, {"parameters", parameters}, {"arguments", arguments},
                         {"at", std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count()}};

    // A user outside Administrators cannot satisfy the prompt here: it counts as declined.
    bool accepted = machine->value("elevationPrompt", "accept") == "accept" && machine->value("administratorsMember", false);
    if (!accepted) {
        entry["outcome"] = "declined";
        entry["code"] = kShellAccessDenied;
        journal(entry);
        return kShellAccessDenied;
    }
    LaunchRequest request;
    request.executable = file;
    request.arguments = arguments;
    request.environment = {{sim::kRootVariable, sim::machine_root().string()},
                           {sim::kElevationVariable, machine->value("elevationSecret", "")}};
    auto pid = launch_detached(request);
    if (!pid) {
        entry["outcome"] = "failed";
        entry["code"] = shell_code_for(pid.failure());
        entry["error"] = pid.error();
        journal(entry);
        return shell_code_for(pid.failure());
    }
    entry["outcome"] = "started";
    entry["code"] = kStarted;
    entry["pid"] = *pid;
    journal(entry);
    return kStarted;
}

Result<void> shell_execute_open(const std::string& target) {
    auto passage = sim::enter_call("ShellExecuteW", target);
    if (!passage) return fail("ShellExecuteW open failed code=" + std::to_string(kNoAssociation));
    if (passage->is(sim::FaultKind::Fail)) {
        return fail("ShellExecuteW open failed code=" + std::to_string(passage->fault()->status));
    }
    // The default handler (a browser, a mail program) is not part of this
    // machine: the call is recorded and nothing runs.
    auto recorded = sim::update_store("shell", [&](nlohmann::json& shell) {
        auto& opens = shell["opens"];
        if (!opens.is_array()) opens = nlohmann::json::array();
        opens.push_back(nlohmann::json{
            {"verb", "open"}, {"target", target},
            {"at", std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count()}});
        while (opens.size() > kJournalLimit) opens.erase(opens.begin());
    });
    if (!recorded) return fail("ShellExecuteW open failed code=" + std::to_string(kNoAssociation));
    return success();
}

Result<ChildProcess> shell_execute_ex_runas(const Path& file, const std::string& parameters) {
    auto passage = sim::enter_call("ShellExecuteExW", file.string());
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::Fail)) return win32_error(passage->fault()->status);
    auto machine = sim::read_store("machine");
    if (!machine) return machine.failure();
    std::vector<std::string> arguments = sim::split_windows_parameters(parameters);
    nlohmann::json entry{{"verb", "runas"}, {"call", "ShellExecuteExW"}, {"file", file.string()},
                         {"parameters", parameters}, {"arguments", arguments},
                         {"at", std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count()}};
    // ShellExecuteExW reports a declined prompt as a cancelled operation; a
    // user outside Administrators cannot answer it here, which counts the same.
    bool accepted = machine->value("elevationPrompt", "accept") == "accept" && machine->value("administratorsMember", false);
    if (!accepted) {
        entry["outcome"] = "declined";
        entry["code"] = kErrorCancelled;
        journal(entry);
        return win32_error(kErrorCancelled);
    }
    LaunchRequest request;
    request.executable = file;
    request.arguments = arguments;
    request.environment = {{sim::kRootVariable, sim::machine_root().string()},
                           {sim::kElevationVariable, machine->value("elevationSecret", "")}};
    request.new_session = true;
    // An elevated process never writes into its starter's console: what it
    // prints on standard output goes nowhere. Standard error stays shared, so
    // that a test still sees why a started copy ended.
    request.standard_output = StdioTarget::null_device();
    auto child = ChildProcess::start(request);
    if (!child) {
        entry["outcome"] = "failed";
        entry["error"] = child.error();
        journal(entry);
        return child.failure();
    }
    entry["outcome"] = "started";
    entry["pid"] = child->identity().pid;
    journal(entry);
    return child;
}

}  // namespace pyrrox::platform
