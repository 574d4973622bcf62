/*
 * Writes a small JSON marker describing the running host and later judges whether the process it
 * names is still that host. Reading works in stages: the file is parsed, its schema, mode and, on
 * request, executable path are compared, and only then is the recorded pid opened and its image
 * path and creation time matched. The probes ask the owner mutex first and read the marker only
 * when that mutex is not available.
 */
#include "services/state/runtime_host_presence/host_marker.h"

#include <fmt/format.h>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/private_folder.h"
#include "foundation/record_file.h"
#include "platform/process.h"
#include "platform/process_calls.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "vocabulary/utf16.h"

namespace pyrrox::runtime_host_presence {

namespace winproc = platform::winproc;

const json::RecordSchema<RuntimeHostMarker>& RuntimeHostMarker::schema() {
    using S = RuntimeHostMarker;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    // Allocated once and never deleted, so the schema stays usable while other static objects are
    // destroyed at exit.
    static const auto& s = *new json::RecordSchema<S>(
        "RuntimeHostMarker",
        {
            field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
            field<&S::pid, kind::U32>("pid", Absence::Required),
            field<&S::mode, kind::Text>("mode", Absence::Required),
            field<&S::executable_path, kind::Text>("executablePath", Absence::Required),
            field<&S::process_creation_time, kind::U64>("processCreationTime", Absence::Required),
            field<&S::updated_at, kind::Text>("updatedAt", Absence::Required),
        });
    return s;
}

std::string runtime_host_marker_text(const RuntimeHostMarker& marker) {
    json::Writer writer(json::Layout::File);
    json::write_record(writer, marker);
    return writer.take() + "\n";
}

// The marker goes to the given path first, and an elevated process then writes the same text into
// the private folder. When elevation cannot be determined, the process counts as not elevated and
// the call succeeds. A failure in the second part is returned although the first file is already
// in place.
Result<void> write_runtime_host_marker(const platform::Path& path, const RuntimeHostMarker& marker) {
    const std::string text = runtime_host_marker_text(marker);
    if (auto written = write_file_atomically(path, text); !written) return written;
    auto elevated = is_running_as_admin();
    if (!elevated || !*elevated) return success();
    auto folder = private_folder::prepare_private_folder();
    if (!folder) return fail("write the runtime host marker's proof failed: " + folder.error());
    return write_file_atomically(*folder / std::string(kMarkerFileName), text);
}

Result<platform::Path> proven_runtime_host_marker_path() {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    return *folder / std::string(kMarkerFileName);
}

std::string RuntimeHostMarkerState::to_string() const {
    switch (kind) {
        case Kind::Missing: return "missing";
        case Kind::DeadOrMismatched: return fmt::format("dead-or-identity-mismatch({})", reason);
        case Kind::Unverifiable: return fmt::format("unverifiable({})", reason);
        case Kind::Live: return fmt::format("live(pid={})", marker ? marker->pid : 0);
    }
    return {};
}

Result<platform::Path> runtime_host_marker_path() {
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    // A bare file name has no parent, and the marker path would then be relative to the current
    // directory.
    if (!config->has_parent_path()) return fail("sing-box config parent directory unavailable");
    return config->parent_path() / std::string(kMarkerFileName);
}

std::string normalize_path_for_compare(std::string_view path) {
    std::string text = utf16::to_utf8(utf16::from_utf8(path));
    constexpr std::string_view kVerbatim = "\\\\?\\";
    while (text.starts_with(kVerbatim)) text.erase(0, kVerbatim.size());
    for (char& c : text) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Separates a process that is gone from one that cannot be examined. An empty result means gone,
// while Unavailable carries the failing step and its error, so a caller does not mistake a denied
// query for a dead host.
MarkerProcessCheck check_runtime_host_marker_process(std::uint32_t pid) {
    auto unavailable = [pid](std::string_view what, const std::string& error) {
        return MarkerProcessCheck{MarkerProcessCheck::Kind::Unavailable,
                                  fmt::format("{} for runtime host marker pid={}: {}", what, pid, error), {}, 0};
    };
    constexpr int kInvalidParameter = 87;
    // The handle closes with `process` on every path.
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, pid);
    if (!process) {
        // Windows gives this error when no process has the pid, which is a definite answer and not
        // a failed check.
        if (process.failure().os_code == kInvalidParameter) return {};
        return unavailable("OpenProcess failed", process.error());
    }
    auto code = winproc::get_exit_code_process(*process);
    if (!code) return unavailable("GetExitCodeProcess failed", code.error());
    // An ended process can still be opened while some handle to it exists, so a successful open
    // does not show that it is running.
    if (*code != winproc::kStillActive) return {};
    auto image = winproc::query_full_process_image_name(*process);
    if (!image) return unavailable("QueryFullProcessImageNameW failed", image.error());
    auto times = winproc::get_process_times(*process);
    if (!times) return unavailable("GetProcessTimes failed", times.error());
    // The process may have ended while its image path and times were being queried, so it counts
    // as alive only if it is still active after them.
    auto again = winproc::get_exit_code_process(*process);
    if (!again) return unavailable("GetExitCodeProcess confirmation failed", again.error());
    if (*again != winproc::kStillActive) return {};
    return MarkerProcessCheck{MarkerProcessCheck::Kind::Alive, {}, utf16::to_utf8(utf16::from_utf8(*image)),
                              times->creation_time};
}

// Adds one demand to marker_names_process: the recorded executable must also be the caller's own,
// so a live host started from another copy does not match.
bool marker_matches_process(const RuntimeHostMarker& marker, const MarkerProcessCheck& process,
                            std::string_view own_executable_path) {
    return marker_names_process(marker, process) &&
           normalize_path_for_compare(marker.executable_path) == normalize_path_for_compare(own_executable_path);
}

// The creation time tells the recorded process from a later one that was given the same pid, even
// when both run the same image. The pid itself is not compared, so the process passed in must be
// the result of checking this marker's pid.
bool marker_names_process(const RuntimeHostMarker& marker, const MarkerProcessCheck& process) {
    if (process.kind != MarkerProcessCheck::Kind::Alive) return false;
    return marker.schema_version == kMarkerSchemaVersion && marker.mode == kMarkerMode &&
           marker.process_creation_time == process.creation_time &&
           normalize_path_for_compare(marker.executable_path) == normalize_path_for_compare(process.image_path);
}

namespace {

// Without `own_executable_path` a live host of any copy of the program counts.
RuntimeHostMarkerState read_marker(const platform::Path& marker_path,
                                   std::optional<std::string_view> own_executable_path) {
    using Kind = RuntimeHostMarkerState::Kind;
    // Any program of the user can write this file: it is read capped and strictly.
    auto bytes = record_file::read_file_capped(marker_path, kMarkerMaxBytes);
    if (!bytes) {
        // A refused or oversized file counts as damaged, as does one that fails to parse below.
        // Any other read failure leaves the flag false, since it says nothing about the content.
        const bool damaged =
            platform::is_refused_file(bytes.failure()) || bytes.failure().code.common() == Errc::too_large;
        return {Kind::Unverifiable, fmt::format("read failed: {}", bytes.error()), std::nullopt, damaged};
    }
    // A successful read without content means there is no file, which is an ordinary state and not
    // an error.
    if (!*bytes) return {Kind::Missing, {}, std::nullopt};
    auto marker = json::deserialize_record<RuntimeHostMarker>(**bytes);
    if (!marker) {
        return {Kind::Unverifiable, fmt::format("JSON parse failed: {}", marker.failure().text()), std::nullopt, true};
    }
    if (marker->schema_version != kMarkerSchemaVersion || marker->mode != kMarkerMode) {
        return {Kind::DeadOrMismatched, "marker schema or mode mismatch", std::nullopt};
    }
    // Compared before the process lookup, so a marker from another copy ends here without its pid
    // being opened.
    if (own_executable_path &&
        normalize_path_for_compare(marker->executable_path) != normalize_path_for_compare(*own_executable_path)) {
        return {Kind::DeadOrMismatched, "marker executable does not match the current executable", std::nullopt};
    }
    auto process = check_runtime_host_marker_process(marker->pid);
    if (process.kind == MarkerProcessCheck::Kind::NotRunning) {
        return {Kind::DeadOrMismatched, "recorded process is not running", std::nullopt};
    }
    if (process.kind == MarkerProcessCheck::Kind::Unavailable) {
        return {Kind::Unverifiable, fmt::format("process identity unavailable: {}", process.failure), std::nullopt};
    }
    if (!marker_names_process(*marker, process)) {
        return {Kind::DeadOrMismatched, "process executable or creation time mismatch", std::nullopt};
    }
    // Only a live state carries the marker; the others leave it empty, so check the kind before
    // using it.
    return {Kind::Live, {}, std::move(marker).value()};
}

}  // namespace

Result<platform::Path> set_damaged_runtime_host_marker_aside(const platform::Path& marker_path) {
    return record_file::set_file_aside(marker_path, kDamagedMarkerSuffix, "runtime host marker");
}

RuntimeHostMarkerState read_runtime_host_marker(const platform::Path& marker_path, std::string_view own_executable_path) {
    return read_marker(marker_path, own_executable_path);
}

RuntimeHostMarkerState read_any_runtime_host_marker(const platform::Path& marker_path) {
    return read_marker(marker_path, std::nullopt);
}

// Uses the same image name query as the marker's process check, so both paths come from one source
// before they are normalized.
Result<std::string> current_executable_image_path() {
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, platform::current_process_id());
    if (!process) return process.failure();
    return winproc::query_full_process_image_name(*process);
}

namespace {

// Gives the pid of a live host, or an empty value when the mutex is available or the marker is in
// any state but live. An unverifiable marker therefore also yields no pid, and its reason is not
// passed on. Failures come only from the lookups before the marker is read.
Result<std::optional<std::uint32_t>> probe_marker(bool any_copy) {
    std::optional<std::string> executable;
    if (!any_copy) {
        auto own = current_executable_image_path();
        if (!own) return own.failure();
        executable = std::move(own).value();
    }
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    auto owner = probe_runtime_host_owner_mutex(*sid);
    if (!owner) return owner.failure();
    // Nobody owns the mutex, so a marker left behind by an ended host need not be read.
    if (*owner == RuntimeHostOwnerState::Available) return std::optional<std::uint32_t>{};
    auto path = runtime_host_marker_path();
    if (!path) return path.failure();
    // An empty executable means any copy is accepted. The view points into that local string,
    // which outlives the call.
    auto state = executable ? read_marker(*path, std::string_view(*executable)) : read_marker(*path, std::nullopt);
    if (state.kind != RuntimeHostMarkerState::Kind::Live) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>{state.marker->pid};
}

}  // namespace

Result<std::optional<std::uint32_t>> probe_runtime_host_marker() { return probe_marker(false); }

Result<std::optional<std::uint32_t>> probe_any_runtime_host_marker() { return probe_marker(true); }

}  // namespace pyrrox::runtime_host_presence
