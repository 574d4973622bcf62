// `cache-clear-state.json` on disk: its bounded read (a missing file is a new
// Store while no profile generation exists, and nothing is written), the copy
// kept of a file before a repaired Store replaces it, and the verified commit
// (the invariants, the next revision, at most 262,144 bytes, the atomic
// writer, the revision read back). Failures are bare codes; the atomic
// writer's message passes through as it is.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_validation.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kStateUnreadable{"cache_clear_state_unreadable"};
inline constexpr ErrorCode kStateTooLarge{"cache_clear_state_too_large"};
inline constexpr ErrorCode kStateMissingWithProfiles{"cache_clear_state_missing_with_profiles"};
inline constexpr ErrorCode kProfilePathUnreadable{"cache_clear_profile_path_unreadable"};
inline constexpr ErrorCode kStateConcurrentChange{"cache_clear_state_concurrent_change"};
inline constexpr ErrorCode kHistoryPreserveFailed{"cache_clear_history_preserve_failed"};
inline constexpr ErrorCode kRevisionExhausted{"cache_clear_revision_exhausted"};
inline constexpr ErrorCode kStateEncodeFailed{"cache_clear_state_encode_failed"};
inline constexpr ErrorCode kStateReadbackFailed{"cache_clear_state_readback_failed"};

inline constexpr std::uint64_t kMaxStateBytes = 262144;

platform::Path cache_clear_state_path(const platform::Path& roaming_app_data);
// "cache-clear-preserved-<SHA-256 of the bytes, lowercase hex>.json" in the maintenance folder.
platform::Path cache_clear_preserved_path(const platform::Path& roaming_app_data, std::string_view bytes);

// Takes no lock: a reader that only looks may call it as it is; a change
// holds the store lock across it, the preservation and the commit.
Result<ValidatedStore> read_cache_clear_state(const CacheClearEnvironment& environment);

// Under the store lock, before a Store read as repaired is committed: the file
// read again (missing is unreadable too) and validated, its revision still
// `expected_revision`, and its bytes kept under their digest's name (created
// new, flushed, moved without replacing; a copy of that name already holding
// the same bytes is success).
Result<void> preserve_cache_clear_state_history(const CacheClearEnvironment& environment,
                                                std::uint64_t expected_revision);

// A new file of its own in `folder` holding `bytes`, flushed to disk, under a
// free name of ".tmp" and six random letters or digits (a taken name is
// passed over, up to 65,536 tries). The caller moves or removes it.
Result<platform::Path> write_new_temp_file(const platform::Path& folder, std::string_view bytes);

// Under the store lock: `changed` with the next revision, written and read
// back; the Store read back is the answer. Nothing is written when the
// invariants, the revision, the encoding or the size fail.
Result<Store> commit_cache_clear_state(const CacheClearEnvironment& environment, Store changed);

}  // namespace pyrrox::cache_clear
