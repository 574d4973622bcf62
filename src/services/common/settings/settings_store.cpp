#include "services/common/settings/settings_store.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "foundation/app_paths.h"
#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "foundation/ui_language.h"
#include "foundation/unicode_case.h"
#include "vocabulary/utf16.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/security.h"

namespace pyrrox::settings {
namespace {

constexpr int kAttempts = 3;
// A read that saw the file change underneath it; the readers try again.
constexpr ErrorCode kChangedDuringRead("settings_snapshot_changed_during_read", Errc::changed);
constexpr const char* kSystemSid = "S-1-5-18";

struct CacheEntry {
    std::optional<SettingsFileIdentity> identity;
    std::string current_key;
    std::optional<std::string> source_key;
    SettingsSnapshot snapshot;
};

std::shared_mutex g_cache_mutex;
std::optional<CacheEntry> g_cache;

// The last damaged file this process set aside, until the page is told.
std::mutex g_notice_mutex;
std::optional<Path> g_damaged_notice;

constexpr const char* kDamagedSuffix = ".damaged";

void store_in_cache(const SettingsFileProbe& probe, const SettingsSnapshot& snapshot) {
    std::unique_lock lock(g_cache_mutex);
    g_cache = CacheEntry{probe.identity, probe.current_key, probe.source_key, snapshot};
}

void empty_cache() {
    std::unique_lock lock(g_cache_mutex);
    g_cache.reset();
}

// settings.json as a record file: its own reader (the older bare form too) and
// text, its revision, and its size cap.
record_file::RecordFile<SettingsSnapshot> settings_record(const Path& path) {
    record_file::Options<SettingsSnapshot> options;
    options.max_bytes = kSettingsFileMaxBytes;
    options.parse = parse_settings_snapshot;
    options.text = [](const SettingsSnapshot& snapshot) { return snapshot.to_file_text(); };
    options.revision = &SettingsSnapshot::revision;
    options.conflict_text = "settings_revision_conflict";
    options.overflow_text = "settings_revision_overflow";
    return record_file::RecordFile<SettingsSnapshot>(path, std::move(options));
}

bool file_exists(const Path& path) { return platform::file_metadata(path).ok(); }

std::string path_text(const Path& path) { return utf16::to_utf8(utf16::from_utf8(path.string())); }

// "/" to "\" and full lowercasing: keys compare as the Windows paths would.
std::string key_text(const Path& path) {
    std::string text = path_text(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return to_lower_full(text);
}

Result<Path> canonical_parent_joined(const Path& path) {
    Path parent = path.parent_path();
    if (parent.empty()) return fail("settings path parent unavailable: " + path_text(path));
    if (!path.has_filename()) return fail("settings file name unavailable: " + path_text(path));
    auto canonical = platform::final_path(parent);
    if (!canonical) return canonical.failure();
    return *canonical / path.filename();
}

Result<SettingsFileIdentity> identity_of(const platform::File& file) {
    auto id = platform::handle_identity(file);
    if (!id) return fail("read settings file identity failed: " + id.error());
    return *id;
}

bool probes_match(const SettingsFileProbe& a, const SettingsFileProbe& b) {
    return a.current_key == b.current_key && a.source_key == b.source_key && a.identity == b.identity;
}

// Up to three probes and consistent reads; the cache is not consulted.
Result<SettingsSnapshot> read_settings_snapshot_for_commit(const Path& current, const Path& legacy,
                                                           SettingsFileProbe* probe_out = nullptr) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto probe = probe_settings_files(current, legacy);
        if (!probe) return probe.failure();
        auto snapshot = read_settings_snapshot(*probe);
        if (snapshot) {
            if (probe_out) *probe_out = *probe;
            return snapshot;
        }
        if (snapshot.code() != kChangedDuringRead) return snapshot;
    }
    return fail(Errc::changed, "settings snapshot changed repeatedly during read");
}

// The read-back of a commit: the file as written, read consistently.
Result<SettingsSnapshot> verify_written(const Path& path, const std::string& written, std::uint64_t revision,
                                        const AppSettings& settings) {
    auto detail = [](const std::string& d) {
        return fail("settings_commit_verification_failed", "settings_commit_verification_failed: " + d);
    };
    const auto record = settings_record(path);
    auto file = platform::open_for_reading(path);
    if (!file) return detail(file.error());
    auto before = platform::handle_identity(*file);
    if (!before) return detail(before.error());
    auto bytes = record_file::read_capped(*file, path, record.options().max_bytes);
    if (!bytes) return detail(bytes.error());
    auto after = platform::handle_identity(*file);
    if (!after) return detail(after.error());
    auto fresh = platform::open_for_reading(path);
    if (!fresh) return detail(fresh.error());
    auto by_path = platform::handle_identity(*fresh);
    if (!by_path) return detail(by_path.error());
    if (!(*before == *after) || !(*before == *by_path)) return detail("settings file changed during rollback verification");
    if (auto fault = utf16::utf8_error(*bytes)) return detail(*fault);
    auto parsed = record.parse(*bytes);
    if (!parsed) return detail(parsed.error());
    if (parsed->revision != revision) {
        return detail("settings revision changed immediately after write expected=" + std::to_string(revision) +
                      " actual=" + std::to_string(parsed->revision));
    }
    if (parsed->settings.to_value() != settings.to_value()) return detail("settings content changed immediately after write");
    if (*bytes != written) return detail("settings bytes changed immediately after write");
    return parsed;
}

// The current file moved beside itself under a name no other file has, and
// the defaults (revision 0) written in its place, so the legacy file stays
// unconsulted as it was while the current one existed; the cache emptied and
// the page's notice kept. The caller holds both locks.
Result<Path> set_aside_locked(const Path& current) {
    auto aside = record_file::set_file_aside(current, kDamagedSuffix, "damaged settings");
    if (!aside) return aside.failure();
    empty_cache();
    {
        std::lock_guard lock(g_notice_mutex);
        g_damaged_notice = *aside;
    }
    if (auto written = settings_record(current).replace(default_settings_snapshot()); !written) {
        return written.failure();
    }
    return aside;
}

// The stored snapshot for a change: a current file that cannot be read as
// settings is set aside first and the change starts from the defaults
// (revision 0). A damaged legacy file is never moved: its failure stands.
Result<SettingsSnapshot> stored_for_change(const Path& current, const Path& legacy, std::optional<Path>* aside) {
    auto stored = read_settings_snapshot_for_commit(current, legacy);
    if (stored || stored.code() != kSettingsFileDamaged || !file_exists(current)) return stored;
    auto moved = set_aside_locked(current);
    if (!moved) return moved.failure();
    if (aside) *aside = *moved;
    return read_settings_snapshot_for_commit(current, legacy);
}

// The part of a save that runs under both locks.
Result<SettingsSnapshot> commit(const Path& current, const Path& legacy, std::uint64_t expected, SettingsPatch patch) {
    auto stored = stored_for_change(current, legacy, nullptr);
    if (!stored) return stored;  // left the cache as it was
    auto failed = [](Error error) -> Result<SettingsSnapshot> {
        empty_cache();
        return error;
    };
    const auto record = settings_record(current);
    const auto& options = record.options();
    auto revision = record_file::next_revision(stored->revision, expected, options.conflict_text, options.overflow_text);
    if (!revision) {
        Error error = revision.failure();
        error.code = stored->revision != expected ? ErrorCode("settings_revision_conflict", Errc::changed)
                                                  : ErrorCode("settings_revision_overflow");
        return failed(error);
    }
    SettingsSnapshot next{*revision, apply_settings_patch(std::move(stored->settings), std::move(patch))};
    std::string text = record.text(next);
    if (auto written = record.replace(next); !written) return failed(written.failure());
    auto verified = verify_written(current, text, next.revision, next.settings);
    if (!verified) return failed(verified.failure());
    return verified;
}

}  // namespace

PoisonableMutex& settings_store_lock() {
    static PoisonableMutex lock;
    return lock;
}

Result<Path> settings_file_path() { return app_paths::settings_file(); }

Result<Path> legacy_settings_file_path() { return app_paths::legacy_settings_file(); }

Result<std::string> settings_path_key(const Path& path) {
    if (auto file = platform::open_for_reading(path); file) {
        auto final_path = platform::handle_final_path(*file);
        if (!final_path) return final_path.failure();
        return key_text(*final_path);
    }
    auto joined = canonical_parent_joined(path);
    if (!joined) return joined.failure();
    return key_text(*joined);
}

Result<SettingsFileIdentity> read_settings_file_identity(const Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    return identity_of(*file);
}

Result<SettingsFileProbe> probe_settings_files(const Path& current, const Path& legacy) {
    SettingsFileProbe probe;
    probe.current_path = current;
    probe.legacy_path = legacy;
    if (file_exists(current)) probe.source_path = current;
    else if (file_exists(legacy)) probe.source_path = legacy;
    if (probe.source_path) {
        auto key = settings_path_key(*probe.source_path);
        if (!key) return key.failure();
        probe.source_key = *key;
        auto identity = read_settings_file_identity(*probe.source_path);
        if (!identity) {
            // A link or no regular file in the file's place is refused unread:
            // damaged, so that a save sets it aside (the link itself, never followed).
            if (platform::is_refused_file(identity.failure())) return fail(kSettingsFileDamaged, identity.error());
            return identity.failure();
        }
        probe.identity = *identity;
    }
    auto current_key = settings_path_key(current);
    if (!current_key) return current_key.failure();
    probe.current_key = *current_key;
    return probe;
}

std::optional<SettingsSnapshot> read_cached_settings(const SettingsFileProbe& probe) {
    std::shared_lock lock(g_cache_mutex);
    if (!g_cache) return std::nullopt;
    if (g_cache->current_key != probe.current_key || g_cache->source_key != probe.source_key ||
        g_cache->identity != probe.identity) {
        return std::nullopt;
    }
    return g_cache->snapshot;
}

Result<SettingsSnapshot> read_settings_snapshot(const SettingsFileProbe& probe) {
    if (!probe.source_path) return default_settings_snapshot();
    auto file = platform::open_for_reading(*probe.source_path);
    if (!file) return file.failure();
    auto before = identity_of(*file);
    if (!before) return before.failure();
    if (!probe.identity || !(*before == *probe.identity)) return fail_code(kChangedDuringRead);
    const auto record = settings_record(*probe.source_path);
    auto bytes = record_file::read_capped(*file, *probe.source_path, record.options().max_bytes);
    std::optional<Error> read_error;
    if (!bytes) {
        read_error = bytes.failure();
        if (is_damaged_settings_failure(*read_error)) read_error->code = kSettingsFileDamaged;
    } else if (!utf16::is_valid_utf8(*bytes)) {
        read_error = fail(kSettingsFileDamaged, "stream did not contain valid UTF-8");
    }
    auto after = identity_of(*file);
    if (!after) return after.failure();
    auto again = probe_settings_files(probe.current_path, probe.legacy_path);
    if (!again) return again.failure();
    if (!(*before == *after) || !probes_match(probe, *again)) return fail_code(kChangedDuringRead);
    if (read_error) return *read_error;
    auto parsed = record.parse(*bytes);
    if (!parsed) return fail(kSettingsFileDamaged, parsed.error());
    return parsed;
}

Result<SettingsSnapshot> load_settings_snapshot(const Path& current, const Path& legacy) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto probe = probe_settings_files(current, legacy);
        if (!probe) return probe.failure();
        if (auto cached = read_cached_settings(*probe)) return *cached;
        auto snapshot = read_settings_snapshot(*probe);
        if (snapshot) {
            store_in_cache(*probe, *snapshot);
            return snapshot;
        }
        if (snapshot.code() != kChangedDuringRead) return snapshot;
    }
    return fail(Errc::changed, "settings snapshot changed repeatedly during cached load");
}

namespace {

// The probe of the current and the legacy file, and the cache's settings for
// it when it holds them (then no lock is needed).
struct SettingsLoadStart {
    SettingsFileProbe probe;
    std::optional<SettingsSnapshot> cached;
};

Result<SettingsLoadStart> start_settings_load() {
    auto current = settings_file_path();
    if (!current) return current.failure();
    auto legacy = legacy_settings_file_path();
    if (!legacy) return legacy.failure();
    auto probe = probe_settings_files(*current, *legacy);
    if (!probe) return probe.failure();
    auto cached = read_cached_settings(*probe);
    return SettingsLoadStart{std::move(probe).value(), std::move(cached)};
}

}  // namespace

Result<SettingsSnapshot> load_app_settings() {
    auto start = start_settings_load();
    if (!start) return start.failure();
    if (start->cached) return *start->cached;
    auto guard = settings_store_lock().lock();
    if (!guard) return fail("failed to lock settings store");
    return load_settings_snapshot(start->probe.current_path, start->probe.legacy_path);
}

AppSettings load_settings_or_defaults(const Result<SettingsSnapshot>& loaded) {
    if (loaded) return loaded->settings;
    // The record's own defaults are the ones meant here, save the language.
    AppSettings defaults;
    defaults.language = detect_ui_language();
    return defaults;
}

namespace {

constexpr std::chrono::milliseconds kSettingsLockRetry{5};

// The loaded snapshot, or the deadline failure, or the defaults standing in
// for any other failure.
Result<SettingsSnapshotLoad> settle_settings_load(Result<SettingsSnapshot> loaded) {
    if (loaded) return SettingsSnapshotLoad{std::move(loaded).value(), std::nullopt};
    if (loaded.error().find("deadline exceeded") != std::string::npos) return std::move(loaded).failure();
    SettingsSnapshotLoad fallback;
    fallback.snapshot.revision = 0;
    fallback.snapshot.settings = load_settings_or_defaults(loaded);
    fallback.load_failure = loaded.error();
    return fallback;
}

Result<SettingsSnapshot> load_settings_before(std::chrono::steady_clock::time_point deadline, const Clock& clock,
                                             Sleeper& sleeper, PoisonableMutex& lock) {
    auto start = start_settings_load();
    if (!start) return start.failure();
    if (start->cached) return *start->cached;
    for (;;) {
        if (clock.steady_now() >= deadline) return fail(std::string(kSettingsLoadDeadlineExceeded));
        PoisonableMutex::TryLockOutcome outcome{};
        if (auto guard = lock.try_lock(outcome)) {
            return load_settings_snapshot(start->probe.current_path, start->probe.legacy_path);
        }
        if (outcome == PoisonableMutex::TryLockOutcome::poisoned) return fail(std::string(kSettingsStorePoisoned));
        const auto left = time_left(clock, deadline);
        if (left == std::chrono::nanoseconds::zero()) return fail(std::string(kSettingsLoadDeadlineExceeded));
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kSettingsLockRetry));
    }
}

}  // namespace

Result<SettingsSnapshotLoad> load_settings_with_deadline(std::chrono::nanoseconds budget, const Clock& clock,
                                                         Sleeper& sleeper, PoisonableMutex& lock) {
    const auto now = clock.steady_now();
    // A budget past the clock's range ends at the clock's end, never before now.
    const auto deadline = budget > std::chrono::steady_clock::time_point::max() - now
                              ? std::chrono::steady_clock::time_point::max()
                              : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
    return settle_settings_load(load_settings_before(deadline, clock, sleeper, lock));
}

Result<TransactionMutexName> settings_transaction_mutex_name() {
    auto current = settings_file_path();
    if (!current) return current.failure();
    auto sid = platform::current_user_sid_string();
    if (!sid) return fail("OpenProcessToken failed for settings transaction mutex: " + sid.error());
    auto joined = canonical_parent_joined(*current);
    if (!joined) return joined.failure();
    std::u16string wide = utf16::from_utf8(key_text(*joined));
    std::string bytes;
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return TransactionMutexName{"Global\\Pyrrox.SettingsStore." + *sid + "." + sha256_hex(bytes),
                                "D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + ")"};
}

namespace {

// Runs `body` under the settings transaction mutex, then the store lock, and
// releases them in reverse order; `body`'s failure is its own.
template <class T, class Body>
Result<T> in_settings_transaction(Body&& body) {
    auto sid = platform::current_user_sid_string();
    if (!sid) return fail("OpenProcessToken failed for settings transaction mutex: " + sid.error());
    auto name = settings_transaction_mutex_name();
    if (!name) return name.failure();

    auto mutex = platform::create_mutex(name->name, name->security_descriptor);
    if (!mutex) return fail("CreateMutexW failed for settings transaction mutex: " + mutex.error());
    // A predictable name can be taken first by another account, which could then
    // hold every save of this user hostage: only our own or SYSTEM's object is used.
    const std::string& owner = mutex->info().owner_sid;
    if (mutex->already_existed() && owner != *sid && owner != kSystemSid) {
        return fail(Errc::access_denied, "settings transaction mutex " + name->name +
                                             " belongs to another account (owner " + owner + "); refusing to use it");
    }
    auto waited = mutex->wait(kTransactionMutexTimeoutMs);
    if (!waited) {
        return fail("WaitForSingleObject failed for settings transaction mutex status=" + std::to_string(0xFFFFFFFFu));
    }
    if (*waited == platform::WaitOutcome::TimedOut) {
        return fail(Errc::timeout,
                    "settings transaction mutex timeout after " + std::to_string(kTransactionMutexTimeoutMs) + " ms");
    }

    Result<T> outcome = fail("failed to lock settings store");
    {
        auto guard = settings_store_lock().lock();
        if (guard) outcome = body();
    }
    (void)mutex->release();
    return outcome;
}

}  // namespace

Result<SettingsSnapshot> save_settings_snapshot(std::uint64_t expected_revision, SettingsPatch patch) {
    auto current = settings_file_path();
    if (!current) return current.failure();
    auto legacy = legacy_settings_file_path();
    if (!legacy) return legacy.failure();
    auto committed = in_settings_transaction<SettingsSnapshot>(
        [&] { return commit(*current, *legacy, expected_revision, std::move(patch)); });
    if (!committed) return committed;

    SettingsFileProbe probe;
    if (auto reread = read_settings_snapshot_for_commit(*current, *legacy, &probe); reread) {
        store_in_cache(probe, *reread);
    } else {
        empty_cache();
    }
    return committed;
}

bool is_damaged_settings_failure(const Error& failure) {
    const Errc common = failure.code.common();
    return failure.code == kSettingsFileDamaged || common == Errc::too_large || common == Errc::invalid_data;
}

Result<std::optional<Path>> set_damaged_settings_aside() {
    auto current = settings_file_path();
    if (!current) return current.failure();
    auto legacy = legacy_settings_file_path();
    if (!legacy) return legacy.failure();
    return in_settings_transaction<std::optional<Path>>([&]() -> Result<std::optional<Path>> {
        std::optional<Path> aside;
        auto stored = stored_for_change(*current, *legacy, &aside);
        if (!stored && !aside) return stored.failure();
        return aside;
    });
}

Result<SettingsSnapshot> load_app_settings_keeping_damaged_aside() {
    auto loaded = load_app_settings();
    if (loaded || !is_damaged_settings_failure(loaded.failure())) return loaded;
    auto aside = set_damaged_settings_aside();
    if (!aside) return aside.failure();
    return load_app_settings();
}

std::optional<Path> take_damaged_settings_notice() {
    std::lock_guard lock(g_notice_mutex);
    return std::exchange(g_damaged_notice, std::nullopt);
}

}  // namespace pyrrox::settings
