// The runner's two report files: their names, the JSON-lines form of a
// finished report and the plain write both go through.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "services/diagnostics/model/report.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_runner {

// "pyrrox-diagnostics-<id>.txt" and "pyrrox-diagnostics-<id>.jsonl".
std::string report_text_file_name(std::string_view report_id);
std::string report_lines_file_name(std::string_view report_id);

// Two compact lines, each ended by a line feed, written from JSON values so
// every object lists its keys in byte order: the context line (`appVersion`,
// `generatedAt`, `platform`, `redaction`, `reportId`, `schemaVersion` 2, `type`
// "context") and the report line (`report`, `schemaVersion` 2, `type`
// "report"). A failure is the JSON conversion's text.
Result<std::string> report_lines(const diagnostic_model::DiagnosticReport& report);

// Writes `bytes` as the new file `path` (`write_new_file`): a name that is
// taken already, by a file, a link, a pipe or a second name, is refused, and
// a write that fails leaves no file; a failure is the system's text.
Result<void> write_report_file(const platform::Path& path, std::string_view bytes);
// Removes a report file this process wrote; a failure is left unsaid.
void remove_report_file(const platform::Path& path);

}  // namespace pyrrox::diagnostic_runner
