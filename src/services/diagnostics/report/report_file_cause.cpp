#include "services/diagnostics/report/report_file_cause.h"

#include <string>

#include "services/recording/manual_diagnostics/report_files.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_report {

std::string_view report_file_cause(const Error& failure) {
    // A link or another kind of file at the name is refused as access denied:
    // it is asked first, so it reads as a taken name, not a refused folder.
    if (platform::is_already_exists(failure) || platform::is_refused_file(failure)) return kCauseTaken;
    if (failure.code.common() == Errc::no_space) return kCauseFull;
    if (failure.code.common() == Errc::access_denied) return kCauseReadOnly;
    if (failure.code == manual_diagnostics::kReportFolderUnavailable) return kCauseFolderUnavailable;
    if (failure.code == kReportWithheld) return kCauseWithheld;
    return kCauseOther;
}

json::Value unwritten_file_details(const Error& failure, const std::optional<platform::Path>& folder) {
    json::Value details = {{"error", failure.message}, {"cause", std::string(report_file_cause(failure))}};
    if (folder) details["folder"] = utf8::decode_lossy(folder->string());
    return details;
}

std::optional<platform::Path> refused_folder(const std::function<std::optional<platform::Path>()>& named_directory) {
    return named_directory ? named_directory() : std::nullopt;
}

}  // namespace pyrrox::diagnostic_report
