// Why a report file could not be written, in the few words the page turns
// into a sentence of the person's language: the name it needs is taken (a
// file, a link, a pipe or a second name of another file stands there), the
// folder or its file system refuses writing, the disk is full, the report
// folder could not be had at all, the report was held back by its own
// self-check, or another reason (the system's text says).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_report {

inline constexpr std::string_view kCauseTaken = "taken";
inline constexpr std::string_view kCauseReadOnly = "read-only";
inline constexpr std::string_view kCauseFull = "full";
inline constexpr std::string_view kCauseFolderUnavailable = "folder-unavailable";
inline constexpr std::string_view kCauseWithheld = "withheld";
inline constexpr std::string_view kCauseOther = "other";

// The runner's failure when its self-check found sensitive-looking material:
// the report is held back, never written.
inline constexpr ErrorCode kReportWithheld("diagnostic_report_withheld");

// One of the six words above, by the failure's code (the system's and a
// simulated Windows facility's errors alike by their common code, the report
// folder's own by its reason), never by its text.
std::string_view report_file_cause(const Error& failure);

// The details of a check that records an unwritten report file: `error` the
// system's text, `cause` its word above, `folder` the report folder when it
// was had, or the one its making refused. The run's answer for a report
// without a file is made of them.
json::Value unwritten_file_details(const Error& failure, const std::optional<platform::Path>& folder);

// The folder a writer's failed folder lookup refused, by the writer's
// `named_directory` (report_location.h's `named_report_directory`); none
// without one.
std::optional<platform::Path> refused_folder(const std::function<std::optional<platform::Path>()>& named_directory);

}  // namespace pyrrox::diagnostic_report
