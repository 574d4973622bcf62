// The two process-wide holders of a progress record. The current-operation
// slot holds the handle of the operation this process started last, behind
// the start lock (a start holds it from its first look at the slot until its
// threads are started; nothing but a start replaces the handle, so the last
// operation stays readable after it ended). The published progress holds the
// record start-up rebuilt from the state file, behind a mutex of its own;
// the purge and a new account session change it afterwards.
// Lock order: the start lock before a handle's progress mutex; the published
// progress's mutex is independent of both.
#pragma once

#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_progress {

// The slot, with the start lock held for as long as this value lives.
class LockedCacheClearOperationSlot {
public:
    std::shared_ptr<CacheClearOperationHandle>& handle() { return *handle_; }

private:
    friend LockedCacheClearOperationSlot lock_cache_clear_operation_slot();
    LockedCacheClearOperationSlot(std::unique_lock<std::mutex> lock, std::shared_ptr<CacheClearOperationHandle>& handle)
        : lock_(std::move(lock)), handle_(&handle) {}
    std::unique_lock<std::mutex> lock_;
    std::shared_ptr<CacheClearOperationHandle>* handle_;
};

// Takes the start lock, waiting for a start under way.
LockedCacheClearOperationSlot lock_cache_clear_operation_slot();

// A copy of the current operation's record; none before this process started one.
std::optional<CacheClearProgress> current_cache_clear_progress();

// Start-up's record of the previous operation (or nothing) in place of the published one.
void store_published_cache_clear_progress(std::optional<CacheClearProgress> progress);
// A copy of the published progress; none when there is none.
std::optional<CacheClearProgress> published_cache_clear_progress();

// The answer of `get_cache_clear_status`: the current operation's record,
// else the published one, else none.
std::optional<CacheClearProgress> read_cache_clear_status();

// A new account session took over the sign-out of operation `operation_id`:
// when the published progress describes that operation, its `authResetStarted`
// and `authCleared` become false and its `revision` moves on (held at its
// largest value); nothing else changes, nothing is recorded or sent. True when
// it changed.
bool supersede_published_cache_clear_sign_out(const std::string& operation_id);

// Changes the published progress under its mutex and answers a copy of the
// changed record; nothing (and nothing changed) when there is none.
std::optional<CacheClearProgress> change_published_cache_clear_progress(
    const std::function<void(CacheClearProgress&)>& change);

}  // namespace pyrrox::cache_clear_progress
