// What the live capture knows of the connection the runtime host applied: the
// runtime context read from the runtime state files, and where the kernel
// configuration of a running "tun" connection lies, which program routing asks
// before it trusts the kernel's control API. Everything here only reads,
// without the runtime state lock: each file is replaced whole by its writer,
// and a pair from two moments is refused by its revisions. The files sit in
// the user's roaming folder and elevated processes read them, so each read is
// capped, refuses links and anything but a regular file, and every failure is
// one of the limitation codes below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "runtime_state/enumerations.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_live_capture {

// A runtime state file or the kernel configuration cannot be opened or read,
// is not a regular file, exceeds its cap, or a state file is not a valid record.
inline constexpr ErrorCode kContextReadLimited{"kernel_live_context_read_limited"};
// The intent or the snapshot is of another schema than 2.
inline constexpr ErrorCode kRuntimeSchemaLimited{"kernel_live_runtime_schema_limited"};
// The snapshot has not applied the current intent revision.
inline constexpr ErrorCode kContextChanged{"kernel_live_context_changed"};
// The intent names no active node.
inline constexpr ErrorCode kNodeContextLimited{"kernel_live_node_context_limited"};

inline constexpr std::uint64_t kRuntimeStateFileCap = 1048576;

// The runtime context of the running connection.
struct LiveRuntimeContext {
    std::string active_node_id;  // as stored, not trimmed
    std::optional<std::string> started_at;
    std::optional<std::string> connection_started_at;
    runtime_state::ProxyType proxy_type = runtime_state::ProxyType::Tun;
    runtime_state::ProxyMode proxy_mode = runtime_state::ProxyMode::Global;
    std::uint64_t intent_revision = 0;
    std::optional<runtime_state::ProxyType> actual_proxy_type;

    bool operator==(const LiveRuntimeContext&) const = default;

    // The connection type in force: the snapshot's, else the intent's.
    runtime_state::ProxyType type_in_force() const { return actual_proxy_type.value_or(proxy_type); }
};

// The file's bytes, at most `limit` of them; kContextReadLimited for a file
// that cannot be opened or read, a link, a folder or device, or a larger one.
Result<std::string> read_kernel_context_file_capped(const platform::Path& path, std::uint64_t limit);

// The context of `data_folder`'s runtime-intent.json and runtime-snapshot.json
// (each capped at 1 MiB); nothing when no connection is meant to run (running
// not wanted, or no active session); otherwise one of the four codes above.
Result<std::optional<LiveRuntimeContext>> read_runtime_context(const platform::Path& data_folder);

// The kernel data folder (`sing-box` in the client's roaming folder), never created.
Result<platform::Path> live_data_folder();

// sing-box-config.json of the data folder when the runtime context is settled
// at `intent_revision` with "tun" in force; nothing otherwise and on every
// failure. Whether the file exists is not asked.
std::optional<platform::Path> tun_kernel_config_path(std::uint64_t intent_revision);

}  // namespace pyrrox::kernel_live_capture
