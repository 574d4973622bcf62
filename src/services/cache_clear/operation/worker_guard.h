// The worker guard: owned by a cache-clear worker from just before its
// operation is recorded until its end, and released exactly once (by
// `release_cache_clear_worker_guard` or, failing that, when it goes out of
// scope). Releasing tells the stored operation that its worker has ended.
#pragma once

#include <memory>

#include "foundation/clock.h"
#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/cache_clear_store.h"

namespace pyrrox::cache_clear_operation {

class CacheClearWorkerGuard {
public:
    CacheClearWorkerGuard(cache_clear::CacheClearEnvironment environment,
                          cache_clear_progress::CacheClearOperationHandle& handle)
        : environment_(std::move(environment)), handle_(handle) {}
    CacheClearWorkerGuard(const CacheClearWorkerGuard&) = delete;
    CacheClearWorkerGuard& operator=(const CacheClearWorkerGuard&) = delete;
    ~CacheClearWorkerGuard();

    // The operation's sequence succeeded; false until then.
    bool success = false;

private:
    friend void release_cache_clear_worker_guard(CacheClearWorkerGuard& guard);
    cache_clear::CacheClearEnvironment environment_;
    cache_clear_progress::CacheClearOperationHandle& handle_;
    bool released_ = false;
};

// One store transaction bound to the progress's operation: `workerActive`
// false; without success `phase` "failed" and, only when the stored
// `errorCode` is absent, the progress's code ("operation_failed" when it has
// none); `updatedAt` now. Its failures are dropped: it never fails the worker.
// A second release does nothing.
void release_cache_clear_worker_guard(CacheClearWorkerGuard& guard);

}  // namespace pyrrox::cache_clear_operation
