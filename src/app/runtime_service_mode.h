// The Windows-service compatibility mode: a service entry may start the
// executable with --runtime-service. The process connects to the Service
// Control Manager, reports the service stopped at once and ends; it does no work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::app {

inline constexpr const char* kDefaultRuntimeServiceName = "ZarodeDUVRuntime";

std::string resolve_runtime_service_name(const std::vector<std::string>& args);

// Runs the mode with the arguments after the program path.
Result<void> run_runtime_service_mode(const std::vector<std::string>& args);

void runtime_service_main(std::uint32_t argc, char16_t** argv);
std::uint32_t runtime_service_control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                              void* context);

}  // namespace pyrrox::app
