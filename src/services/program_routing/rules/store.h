// The program-routing store: the saved rules in `saved.json`, the folder every
// program-routing file lives in, and the two-level lock every read-modify-write
// of that folder takes: the store mutex inside the process, then the first
// byte of `.saved.lock` across processes (the GUI and the elevated runtime
// host both work here). The folder sits in the user's roaming folder, so its
// files are read as hostile input: size capped, strictly parsed, checked
// against their own policy hash, and reported (never repaired) when they fail.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "foundation/poisonable_mutex.h"
#include "platform/files.h"
#include "services/program_routing/rules/program_rules.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

using Path = platform::Path;

inline constexpr std::uint64_t kMaxStoreFileBytes = 1048576;
inline constexpr std::size_t kMaxSaveRecords = 64;
inline constexpr std::chrono::milliseconds kStoreLockRetry{10};
inline constexpr std::chrono::milliseconds kStoreLockTimeout{2000};

struct SavedSnapshot : json::RecordForms<SavedSnapshot> {
    std::uint32_t schema_version = 1;
    std::uint64_t revision = 0;
    ProgramRoutingSettings settings;
    std::string policy_hash;
    std::optional<std::string> saved_at;

    bool operator==(const SavedSnapshot&) const = default;
    static const json::RecordSchema<SavedSnapshot>& schema();
};

// The receipt of one save.
struct SaveRecord : json::RecordForms<SaveRecord> {
    std::string operation_id;
    std::string editor_session_id;
    std::uint64_t local_revision = 0;
    std::uint64_t saved_revision = 0;
    std::string payload_hash;
    std::string policy_hash;

    bool operator==(const SaveRecord&) const = default;
    static const json::RecordSchema<SaveRecord>& schema();
};

// The marker of the last reset a cache clear made.
struct CacheReset : json::RecordForms<CacheReset> {
    std::string operation_id;
    std::uint64_t revision = 0;

    bool operator==(const CacheReset&) const = default;
    static const json::RecordSchema<CacheReset>& schema();
};

// The whole of saved.json.
struct StoreFile : json::RecordForms<StoreFile> {
    SavedSnapshot snapshot;
    std::vector<SaveRecord> records;  // oldest first, at most 64
    std::optional<CacheReset> cache_clear_operation;

    bool operator==(const StoreFile&) const = default;
    static const json::RecordSchema<StoreFile>& schema();

    // The pretty text (two spaces per level), without the final line feed;
    // `cacheClearOperation` is left out when absent.
    std::string serialize() const;
};

// What a read gives when there is no saved.json: revision 0, the default
// (disabled, "direct", no rules) settings with their hash, no save time.
StoreFile default_program_routing_store();

// `program-routing` in the client's roaming folder; not created.
// "program_rules_config_directory_unavailable".
Result<Path> resolve_program_routing_dir();

// accepted-control.json, hot-publication.json and launch.json in `dir`.
std::array<Path, 3> join_program_routing_control_paths(const Path& dir);

// One attempt after another every 10 ms to lock byte 0 of `lock_path` until
// 2 s have passed: "program_rules_lock_failed" (cannot open or create),
// "program_rules_lock_timeout".
Result<platform::FileLock> lock_program_routing_store(const Path& lock_path, Clock& clock = system_clock(),
                                                      Sleeper& sleeper = real_sleeper());

// The process-wide store mutex, broken for good when a holder fails.
PoisonableMutex& program_routing_store_mutex();

// Both locks held: the lock file is released first, then the mutex.
class ProgramRoutingStoreLock {
public:
    const Path& dir() const { return dir_; }

private:
    friend Result<ProgramRoutingStoreLock> lock_program_routing_dir(const Path&, Clock&, Sleeper&);
    ProgramRoutingStoreLock(Path dir, PoisonableMutex::Guard mutex, platform::FileLock file)
        : dir_(std::move(dir)), mutex_(std::move(mutex)), file_(std::move(file)) {}

    Path dir_;
    PoisonableMutex::Guard mutex_;
    platform::FileLock file_;
};

// The lock protocol on a resolved folder: the store mutex
// ("program_rules_lock_poisoned"), the folder with its parents
// ("program_rules_write_failed"), then `.saved.lock`.
Result<ProgramRoutingStoreLock> lock_program_routing_dir(const Path& dir, Clock& clock = system_clock(),
                                                         Sleeper& sleeper = real_sleeper());

// The verified store of `dir`, or the default store when saved.json does not
// exist. Takes no lock. "program_rules_read_failed",
// "program_rules_file_too_large" (over 1 MiB), "program_rules_store_corrupt"
// (unreadable, settings not in normalised form, policy hash not matching),
// "program_rules_schema_unsupported", or the validation's own code.
Result<StoreFile> read_program_routing_store(const Path& dir);

// Writes saved.json (the pretty text and one line feed) through the atomic
// writer. Takes no lock. A store whose text would exceed the read limit is
// refused with "program_rules_file_too_large" and nothing is written;
// otherwise a failure is the atomic writer's (callers report
// "program_rules_write_failed").
Result<void> write_program_routing_store(const Path& saved_path, const StoreFile& store);

}  // namespace pyrrox::program_routing
