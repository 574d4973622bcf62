// processes.json: each process the platform starts (pid, creation time, Windows
// image path, parent, arguments, elevation mark, exit code once known), and the
// codes TerminateProcess gave. Kept to the last 500 processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

void record_process_start(const ProcessIdentity& identity, const LaunchRequest& request);
void record_process_exit(const ProcessIdentity& identity, std::uint32_t exit_code);
void record_termination(const ProcessIdentity& identity, std::uint32_t exit_code);
// The code TerminateProcess gave the process, when it was ended that way.
std::optional<std::uint32_t> terminated_with(const ProcessIdentity& identity);
// The record of a process, when the machine has one.
std::optional<nlohmann::json> process_record(const ProcessIdentity& identity);
Result<nlohmann::json> process_records();

}  // namespace pyrrox::platform::sim
