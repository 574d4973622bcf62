// The simulated Service Control Manager's side: the table of registered
// services and the starting of one. The service process's side (dispatcher,
// handler, status) is platform/service_control.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The service's entry in the services store, names compared ignoring case.
nlohmann::json* find_service(nlohmann::json& services, const std::string& name, std::string* found_name = nullptr);

// Registers a service that runs `command` (program path first).
Result<void> create_service(const std::string& name, const std::vector<std::string>& command);
Result<void> delete_service(const std::string& name);

struct ServiceRunOutcome {
    std::uint32_t process_exit_code = 0;
    nlohmann::json run;  // the run's record: start arguments, handler, status reports
};

// Sets a service's state (1 stopped ... 7 paused, as SERVICE_STATUS names
// them); a service marked for deletion goes when it reaches stopped.
// `stops_on_control` false leaves it stop-pending after a stop control, until
// its state is set again.
Result<void> set_service_state(const std::string& name, std::uint32_t state, bool stops_on_control = true);
// The service's record (state, stop controls received, deletion pending), none when not installed.
Result<std::optional<nlohmann::json>> service_record(const std::string& name);

// Starts the service's process as the SCM does and waits until it ends.
// `arguments` reach the service main after the service's name.
Result<ServiceRunOutcome> start_service(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace pyrrox::platform::sim
