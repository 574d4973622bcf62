/*
 * Gathers kernel log lines launch by launch, moving each launch's lines into one list in report
 * order, and reads the report as a whole with marker splitting if that list stays empty.
 */
#include "services/diagnostics/verdicts/probe_window_captured_lines.h"

#include <string>
#include <utility>

#include "services/diagnostics/log_evidence/launch_markers.h"
#include "services/diagnostics/log_evidence/log_sources.h"

namespace pyrrox::diagnostic_verdicts {

using diagnostic_log_evidence::KernelLogLine;

std::vector<KernelLogLine> collect_probe_window_captured_lines(const json::Value& logs,
                                                               const LocalZone& zone) {
    std::vector<KernelLogLine> lines;
    const json::Value launches = json::member_or_null(logs, "launches");
    if (launches.is_array()) {
        std::size_t position = 0;
        for (const json::Value& launch : launches) {
            ++position;
            const json::Value id_value = json::member_or_null(launch, "launchId");
            // The position counts every entry, named or not: a second launch without a text id
            // becomes "launch-2" and its label "launch-launch-2".
            const std::string id =
                id_value.is_string() ? id_value.get<std::string>() : "launch-" + std::to_string(position);
            auto launch_lines = diagnostic_log_evidence::collect_kernel_log_lines_by_kind(launch, id, "launch-" + id, zone);
            for (KernelLogLine& line : launch_lines) lines.push_back(std::move(line));
        }
    }
    // A missing or empty launches array gets past this line too, not just launches without lines.
    if (!lines.empty()) return lines;
    return diagnostic_log_evidence::split_lines_by_launch_marker(
               diagnostic_log_evidence::collect_kernel_log_lines_by_kind(logs, std::nullopt, "sing-box", zone))
        .lines;
}

}  // namespace pyrrox::diagnostic_verdicts
