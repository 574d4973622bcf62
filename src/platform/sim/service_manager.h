// The simulated Service Control Manager's side: the table of registered
// services and the starting of one. The service process's side (dispatcher,
// handler, status) is platform/service_control.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// Registers a service that runs `command` (program path first).
Result<void> create_service(const std::string& name, const std::vector<std::string>& command);
Result<void> delete_service(const std::string& name);

struct ServiceRunOutcome {
    std::uint32_t process_exit_code = 0;
    nlohmann::json run;  // the run's record: start arguments, handler, status reports
};

// Starts the service's process as the SCM does and waits until it ends.
// `arguments` reach the service main after the service's name.
Result<ServiceRunOutcome> start_service(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace pyrrox::platform::sim
