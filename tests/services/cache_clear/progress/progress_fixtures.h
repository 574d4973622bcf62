// Operation handles for the cache-clear tests: a handle on a fake clock whose
// publisher keeps every copy it is handed, and the record of a new operation.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "services/cache_clear/progress/operation_handle.h"
#include "support/fake_time.h"

namespace pyrrox::cache_clear_progress::testing {

inline constexpr const char* kOperationId = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

// The copies a publisher was handed, in order.
struct Published {
    std::vector<CacheClearProgress> copies() const {
        std::lock_guard lock(mutex);
        return kept;
    }
    CacheClearPublisher publisher() {
        return [this](const CacheClearProgress& copy) {
            std::lock_guard lock(mutex);
            kept.push_back(copy);
        };
    }
    mutable std::mutex mutex;
    std::vector<CacheClearProgress> kept;
};

// A record as a start makes it: revision 1, "preparing", the worker active.
inline CacheClearProgress new_progress(const pyrrox::testing::FakeTime& time) {
    CacheClearProgress p;
    p.operation_id = kOperationId;
    p.generation = 1;
    p.revision = 1;
    p.source = CacheClearSource::Settings;
    p.phase = CacheClearPhase::Preparing;
    p.worker_active = true;
    p.started_at = p.updated_at = timestamp::format_rfc3339_utc(time.wall_now());
    return p;
}

// A handle on `time` whose first stage ends `seconds` from now.
inline std::shared_ptr<CacheClearOperationHandle> make_handle(pyrrox::testing::FakeTime& time, Published& published,
                                                              CacheClearProgress progress,
                                                              std::chrono::seconds seconds = std::chrono::seconds(5)) {
    return std::make_shared<CacheClearOperationHandle>(std::move(progress), time.steady_now() + seconds,
                                                       published.publisher(), time, time);
}

}  // namespace pyrrox::cache_clear_progress::testing
