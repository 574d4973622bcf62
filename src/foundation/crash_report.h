// The crash report: once per process, a hook that writes a plain-text report of
// every internal fault (escaped exception, std::terminate, fatal signal) into a
// new file of the log folder, then lets the fault go on as before.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/panic.h"

namespace pyrrox::crash_report {

// Installs the hook the first time; later calls (any role) change nothing.
void install_crash_report_hook(const std::string& role);

// The role the hook was installed with, empty when none.
std::string installed_role();

// The report's text, without the final line feed added when it is written.
std::string build_report(const std::string& role, const panic::PanicInfo& info, std::uint32_t pid,
                         const std::string& at, const std::string& backtrace);

// The hook body: writes one report; every failure is swallowed.
void write_crash_report(const std::string& role, const panic::PanicInfo& info);

}  // namespace pyrrox::crash_report
