// Where a diagnostics report is written and under which name: the stamp that
// names a report's files and is its `reportId`, and the report folder. The one
// implementation for every report writer (the runner, the fallback report, the
// preflight and hand-off reports); the only file of this service that asks the
// platform anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_report {

// "%Y%m%d%H%M%S" of `at` in UTC, "-", the process id in decimal.
std::string format_report_stamp(std::chrono::system_clock::time_point at, std::uint32_t process_id);

// The stamp of now on `clock`'s wall time and this process's id. It never
// gives this process the same stamp twice: when the current second's stamp was
// given already, it sleeps on `sleeper` until the next whole UTC second and
// takes that one, so two reports of one second never share a file name.
std::string diagnostic_report_stamp(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The report folder of every report writer (manual_diagnostics::report_folder):
// "Pyrrox-Diagnostics" below Downloads, else Documents, created.
Result<platform::Path> diagnostic_report_directory();

// That folder as the known folders name it, neither made nor checked: the
// folder a failed `diagnostic_report_directory` refused, so the run's answer
// can name it (manual_diagnostics::named_report_folder).
std::optional<platform::Path> named_report_directory();

}  // namespace pyrrox::diagnostic_report
