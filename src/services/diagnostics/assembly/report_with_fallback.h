// The report a one-click run hands to the front end: the in-process build on
// a copy of the runner input, or, when that build fails or throws, a fallback
// report of one limited section made from the document as it was handed in,
// written as "pyrrox-diagnostics-<stamp>.txt" into the report folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/diagnostics/assembly/in_process_build.h"
#include "services/diagnostics/model/report.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_assembly {

inline constexpr std::string_view kFallbackRedactionPolicy =
    "default fallback: no raw node URLs, tokens or node arrays are rendered";

// The application's resource folder as the desktop shell names it; none when it cannot.
using ResourceFolderLookup = std::function<std::optional<platform::Path>()>;

// The resource folder lookup of this process: the kernel's resource folder
// beside the running executable.
ResourceFolderLookup standard_resource_folder_lookup();

// What the assembly works with; tests pass doubles.
struct AssemblyServices {
    const Clock& clock;
    Sleeper& sleeper;  // the report stamp's wait into the next second
    ReportRunner runner;
    std::function<Result<platform::Path>()> report_directory;
    std::function<Result<void>(const platform::Path&, std::string_view)> write_file;
    // The folder a failed `report_directory` refused, as the run's answer names it; none when empty.
    std::function<std::optional<platform::Path>()> named_directory = nullptr;
};

AssemblyServices standard_assembly_services(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Never fails. A build that fails with E (redacted as the member "reason")
// or throws (the panic hook sees it; E is "in-process report build panicked",
// with ` with message "<text>"` when it carries one) gives the fallback: its
// `reason` "failed to build diagnostic report in-process: " E; a report
// folder that cannot be had, or a write that fails, adds the check
// "fallback-report-write" (fail, {"error": text}) and leaves `reportPath`
// empty, the statuses staying "limited".
diagnostic_model::DiagnosticReport build_diagnostic_report_with_fallback(const ResourceFolderLookup& resource_folder,
                                                                         json::Value document,
                                                                         const AssemblyServices& services);
diagnostic_model::DiagnosticReport build_diagnostic_report_with_fallback(const ResourceFolderLookup& resource_folder,
                                                                         json::Value document);

// The fallback's `reason` when `report` is a fallback report (the full report
// was not built or not written); none for any other report.
std::optional<std::string> fallback_report_reason(const diagnostic_model::DiagnosticReport& report);

}  // namespace pyrrox::diagnostic_assembly
