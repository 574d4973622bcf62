// The marker runtime-host.json: which process holds the runtime host's
// ownership, so a reader can prove it is this installation's live host (the
// very process recorded, still running, running the reader's executable).
// The owner mutex says whether some host of the user lives; the marker says who.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_presence {

inline constexpr std::uint32_t kMarkerSchemaVersion = 1;
inline constexpr std::string_view kMarkerMode = "--runtime-host";
// The marker is a few hundred bytes; anything far larger is not one.
inline constexpr std::uint64_t kMarkerMaxBytes = 64 * 1024;

struct RuntimeHostMarker {
    std::uint32_t schema_version = kMarkerSchemaVersion;
    std::uint32_t pid = 0;
    std::string mode{kMarkerMode};
    std::string executable_path;             // the host's image path as the system reports it
    std::uint64_t process_creation_time = 0;  // file-time count
    std::string updated_at;                   // RFC 3339 UTC
    static const json::RecordSchema<RuntimeHostMarker>& schema();
    bool operator==(const RuntimeHostMarker&) const = default;
};

// The file's text: two-space pretty JSON, keys in the table's order, then a line feed.
std::string runtime_host_marker_text(const RuntimeHostMarker& marker);
// Writes the marker through the atomic writer; an elevated process (the
// host) then writes its proof (below).
Result<void> write_runtime_host_marker(const platform::Path& path, const RuntimeHostMarker& marker);

struct RuntimeHostMarkerState {
    enum class Kind { Missing, DeadOrMismatched, Unverifiable, Live };
    Kind kind = Kind::Missing;
    std::string reason;                       // dead or mismatched, unverifiable
    std::optional<RuntimeHostMarker> marker;  // live
    // Unverifiable because of the file itself: one its reader refuses (a
    // link, a pipe, a second name), larger than the cap, or no marker.
    bool damaged = false;
    // "missing", "dead-or-identity-mismatch(<reason>)", "unverifiable(<reason>)", "live(pid=<pid>)".
    std::string to_string() const;
};

struct MarkerProcessCheck {
    enum class Kind { NotRunning, Unavailable, Alive };
    Kind kind = Kind::NotRunning;
    std::string failure;              // unavailable
    std::string image_path;           // alive: the full Win32 image path
    std::uint64_t creation_time = 0;  // alive: file-time count
};

inline constexpr std::string_view kMarkerFileName = "runtime-host.json";

// %APPDATA%\pyrrox-desktop\sing-box\runtime-host.json: beside the kernel
// configuration, in the runtime data folder (created when missing).
Result<platform::Path> runtime_host_marker_path();

// The copy an elevated host writes of its marker in the private folder
// (%ProgramData%\pyrrox-desktop\kernel, only SYSTEM and Administrators can
// change or read it): any program of the user can write the roaming marker
// and name any process in it, so an elevated launcher believes the copy
// when the two differ and the copy names a live host.
Result<platform::Path> proven_runtime_host_marker_path();

// What a damaged marker is set aside as: "runtime-host.json.damaged", then "-2" and on.
inline constexpr std::string_view kDamagedMarkerSuffix = ".damaged";
// Moves a damaged marker beside itself (a link moved itself, never followed);
// only while no host owns the runtime, since a host writes its marker whole
// once it holds the owner mutex. Gives the new path.
Result<platform::Path> set_damaged_runtime_host_marker_aside(const platform::Path& marker_path);

// Reads and classifies the marker; never fails (every problem is a state).
RuntimeHostMarkerState read_runtime_host_marker(const platform::Path& marker_path, std::string_view own_executable_path);
// The same for a host of any copy of the program: the marker need only name
// the alive process it records (its image and creation time).
RuntimeHostMarkerState read_any_runtime_host_marker(const platform::Path& marker_path);

// Whether the process runs, and if so its image path and creation time. The
// exit code is read before and after, so a process that ends meanwhile is not
// running rather than alive.
MarkerProcessCheck check_runtime_host_marker_process(std::uint32_t pid);

// Whether the marker names exactly this alive process, of the reader's executable.
bool marker_matches_process(const RuntimeHostMarker& marker, const MarkerProcessCheck& process,
                            std::string_view own_executable_path);
// Whether the marker names exactly this alive process, whatever its executable.
bool marker_names_process(const RuntimeHostMarker& marker, const MarkerProcessCheck& process);

// The form in which two executable paths are compared: without leading
// "\\?\", "/" as "\", ASCII letters in lower case.
std::string normalize_path_for_compare(std::string_view path);

// The path of the current executable as the system reports it for the process.
Result<std::string> current_executable_image_path();

// The pid of the user's live runtime host: none when the owner mutex is free
// (the marker is then not read) or the marker is not live.
Result<std::optional<std::uint32_t>> probe_runtime_host_marker();
// The same when the host runs from another copy of the program (another
// build or installation folder): the owner mutex is the user's, so such a host
// holds it as well, and whoever waits for the user's host to end must see it.
Result<std::optional<std::uint32_t>> probe_any_runtime_host_marker();

}  // namespace pyrrox::runtime_host_presence
