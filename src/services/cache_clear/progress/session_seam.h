// The session store's seam as the GUI installs it: the store's seam, whose
// supersede of a sign-out is followed, once committed, by the change of the
// published progress that describes the same operation.
#pragma once

#include "services/account/session_store/cache_clear_seam.h"

namespace pyrrox::cache_clear_progress {

class ProgressCacheClearSeam final : public session_store::CacheClearSeam {
public:
    explicit ProgressCacheClearSeam(session_store::CacheClearSeam& store) : store_(store) {}

    Result<std::optional<session_store::RecordedCacheClearOperation>> read_operation() override {
        return store_.read_operation();
    }
    Result<session_store::ProcessPresence> check_process(const session_store::ProcessStamp& process) override {
        return store_.check_process(process);
    }
    // The store's supersede; when it committed, `authResetStarted` and
    // `authCleared` of the published progress of operation `id` become false
    // and its revision moves on, recorded nowhere and sent to nobody.
    Result<void> supersede(const std::string& id, std::uint64_t auth_revision) override;

private:
    session_store::CacheClearSeam& store_;
};

// Over the process's store seam.
ProgressCacheClearSeam& progress_cache_clear_seam();

}  // namespace pyrrox::cache_clear_progress
