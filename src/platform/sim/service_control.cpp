#include "platform/service_control.h"

#include <thread>
#include <vector>

#include "vocabulary/utf16.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::scm {
namespace {

// The handler the service registered; kept for controls the machine may send.
struct Registration {
    HandlerEx handler = nullptr;
    void* context = nullptr;
};
Registration g_registration;

std::optional<std::string> run_token() {
    auto token = environment_variable(sim::kServiceRunVariable);
    if (!token || token->empty()) return std::nullopt;
    return token;
}

// Finds this process's run record and lets `change` edit it (with the service's name).
bool update_run(const std::function<void(const std::string& service, nlohmann::json& run)>& change) {
    auto token = run_token();
    if (!token) return false;
    bool found = false;
    auto r = sim::update_store("services", [&](nlohmann::json& services) {
        for (auto& [name, service] : services["services"].items()) {
            for (auto& run : service["runs"]) {
                if (run.value("token", "") == *token) {
                    found = true;
                    change(name, run);
                }
            }
        }
    });
    return r.ok() && found;
}

std::string state_name(std::uint32_t state) {
    static constexpr const char* kNames[] = {"", "stopped", "start-pending", "stop-pending", "running",
                                             "continue-pending", "pause-pending", "paused"};
    return state >= 1 && state <= 7 ? kNames[state] : "unknown";
}

nlohmann::json status_json(const ServiceStatus& s) {
    return {{"state", state_name(s.current_state)}, {"serviceType", s.service_type},         {"currentState", s.current_state},
            {"controlsAccepted", s.controls_accepted}, {"win32ExitCode", s.win32_exit_code},
            {"serviceSpecificExitCode", s.service_specific_exit_code}, {"checkPoint", s.check_point},
            {"waitHint", s.wait_hint}};
}

Error not_a_service() {
    return fail("The service process could not connect to the service controller. (os error 1063)",
                static_cast<int>(kErrorFailedServiceControllerConnect));
}

}  // namespace

Result<void> start_service_ctrl_dispatcher(const ServiceTableEntry* table) {
    if (table == nullptr || table[0].main == nullptr) return fail("The parameter is incorrect. (os error 87)", 87);
    auto passage = sim::enter_plain_call("StartServiceCtrlDispatcherW");
    if (!passage) return passage.failure();
    std::string service_name;
    std::vector<std::string> start_arguments;
    bool connected = update_run([&](const std::string& service, nlohmann::json& run) {
        service_name = service;
        start_arguments = run.value("startArguments", std::vector<std::string>{});
        run["dispatcherConnected"] = true;
    });
    if (!connected) return not_a_service();

    // An own-process service gets the first entry whatever its name; its main
    // runs on a thread of the dispatcher's, with the service's name first.
    std::vector<std::u16string> storage{utf16::from_utf8(service_name)};
    for (const auto& a : start_arguments) storage.push_back(utf16::from_utf8(a));
    std::vector<char16_t*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    ServiceMain main = table[0].main;
    std::thread service_thread([&] { main(static_cast<std::uint32_t>(storage.size()), argv.data()); });
    service_thread.join();
    return success();
}

StatusHandle register_service_ctrl_handler_ex(const char16_t* name, HandlerEx handler, void* context) {
    if (name == nullptr || handler == nullptr) return nullptr;
    std::u16string_view view(name);
    if (!sim::enter_plain_call("RegisterServiceCtrlHandlerExW", utf16::to_utf8(view))) return nullptr;
    bool registered = update_run([&](const std::string&, nlohmann::json& run) {
        run["handlerName"] = utf16::to_utf8(view);
    });
    if (!registered) return nullptr;
    g_registration = {handler, context};
    return &g_registration;
}

bool set_service_status(StatusHandle handle, const ServiceStatus& status) {
    if (handle != &g_registration) return false;
    if (!sim::enter_plain_call("SetServiceStatus")) return false;
    return update_run([&](const std::string&, nlohmann::json& run) { run["statusReports"].push_back(status_json(status)); });
}

}  // namespace pyrrox::platform::scm
