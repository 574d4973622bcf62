// The settings store: settings.json of the signed-in user, read through a
// process-wide cache keyed by the file's identity, and changed by saves that a
// per-user named mutex serialises across processes and a revision check keeps
// from overwriting each other.
//
// A save whose read-back verification fails reports
// "settings_commit_verification_failed: ..." while the new file stays on disk;
// callers must treat the stored settings as unknown and load them again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/poisonable_mutex.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"
#include "platform/files.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::settings {

using Path = platform::Path;

inline constexpr std::uint32_t kTransactionMutexTimeoutMs = 120000;
// The largest settings file read, far above what the client writes (a few
// kilobytes, request rules included); a larger one is refused unread with the
// record reader's "more than the limit" text, as an unreadable file is.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 4ull << 20;

// What tells one version of the settings file from another: file id and volume
// serial, size, last-write time and change time, compared as a whole.
using SettingsFileIdentity = platform::HandleIdentity;

struct SettingsFileProbe {
    std::optional<SettingsFileIdentity> identity;
    Path current_path;
    Path legacy_path;
    std::string current_key;
    std::optional<Path> source_path;
    std::optional<std::string> source_key;
};

Result<Path> settings_file_path();         // creates the folder pyrrox-desktop
Result<Path> legacy_settings_file_path();  // creates nothing
Result<std::string> settings_path_key(const Path& path);
Result<SettingsFileIdentity> read_settings_file_identity(const Path& path);
Result<SettingsFileProbe> probe_settings_files(const Path& current, const Path& legacy);

std::optional<SettingsSnapshot> read_cached_settings(const SettingsFileProbe& probe);
Result<SettingsSnapshot> read_settings_snapshot(const SettingsFileProbe& probe);
// The caller holds settings_store_lock().
Result<SettingsSnapshot> load_settings_snapshot(const Path& current, const Path& legacy);

Result<SettingsSnapshot> load_app_settings();
Result<SettingsSnapshot> save_settings_snapshot(std::uint64_t expected_revision, SettingsPatch patch);

// A settings file that is there but cannot be read as settings: not UTF-8,
// not JSON, the wrong types, past a reader's cap. The failure's text is the
// reader's own. Unlike a file that cannot be opened now (a denied access),
// it will not read on a later try.
inline constexpr ErrorCode kSettingsFileDamaged("settings_file_damaged", Errc::invalid_data);
bool is_damaged_settings_failure(const Error& failure);

// A damaged settings.json is never deleted nor overwritten unread: a save, or
// this call, moves it beside itself under a name no other file has
// ("settings.json.damaged", else ".damaged-2" and on), under the transaction
// mutex and after reading it once more, and the defaults (revision 0) are
// written in its place: the screens show them and the next save builds on
// them. A damaged legacy file is left where it is. Gives the new path;
// nothing when the file reads (or is gone).
Result<std::optional<Path>> set_damaged_settings_aside();
// load_app_settings, with a damaged file set aside first: what the GUI's
// settings commands read.
Result<SettingsSnapshot> load_app_settings_keeping_damaged_aside();
// The last file this process set aside, once: for the page's notice.
std::optional<Path> take_damaged_settings_notice();

// Serialises uncached loads and saves inside the process; broken for good when
// a holder failed while holding it.
PoisonableMutex& settings_store_lock();

// The settings, or when they could not be loaded the defaults with the
// detected UI language: no request rules nor direct domains, "tun", "global",
// kill switch off, "stable", quality sampling on, limited multiplexing off.
AppSettings load_settings_or_defaults(const Result<SettingsSnapshot>& loaded);

inline constexpr std::string_view kSettingsLoadDeadlineExceeded = "settings snapshot load deadline exceeded";
inline constexpr std::string_view kSettingsStorePoisoned = "failed to lock settings store: mutex poisoned";

// What a load bounded by a deadline gives: the settings, or the defaults of
// load_settings_or_defaults (revision 0) together with the failure they
// stand in for, which stays visible to the caller.
struct SettingsSnapshotLoad {
    SettingsSnapshot snapshot;
    std::optional<std::string> load_failure;
};

// The settings within `budget`, never waiting for the store's lock: the cache
// when it holds the probed file's settings; else `lock` (the store's) is tried
// at once and then after the smaller of 5 ms and the time left, and the
// snapshot loaded under it. Busy until the deadline: "settings snapshot load
// deadline exceeded". Any other failure (the paths, the probe, the load, a
// broken lock: "failed to lock settings store: mutex poisoned") gives the
// defaults with that text, unless the text says "deadline exceeded".
Result<SettingsSnapshotLoad> load_settings_with_deadline(std::chrono::nanoseconds budget, const Clock& clock,
                                                         Sleeper& sleeper,
                                                         PoisonableMutex& lock = settings_store_lock());

// The transaction mutex's name and descriptor for the current user and path.
struct TransactionMutexName {
    std::string name;
    std::string security_descriptor;
};
Result<TransactionMutexName> settings_transaction_mutex_name();

}  // namespace pyrrox::settings
