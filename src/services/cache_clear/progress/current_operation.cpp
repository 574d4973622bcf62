/*
 * Keeps two sources for the status answer: the handle of the operation started in this process,
 * and a stored record for when there is no such handle. Each has its own mutex, and readers get
 * copies, so a caller can use a record without holding a lock. Changes to the stored record are
 * made in place under its mutex.
 */
#include "services/cache_clear/progress/current_operation.h"

#include "services/cache_clear/progress/stage_deadline.h"
#include "vocabulary/saturating.h"

namespace pyrrox::cache_clear_progress {
namespace {

// Made on first use and never destroyed: detached operation threads may
// still read them while the process's exit handlers run.
struct OperationSlot {
    std::mutex start_lock;
    std::shared_ptr<CacheClearOperationHandle> handle;
};

OperationSlot& operation_slot() {
    static auto& slot = *new OperationSlot;
    return slot;
}

struct PublishedProgress {
    std::mutex mutex;
    std::optional<CacheClearProgress> progress;
};

PublishedProgress& published() {
    static auto& holder = *new PublishedProgress;
    return holder;
}

}  // namespace

LockedCacheClearOperationSlot lock_cache_clear_operation_slot() {
    OperationSlot& slot = operation_slot();
    // The lock moves into the returned value together with a reference to the slot's handle. The
    // mutex is not recursive, so a thread that keeps this value must not call
    // current_cache_clear_progress(), which takes the same lock.
    return LockedCacheClearOperationSlot(std::unique_lock(slot.start_lock), slot.handle);
}

std::optional<CacheClearProgress> current_cache_clear_progress() {
    auto slot = lock_cache_clear_operation_slot();
    if (!slot.handle()) return std::nullopt;
    // The start lock is still held while the snapshot takes the handle's mutex; taking them in the
    // opposite order elsewhere could deadlock.
    return snapshot_cache_clear_progress(*slot.handle());
}

void store_published_cache_clear_progress(std::optional<CacheClearProgress> progress) {
    std::lock_guard lock(published().mutex);
    published().progress = std::move(progress);
}

std::optional<CacheClearProgress> published_cache_clear_progress() {
    std::lock_guard lock(published().mutex);
    return published().progress;
}

std::optional<CacheClearProgress> read_cache_clear_status() {
    // The start lock is already released when the published record is read, so the two locks are
    // not nested.
    if (auto current = current_cache_clear_progress()) return current;
    return published_cache_clear_progress();
}

std::optional<CacheClearProgress> change_published_cache_clear_progress(
    const std::function<void(CacheClearProgress&)>& change) {
    std::lock_guard lock(published().mutex);
    if (!published().progress) return std::nullopt;
    // Runs with the mutex held, so the callback must not call back into the functions that read or
    // store the published record.
    change(*published().progress);
    return published().progress;
}

bool supersede_published_cache_clear_sign_out(const std::string& operation_id) {
    std::lock_guard lock(published().mutex);
    auto& progress = published().progress;
    // A record of another operation keeps its sign-out flags and its revision.
    if (!progress || progress->operation_id != operation_id) return false;
    progress->auth_reset_started = false;
    progress->auth_cleared = false;
    add_saturating(progress->revision);
    return true;
}

}  // namespace pyrrox::cache_clear_progress
