#include "services/recording/manual_diagnostics/report_files.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "vocabulary/utf16.h"

namespace pyrrox::manual_diagnostics {
namespace {

constexpr std::string_view kManualPrefix = "pyrrox-manual-diagnostics-";

struct Candidate {
    platform::Path path;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;  // absent: comes last
};

}  // namespace

bool is_report_name(std::string_view name) {
    const bool prefixed = name.starts_with(kManualPrefix) || name.starts_with("pyrrox-diagnostics-");
    return prefixed && (name.ends_with(".txt") || name.ends_with(".json") || name.ends_with(".jsonl"));
}

void prune_diagnostic_reports(const platform::Path& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    std::vector<Candidate> candidates;
    for (const auto& entry : *entries) {
        if (!entry.metadata || !entry.metadata->is_regular || entry.metadata->is_symlink) continue;
        const std::u8string name = entry.path.filename().u8string();
        const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
        if (!utf16::is_valid_utf8(text) || !is_report_name(text)) continue;
        std::optional<std::uint64_t> modified;
        if (entry.metadata->last_write_time != 0) modified = entry.metadata->last_write_time;
        candidates.push_back({entry.path, entry.metadata->size, modified});
    }
    // Newest first; of equal times the later listed first; no time last.
    std::reverse(candidates.begin(), candidates.end());
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
        return a.modified.value_or(0) > b.modified.value_or(0);
    });
    std::size_t kept = 0;
    std::uint64_t kept_bytes = 0;
    for (const auto& candidate : candidates) {
        if (kept < kMaxKeptReports && candidate.size <= kMaxKeptReportBytes - kept_bytes) {
            ++kept;
            kept_bytes += candidate.size;
            continue;
        }
        (void)platform::remove_entry_itself(candidate.path);
    }
}

std::optional<platform::Path> named_report_folder(const KnownFolderResolver& folders) {
    auto base = folders(platform::KnownFolder::Downloads);
    if (!base) base = folders(platform::KnownFolder::Documents);
    if (!base) return std::nullopt;
    return *base / std::string(kReportFolderName);
}

Result<platform::Path> report_folder(const KnownFolderResolver& folders) {
    auto folder = named_report_folder(folders);
    if (!folder) return fail(kReportFolderUnavailable, std::string(kReportDirectoryUnavailable));
    if (auto created = platform::create_directories(*folder); !created) return created.failure();
    return std::move(*folder);
}

Result<platform::Path> manual_diagnostic_report_directory(const KnownFolderResolver& folders) {
    auto folder = report_folder(folders);
    if (folder) prune_diagnostic_reports(*folder);
    return folder;
}

Result<platform::Path> manual_diagnostics_in_progress_path(std::string_view report_id,
                                                           const KnownFolderResolver& folders) {
    auto folder = manual_diagnostic_report_directory(folders);
    if (!folder) return folder.failure();
    return *folder / in_progress_event_log_name(report_id);
}

std::string in_progress_report_name(std::string_view report_id) {
    return std::string(kManualPrefix) + std::string(report_id) + "-in-progress.txt";
}

std::string in_progress_event_log_name(std::string_view report_id) {
    return std::string(kManualPrefix) + std::string(report_id) + "-in-progress.jsonl";
}

}  // namespace pyrrox::manual_diagnostics
