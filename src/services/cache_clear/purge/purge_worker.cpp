#include "services/cache_clear/purge/purge_worker.h"

#include <exception>
#include <optional>

#include "foundation/panic.h"
#include "platform/threads.h"
#include "services/cache_clear/progress/publication.h"
#include "services/cache_clear/purge/purge_rounds.h"
#include "services/cache_clear/store/state_file.h"
#include "services/recording/redaction/proxy_url_redaction.h"

namespace pyrrox::cache_clear_purge {

void record_purge_failure(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment,
                          const std::string& failure) {
    auto read = cache_clear::read_cache_clear_state(environment);
    if (!read) return;
    cache_clear::PurgeStatus status;
    status.remaining_targets = read->store.retired_targets.size();
    status.last_error = diagnostic_redaction::redact_proxy_urls(failure);
    (void)record_last_purge(environment, status, *context.clock, *context.sleeper);
    cache_clear_progress::publish_purge_status(context.app, status);
}

void run_cache_clear_purge_worker(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment) {
    std::optional<std::string> failure;
    if (!platform::begin_thread_background_mode()) {
        failure = std::string(kBackgroundPriorityUnavailable);
    } else {
        try {
            if (auto purged = purge_cache_clear_profiles(context, environment); !purged) failure = purged.error();
        } catch (...) {
            panic::run_hook(panic::describe(std::current_exception()));
            failure = std::string(kPurgeWorkerPanicked);
        }
        (void)platform::end_thread_background_mode();
    }
    if (failure) record_purge_failure(context, environment, *failure);
}

}  // namespace pyrrox::cache_clear_purge
