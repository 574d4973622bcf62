#include "platform/sim/service_manager.h"

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"
#include "platform/random.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

constexpr std::size_t kRunsKept = 20;

}  // namespace

// Service names compare without regard to letter case, as the SCM's do.
nlohmann::json* find_service(nlohmann::json& services, const std::string& name, std::string* found_name) {
    for (auto& [key, value] : services["services"].items()) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            if (found_name) *found_name = key;
            return &value;
        }
    }
    return nullptr;
}

namespace {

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

Result<void> set_service_state(const std::string& name, std::uint32_t state, bool stops_on_control) {
    if (state < 1 || state > 7) return fail("a service state is 1 to 7");
    bool found = false;
    auto r = update_store("services", [&](nlohmann::json& services) {
        std::string key;
        nlohmann::json* service = find_service(services, name, &key);
        if (!service) return;
        found = true;
        (*service)["state"] = state;
        (*service)["stopsOnControl"] = stops_on_control;
        if (state == scm::kServiceStopped && service->value("deletePending", false)) services["services"].erase(key);
    });
    if (!r) return r.failure();
    if (!found) return win32_error(scm::kErrorServiceDoesNotExist);
    return success();
}

Result<std::optional<nlohmann::json>> service_record(const std::string& name) {
    auto services = read_store("services");
    if (!services) return services.failure();
    nlohmann::json* service = find_service(*services, name);
    if (!service) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>{*service};
}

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

// The client side of the manager (platform/service_manager.h).
namespace pyrrox::platform::scm {

struct ScHandle::State {
    bool manager = false;
    std::string service;  // the service's name as installed
    std::uint32_t access = 0;
};

ScHandle::ScHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScHandle::ScHandle(ScHandle&&) noexcept = default;
ScHandle& ScHandle::operator=(ScHandle&&) noexcept = default;
ScHandle::~ScHandle() = default;
void ScHandle::close() { state_.reset(); }

namespace {

constexpr std::uint32_t kServiceNotActive = 1062;
constexpr std::uint32_t kMarkedForDelete = 1072;
constexpr std::uint32_t kChangingRights = kServiceStop | kDelete | 0x0002 /* change config */ | 0x0010 /* start */ |
                                          0x0040 /* pause */ | 0x00040000 /* write DAC */ | 0x00080000 /* write owner */;

// Changing a service takes an elevated process, as on Windows.
bool runs_elevated() {
    auto machine = sim::read_store("machine");
    if (!machine) return false;
    auto mark = environment_variable(sim::kElevationVariable);
    return mark && !mark->empty() && *mark == machine->value("elevationSecret", "") &&
           machine->value("administratorsMember", false);
}

std::uint32_t state_of(const nlohmann::json& service) { return service.value("state", kServiceStopped); }

Result<const ScHandle::State*> service_state(const ScHandle& handle, std::uint32_t needed) {
    const ScHandle::State* state = handle.state();
    if (!state || state->manager) return win32_error(kErrorInvalidHandle);
    if ((state->access & needed) != needed) return win32_error(kErrorAccessDenied);
    return state;
}

}  // namespace

Result<ScHandle> open_sc_manager(std::uint32_t desired_access) {
    auto passage = sim::enter_plain_call("OpenSCManagerW");
    if (!passage) return passage.failure();
    if ((desired_access & ~std::uint32_t{kScManagerConnect | 0x0004 /* enumerate */}) && !runs_elevated()) {
        return win32_error(kErrorAccessDenied);
    }
    return ScHandle(std::make_unique<ScHandle::State>(ScHandle::State{true, {}, desired_access}));
}

Result<ScHandle> open_service(const ScHandle& manager, const std::u16string& name, std::uint32_t desired_access) {
    if (!manager.state() || !manager.state()->manager) return win32_error(kErrorInvalidHandle);
    if (name.empty() || name.back() != u'\0') return win32_error(kErrorInvalidParameter);
    std::string wanted = utf16::to_utf8(std::u16string_view(name).substr(0, name.find(u'\0')));
    auto passage = sim::enter_plain_call("OpenServiceW", wanted);
    if (!passage) return passage.failure();
    auto services = sim::read_store("services");
    if (!services) return services.failure();
    std::string key;
    if (!sim::find_service(*services, wanted, &key)) return win32_error(kErrorServiceDoesNotExist);
    if ((desired_access & kChangingRights) && !runs_elevated()) return win32_error(kErrorAccessDenied);
    return ScHandle(std::make_unique<ScHandle::State>(ScHandle::State{false, key, desired_access}));
}

Result<ServiceStatusProcess> query_service_status_ex(const ScHandle& handle) {
    auto state = service_state(handle, kServiceQueryStatus);
    if (!state) return state.failure();
    auto passage = sim::enter_plain_call("QueryServiceStatusEx", (*state)->service);
    if (!passage) return passage.failure();
    auto services = sim::read_store("services");
    if (!services) return services.failure();
    const nlohmann::json* service = sim::find_service(*services, (*state)->service);
    if (!service) return win32_error(kErrorServiceDoesNotExist);
    ServiceStatusProcess status;
    status.service_type = kServiceWin32OwnProcess;
    status.current_state = state_of(*service);
    status.process_id = service->value("processId", 0u);
    return status;
}

Result<ServiceStatus> control_service(const ScHandle& handle, std::uint32_t control) {
    std::uint32_t needed = control == kControlStop ? kServiceStop : kServiceQueryStatus;
    auto state = service_state(handle, needed);
    if (!state) return state.failure();
    auto passage = sim::enter_plain_call("ControlService", (*state)->service);
    if (!passage) return passage.failure();
    if (control != kControlStop && control != kControlInterrogate) return win32_error(1052);
    std::optional<std::uint32_t> refused;
    ServiceStatus status;
    status.service_type = kServiceWin32OwnProcess;
    auto r = sim::update_store("services", [&](nlohmann::json& services) {
        std::string key;
        nlohmann::json* service = sim::find_service(services, (*state)->service, &key);
        if (!service) {
            refused = kErrorServiceDoesNotExist;
            return;
        }
        if (control == kControlStop) {
            if (state_of(*service) == kServiceStopped) {
                refused = kServiceNotActive;
                return;
            }
            (*service)["stopControls"] = service->value("stopControls", 0u) + 1;
            (*service)["state"] = service->value("stopsOnControl", true) ? kServiceStopped : kServiceStopPending;
        }
        status.current_state = state_of(*service);
        if (status.current_state == kServiceStopped && service->value("deletePending", false)) {
            services["services"].erase(key);
        }
    });
    if (!r) return r.failure();
    if (refused) return win32_error(*refused);
    return status;
}

Result<void> delete_service(const ScHandle& handle) {
    auto state = service_state(handle, kDelete);
    if (!state) return state.failure();
    return sim::gated_change("DeleteService", (*state)->service, [&]() -> Result<void> {
        std::optional<std::uint32_t> refused;
        auto r = sim::update_store("services", [&](nlohmann::json& services) {
            std::string key;
            nlohmann::json* service = sim::find_service(services, (*state)->service, &key);
            if (!service) {
                refused = kErrorServiceDoesNotExist;
            } else if (service->value("deletePending", false)) {
                refused = kMarkedForDelete;
            } else if (state_of(*service) == kServiceStopped) {
                services["services"].erase(key);
            } else {
                (*service)["deletePending"] = true;
            }
        });
        if (!r) return r.failure();
        if (refused) return win32_error(*refused);
        return success();
    });
}

}  // namespace pyrrox::platform::scm
