// The live connections of the running kernel per program, for the program-
// routing page (`get_program_connections`). The list is only given when the
// kernel answering on the control API is provably the one that loaded the
// current program rules and nothing changed while it was read; otherwise the
// command still succeeds, with an empty list and the reason. The control
// API's document is outside input: every entry is read member by member,
// cut to its bounds and skipped when unusable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/program_routing/rules/journal.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kMaxListedConnections = 200;
inline constexpr std::size_t kMaxListedChains = 16;
inline constexpr std::uint64_t kConnectionsBodyLimit = 4194304;
inline constexpr std::chrono::milliseconds kConnectionsTimeout{900};

struct ProgramConnection {
    std::string id;
    std::optional<std::string> process_path;
    std::string network;
    std::string inbound;
    std::string destination;
    std::string destination_port;
    std::string rule;
    std::vector<std::string> chains;
    std::string started_at;

    bool operator==(const ProgramConnection&) const = default;
};

struct ProgramConnectionsSnapshot {
    std::string sampled_at;
    std::optional<std::string> session_key;
    std::vector<ProgramConnection> connections;
    std::optional<std::string> limited_reason;

    // {"sampledAt","sessionKey","connections","limitedReason"}, each connection
    // {"id","processPath","network","inbound","destination","destinationPort",
    // "rule","chains","startedAt"}; absent values as null.
    std::string serialize() const;
};

// The `connections` list of the control API's document: the document must be
// an object with exactly one member `connections` holding an array; other
// members are skipped.
Result<std::vector<pyrrox::json::Value>> read_raw_connections(std::string_view body);

// One raw entry as the page shows it; nothing when its id text is empty.
std::optional<ProgramConnection> convert_program_connection(const pyrrox::json::Value& entry);

// The usable entries converted, newest first by their start (a start that is
// not a time sorts last, in document order), at most 200.
std::vector<ProgramConnection> list_program_connections(const std::vector<pyrrox::json::Value>& raw);

// What the read asks of the machine; tests replace single entries.
struct ProgramConnectionsOps {
    Clock* clock = &system_clock();
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    std::function<void()> refresh_api_identity;
    // The publication journal; a failure or none leaves it out.
    std::function<Result<std::optional<pyrrox::program_routing::Journal>>()> load_journal;
    std::function<Result<bool>(const runtime_state::ProgramPolicyReceipt&)> verify_process_identity;
    std::function<bool(std::uint32_t pid, std::uint16_t port)> confirm_control_api_owner;
    // "Bearer <secret>" of the kernel configuration; a failure sends nothing.
    std::function<Result<std::string>()> read_authorization;
    std::uint16_t api_port = 22110;
    // The whole request's time, the kernel's answer included.
    std::chrono::milliseconds timeout = kConnectionsTimeout;
};
ProgramConnectionsOps system_program_connections_ops();

// The read after the start-up gate: the snapshot, or the state store's error.
Result<ProgramConnectionsSnapshot> read_program_connections(const ProgramConnectionsOps& ops);

// The command: one blocking job, the start-up gate first; the snapshot's JSON
// text or "local_startup_not_ready", the state store's error, or
// "program_rules_background_failed".
Result<std::string> get_program_connections(AppHandle& app);

}  // namespace pyrrox::commands::program_routing
