// The blocking job of a command that reaches the network: the startup network
// gate comes first inside the job, since the gate may run a whole startup
// recovery and must not hold a worker of the command pool meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "commands/shell/app_handle.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

// Runs `job` on the blocking pool after the gate passed; the gate's text when
// it refuses, "{task_failed}{error}" when the job panicked or was cancelled.
template <class Job>
auto run_behind_network_gate(AppHandle& app, kernel_process::KernelProcessState& process,
                             std::string_view task_failed, Job job) -> decltype(job()) {
    using Answer = decltype(job());
    auto joined = app.blocking
                      .spawn([&process, job = std::move(job)]() mutable -> Answer {
                          if (auto gate = startup_network_gate::require_startup_network_gate(process); !gate) {
                              return gate.failure();
                          }
                          return job();
                      })
                      .join();
    if (!joined) return fail(std::string(task_failed) + joined.error());
    return std::move(joined).value();
}

}  // namespace pyrrox::commands::settings
