// How every program-routing command runs its work: one job on the blocking
// pool, awaited; a job that panics or is cancelled before it answers gives
// "program_rules_background_failed". Nearly every command passes the start-up
// gate first; switching program routing off must get through before start-up
// is ready, so it runs its job without it.
#pragma once

#include <string>
#include <utility>

#include "commands/shell/app_handle.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

// `job` answers the command's JSON text or its failure; no gate.
template <class Job>
Result<std::string> run_blocking_program_routing_job(AppHandle& app, Job job) {
    auto joined = app.blocking.spawn([job = std::move(job)]() -> Result<std::string> { return job(); }).join();
    if (!joined) return fail_code(program_rules_code::background_failed);
    return std::move(joined).value();
}

// The same behind `check_local_startup_ready`.
template <class Job>
Result<std::string> run_program_routing_job(AppHandle& app, Job job) {
    return run_blocking_program_routing_job(app, [job = std::move(job)]() -> Result<std::string> {
        if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
        return job();
    });
}

}  // namespace pyrrox::commands::program_routing
