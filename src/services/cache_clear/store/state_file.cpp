/*
 * Reads, preserves and commits the state file. A read checks the path's scope, loads a bounded
 * number of bytes and validates them into a Store. A commit checks the Store, raises its revision,
 * writes it and reads it back through that same reader, while preservation copies the raw bytes to
 * a name made from their digest. The revision ties the steps together: preservation refuses a file
 * at another revision, and a commit accepts only the one it wrote. No lock is taken here, so a
 * caller that changes the file must hold the store lock across the whole sequence.
 */
#include "services/cache_clear/store/state_file.h"

#include <limits>
#include <string>
#include <utility>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/sha256.h"
#include "platform/file_security.h"
#include "platform/process_calls.h"
#include "platform/random.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/cache_clear/store/target_rules.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear {
namespace {

namespace winproc = platform::winproc;

constexpr std::string_view kPreservedPrefix = "cache-clear-preserved-";
// Six characters out of 62 give about 56.8 billion names, so this bound only keeps the loop
// finite.
constexpr int kTempNameAttempts = 65536;

bool is_reparse_point(std::uint32_t attributes) { return attributes & winproc::kFileAttributeReparsePoint; }

// The state file opened as itself and read, at most one byte past the limit.
// `missing` tells a file that is not there from every other failure.
struct BoundedRead {
    bool missing = false;
    std::string bytes;
};

Result<BoundedRead> read_state_bytes(const platform::Path& path) {
    auto file = platform::open_entry_for_reading(path);
    if (!file) {
        // Absence is a successful read with a flag, because the callers differ: reading the state
        // may start a new Store, while preserving has nothing to copy and fails.
        if (platform::is_not_found(file.failure())) return BoundedRead{true, {}};
        return fail_code(kStateUnreadable);
    }
    auto information = platform::file_information_by_handle(*file);
    if (!information) return fail_code(kStateUnreadable);
    // Tested on the opened handle, so the entry that is judged is the same one whose bytes are
    // read next.
    if (is_reparse_point(information->attributes)) return fail_code(kReparseTargetRejected);
    // The extra byte tells a file of exactly the limit, which passes, from a longer one, which is
    // refused, and a huge file is not loaded whole.
    auto bytes = platform::read_up_to(*file, kMaxStateBytes + 1);
    if (!bytes) return fail_code(kStateUnreadable);
    if (bytes->size() > kMaxStateBytes) return fail_code(kStateTooLarge);
    return BoundedRead{false, std::move(bytes).value()};
}

Result<void> check_state_scope(const CacheClearEnvironment& environment) {
    return check_cache_clear_path_scope(platform::windows_path_text(environment.roaming_app_data),
                                        platform::windows_path_text(cache_clear_state_path(environment.roaming_app_data)));
}

// Whether `cc.mirrowind.desktop-cache` is there, as the entry itself.
Result<bool> generations_folder_present(const CacheClearEnvironment& environment) {
    auto metadata = platform::link_metadata(environment.local_app_data / kGenerationsFolder);
    if (metadata) return true;
    if (platform::is_not_found(metadata.failure())) return false;
    // Neither present nor absent could be established; answering false here would let the reader
    // start a new Store.
    return metadata.failure();
}

constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// ".tmp" and six random letters or digits.
Result<std::string> temp_name() {
    auto bytes = platform::random_bytes(6);
    if (!bytes) return bytes.failure();
    std::string name = ".tmp";
    // Byte 61 picks '9' and byte 62 wraps round to 'a'. As 256 is not a multiple of 62 the first
    // eight letters come up slightly more often, which does no harm: uniqueness comes from the
    // create call refusing a name in use.
    for (unsigned char b : *bytes) name.push_back(kNameCharacters[b % kNameCharacters.size()]);
    return name;
}

}  // namespace

Result<platform::Path> write_new_temp_file(const platform::Path& folder, std::string_view bytes) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        auto name = temp_name();
        if (!name) return name.failure();
        const platform::Path path = folder / *name;
        auto file = platform::create_new_file(path);
        if (!file) {
            // Only a taken name is worth another attempt; other failures end the loop at once.
            if (platform::is_already_exists(file.failure())) continue;
            return file.failure();
        }
        auto written = platform::write_all(*file, bytes);
        // Each step runs only if the one before it succeeded, so `written` keeps the first
        // failure. The flush comes before the path is handed back because callers then move the
        // file to its lasting name, which must not appear ahead of its contents.
        if (written) written = platform::flush_to_disk(*file);
        if (written) written = file->close();
        if (!written) {
            (void)platform::remove_file(path);
            return written.failure();
        }
        return path;
    }
    return fail("no free temporary name in " + folder.string());
}

namespace {

// A copy already under the digest's name: success only for a regular file of
// exactly these bytes (a folder or a link is refused by its open and its
// information, as the state file's are).
Result<void> check_existing_copy(const platform::Path& copy, std::string_view bytes) {
    auto existing = read_state_bytes(copy);
    // An unreadable copy, one that has vanished and one with other bytes all give the same code,
    // since none of them proves that the history is kept.
    if (!existing || existing->missing || existing->bytes != bytes) return fail_code(kHistoryPreserveFailed);
    return success();
}

}  // namespace

platform::Path cache_clear_state_path(const platform::Path& roaming_app_data) {
    return cache_clear_maintenance_dir(roaming_app_data) / app_paths::kCacheClearStateFileName;
}

// The name depends on the bytes alone: preserving an unchanged file again leads to the same path,
// and a changed file gets another.
platform::Path cache_clear_preserved_path(const platform::Path& roaming_app_data, std::string_view bytes) {
    return cache_clear_maintenance_dir(roaming_app_data) /
           (std::string(kPreservedPrefix) + sha256_hex(bytes) + ".json");
}

Result<ValidatedStore> read_cache_clear_state(const CacheClearEnvironment& environment) {
    if (auto scope = check_state_scope(environment); !scope) return scope.failure();
    auto read = read_state_bytes(cache_clear_state_path(environment.roaming_app_data));
    if (!read) return read.failure();
    if (read->missing) {
        // A missing state file counts as a fresh start only when the generations folder is absent
        // too. If the folder is there, a new Store would know nothing of the profiles in it, so
        // the read fails instead.
        auto present = generations_folder_present(environment);
        if (!present) return fail_code(kProfilePathUnreadable);
        if (*present) return fail_code(kStateMissingWithProfiles);
        return ValidatedStore{new_cache_clear_store(environment.user_sid), false};
    }
    return validate_cache_clear_state(read->bytes, environment);
}

Result<void> preserve_cache_clear_state_history(const CacheClearEnvironment& environment,
                                                std::uint64_t expected_revision) {
    if (auto scope = check_state_scope(environment); !scope) return scope.failure();
    auto read = read_state_bytes(cache_clear_state_path(environment.roaming_app_data));
    if (!read) return read.failure();
    if (read->missing) return fail_code(kStateUnreadable);
    auto validated = validate_cache_clear_state(read->bytes, environment);
    if (!validated) return validated.failure();
    // The revision is checked on the same bytes that are copied below; reading the file a second
    // time could preserve a different revision from the one checked.
    if (validated->store.state_revision != expected_revision) return fail_code(kStateConcurrentChange);

    const platform::Path copy = cache_clear_preserved_path(environment.roaming_app_data, read->bytes);
    auto temp = write_new_temp_file(copy.parent_path(), read->bytes);
    if (!temp) return fail_code(kHistoryPreserveFailed);
    auto moved = platform::move_file_no_replace_write_through(*temp, copy);
    if (moved) return success();
    // A taken name is expected when these bytes were preserved before, and then the existing copy
    // decides the outcome. Either way the move did not happen, so the temporary file is still
    // there to be removed.
    Result<void> outcome = platform::is_already_exists(moved.failure()) ? check_existing_copy(copy, read->bytes)
                                                                        : Result<void>(fail_code(kHistoryPreserveFailed));
    (void)platform::remove_file(*temp);
    return outcome;
}

Result<Store> commit_cache_clear_state(const CacheClearEnvironment& environment, Store changed) {
    // Runs before the revision is raised or anything is written, so a Store that breaks a rule
    // leaves the file as it was.
    if (auto invariants = check_cache_clear_store_invariants(changed, environment); !invariants) {
        return invariants.failure();
    }
    // Raising the highest value would wrap to 0 and make the newest state look like the oldest.
    if (changed.state_revision == std::numeric_limits<std::uint64_t>::max()) return fail_code(kRevisionExhausted);
    const std::uint64_t revision = ++changed.state_revision;
    // The writer copies texts as they are: one that is not UTF-8 makes no JSON.
    const std::string text = changed.serialize();
    if (!utf16::is_valid_utf8(text)) return fail_code(kStateEncodeFailed);
    // The same limit as in the reader; a longer text would be written and then refused by every
    // later read.
    if (text.size() > kMaxStateBytes) return fail_code(kStateTooLarge);
    if (auto written = write_file_atomically(cache_clear_state_path(environment.roaming_app_data), text); !written) {
        return written.failure();
    }
    // From here on the write has been done, so a failure does not mean that the old state is still
    // on disk.
    auto read_back = read_cache_clear_state(environment);
    if (!read_back) return read_back.failure();
    // A Store passed in at revision 7 is written as 8, and anything but 8 read back is a failure.
    // The caller gets the Store as parsed from the file, not the one it passed in.
    if (read_back->store.state_revision != revision) return fail_code(kStateReadbackFailed);
    return std::move(read_back->store);
}

}  // namespace pyrrox::cache_clear
