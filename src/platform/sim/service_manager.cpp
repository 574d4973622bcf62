#include "platform/sim/service_manager.h"

#include "platform/child_process.h"
#include "platform/random.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

constexpr std::size_t kRunsKept = 20;

// Service names compare without regard to letter case, as the SCM's do.
nlohmann::json* find_service(nlohmann::json& services, const std::string& name, std::string* found_name = nullptr) {
    for (auto& [key, value] : services["services"].items()) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            if (found_name) *found_name = key;
            return &value;
        }
    }
    return nullptr;
}

Result<void> create_service_now(const std::string& name, const std::vector<std::string>& command);
Result<void> delete_service_now(const std::string& name);

}  // namespace

Result<void> create_service(const std::string& name, const std::vector<std::string>& command) {
    if (name.empty() || command.empty()) return fail("a service needs a name and a command");
    return gated_change("CreateServiceW", name, [&] { return create_service_now(name, command); });
}

Result<void> delete_service(const std::string& name) {
    return gated_change("DeleteService", name, [&] { return delete_service_now(name); });
}

namespace {

Result<void> create_service_now(const std::string& name, const std::vector<std::string>& command) {
    bool exists = false;
    auto r = update_store("services", [&](nlohmann::json& services) {
        if (find_service(services, name)) {
            exists = true;
            return;
        }
        services["services"][name] = {{"command", command}, {"runs", nlohmann::json::array()}};
    });
    if (!r) return r.failure();
    if (exists) return fail("The specified service already exists. (os error 1073)", 1073);
    return success();
}

Result<void> delete_service_now(const std::string& name) {
    bool found = false;
    auto r = update_store("services", [&](nlohmann::json& services) {
        std::string key;
        if (find_service(services, name, &key)) {
            found = true;
            services["services"].erase(key);
        }
    });
    if (!r) return r.failure();
    if (!found) return fail("The specified service does not exist as an installed service. (os error 1060)", 1060);
    return success();
}

}  // namespace

Result<ServiceRunOutcome> start_service(const std::string& name, const std::vector<std::string>& arguments) {
    auto passage = enter_plain_call("StartServiceW", name);
    if (!passage) return passage.failure();
    auto token = random_hex(16);
    if (!token) return token.failure();
    auto machine = read_store("machine");
    if (!machine) return machine.failure();
    std::vector<std::string> command;
    std::string key;
    auto r = update_store("services", [&](nlohmann::json& services) {
        nlohmann::json* service = find_service(services, name, &key);
        if (!service) return;
        command = (*service)["command"].get<std::vector<std::string>>();
        auto& runs = (*service)["runs"];
        runs.push_back({{"token", *token}, {"startArguments", arguments}, {"statusReports", nlohmann::json::array()}});
        while (runs.size() > kRunsKept) runs.erase(runs.begin());
    });
    if (!r) return r.failure();
    if (command.empty()) return fail("The specified service does not exist as an installed service. (os error 1060)", 1060);

    LaunchRequest request;
    request.executable = command.front();
    request.arguments = {command.begin() + 1, command.end()};
    request.environment = {{kRootVariable, machine_root().string()},
                           {kServiceRunVariable, *token},
                           {kElevationVariable, machine->value("elevationSecret", "")}};
    auto exit_code = launch_and_wait(request);
    if (!exit_code) return exit_code.failure();

    ServiceRunOutcome outcome;
    outcome.process_exit_code = *exit_code;
    auto written = update_store("services", [&](nlohmann::json& services) {
        nlohmann::json* service = find_service(services, key);
        if (!service) return;
        for (auto& run : (*service)["runs"]) {
            if (run.value("token", "") == *token) {
                run["processExitCode"] = *exit_code;
                outcome.run = run;
            }
        }
    });
    if (!written) return written.failure();
    return outcome;
}

}  // namespace pyrrox::platform::sim
