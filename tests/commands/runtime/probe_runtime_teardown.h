// The end of a test that drove the runtime host through the probe program:
// whatever failed, every host and kernel it started is ended and the kernel's
// ports close; after a clean exit of the probe the host's presence is free
// again and the machine holds nothing the run left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/sim/process_journal.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "support/build_paths.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/zero_residue.h"

namespace pyrrox::commands::runtime::testing_support {

inline void end_started_hosts_and_kernels() {
    if (auto records = platform::sim::process_records()) {
        for (const auto& record : *records) {
            auto arguments = record.value("arguments", nlohmann::json::array());
            if (arguments.empty() || arguments[0] != "--runtime-host" || record.contains("exitCode")) continue;
            if (auto host = platform::ProcessHandle::open(
                    {record.value("pid", 0u), record.value("creationTime", std::uint64_t{0})})) {
                (void)host->terminate();
            }
        }
    }
    if (auto kernels = kernel_process::list_managed_core_processes(pyrrox::testing::build_dir()); kernels) {
        for (const auto& kernel : *kernels) {
            if (auto handle = platform::ProcessHandle::open({kernel.pid, kernel.creation_time})) {
                (void)handle->terminate();
            }
        }
    }
    EXPECT_TRUE(pyrrox::testing::wait_until([] {
        return !pyrrox::testing::port_accepts(22108) && !pyrrox::testing::port_accepts(22109) &&
               !pyrrox::testing::port_accepts(22110);
    }));
}

// Called once the probe has exited.
inline void expect_host_gone_without_residue(const pyrrox::testing::MachinePicture& before) {
    EXPECT_TRUE(pyrrox::testing::wait_until(
        [] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        std::chrono::seconds(60)));
    const std::filesystem::path build = pyrrox::testing::build_dir();
    auto left = pyrrox::testing::find_residues(before, {build, build / "runtime_commands_probe"});
    EXPECT_TRUE(left.empty()) << pyrrox::testing::describe_residues(left);
}

}  // namespace pyrrox::commands::runtime::testing_support
