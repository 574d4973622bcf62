// The runtime host end to end on a simulated machine, shared by the scenario
// files: the GUI stand-in seals a VLESS node (Debian's v2ray on loopback) and
// stages intents, the built host runs the stand-in kernel from the build's
// binaries folder; helpers read the host records, the snapshot and residues.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "foundation/json/enumeration.h"
#include "platform/child_process.h"
#include "platform/sim/process_journal.h"
#include "runtime_state/intent_snapshot.h"
#include "services/control/host_loss/host_loss.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::runtime_host::end_to_end {

namespace fs = std::filesystem;
using nlohmann::json;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;
using namespace std::chrono_literals;

inline constexpr const char* kPage = "the page behind the node";
inline constexpr const char* kOriginName = "origin.test";
// Connects run startup recovery and one-second passes; the idle exit takes ten.
inline constexpr auto kFlowLimit = 90s;

inline fs::path build_dir() { return testing::build_dir(); }

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The runtime hosts the machine started, from its process journal.
inline std::vector<json> host_records() {
    std::vector<json> hosts;
    auto records = platform::sim::process_records();
    if (!records) return hosts;
    for (const auto& record : *records) {
        auto arguments = record.value("arguments", json::array());
        if (!arguments.empty() && arguments[0] == "--runtime-host") hosts.push_back(record);
    }
    return hosts;
}

inline platform::ProcessIdentity identity_of(const json& record) {
    return {record.value("pid", 0u), record.value("creationTime", std::uint64_t{0})};
}

// Ends a process this test started (through the stand-in), as kill -9 does.
inline void kill_hard(const platform::ProcessIdentity& identity) {
    auto handle = platform::ProcessHandle::open(identity);
    if (!handle) return;  // already gone
    ASSERT_TRUE(handle->terminate()) << identity.pid;
    auto ended = handle->wait_for(10s);
    ASSERT_TRUE(ended && *ended) << identity.pid;
}

// ---- the scenario's machine ----

class EndToEnd : public ::testing::Test {
protected:
    // `environment` is added to the stand-in's, which host and kernel inherit.
    // A stand-in that is not `elevated` starts its hosts through the consent prompt.
    void start(bool persistent_adapters = false, const testing::Environment& environment = {},
               bool elevated = true) {
        // A user's machine has its Internet Settings, here a proxy of the user's own.
        system_proxy::proxy_values::set_user_values();
        if (persistent_adapters) {
            testing::edit_network([](json& network) { network["tunAdapterLifetime"] = "persistent"; });
        }
        origin_ = std::make_unique<testing::LocalHttpServer>([](httplib::Server& server) {
            server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kPage, "text/plain");
            });
        });
        peer_ = std::make_unique<testing::V2rayPeer>(dir_, testing::V2rayOptions{}, nullptr,
                                                     testing::V2rayHosts{{kOriginName, "127.0.0.1"}});
        link_ = std::string("vless://") + testing::V2rayPeer::kUuid + "@127.0.0.1:" + std::to_string(peer_->port()) +
                "?type=tcp&security=none#end-to-end";
        before_ = testing::take_machine_picture();
        auto standin_environment = elevated ? machine_.elevated_environment() : machine_.environment();
        standin_environment.insert(standin_environment.end(), environment.begin(), environment.end());
        gui_ = std::make_unique<testing::PipedProcess>((build_dir() / "gui_standin").string(),
                                                       std::vector<std::string>{}, standin_environment);
    }

    void TearDown() override {
        if (gui_) {
            gui_->write_line("exit");
            gui_->finish();
        }
        // Nothing this test started outlives it, whatever failed.
        for (const auto& record : host_records()) {
            if (!record.contains("exitCode")) kill_hard(identity_of(record));
        }
        if (auto kernels = kernel_process::list_managed_core_processes(build_dir()); kernels) {
            for (const auto& kernel : *kernels) kill_hard({kernel.pid, kernel.creation_time});
        }
        // The next scenario needs the kernel's ports.
        EXPECT_TRUE(testing::wait_until([] {
            return !testing::port_accepts(22108) && !testing::port_accepts(22109) && !testing::port_accepts(22110);
        }));
    }

    std::string command(const std::string& line) {
        gui_->write_line(line);
        return gui_->read_line();
    }

    std::uint64_t intent_revision() {
        auto paths = runtime_state_store::runtime_state_paths();
        if (!paths) return 0;
        return json::parse(read_text(paths->intent), nullptr, false).value("revision", std::uint64_t{0});
    }

    std::optional<RuntimeSnapshotV2> snapshot() {
        auto paths = runtime_state_store::runtime_state_paths();
        if (!paths || !fs::exists(paths->snapshot)) return std::nullopt;
        auto read = RuntimeSnapshotV2::deserialize(read_text(paths->snapshot));
        if (!read) return std::nullopt;
        return std::move(read).value();
    }

    std::string snapshot_text() {
        auto s = snapshot();
        if (!s) return "no snapshot";
        return "status " + std::string(pyrrox::json::enum_name(s->runtime_status)) + " at revision " +
               std::to_string(s->applied_intent_revision) + ", failure: " + s->failure_reason.value_or("none");
    }

    // Waits until the snapshot has `status` at `revision`; a host that ended in
    // an error at that revision ends the wait at once.
    bool wait_for_status(RuntimeStatus status, std::uint64_t revision) {
        return testing::wait_until(
            [&] {
                auto s = snapshot();
                if (!s || s->applied_intent_revision != revision) return false;
                return s->runtime_status == status || s->runtime_status == RuntimeStatus::Error;
            },
            kFlowLimit) &&
               snapshot()->runtime_status == status;
    }

    // Waits until the snapshot names no runtime that only a live host holds
    // (the GUI's clean-up after a host that ended has written its end).
    bool wait_no_host_holds_the_state() {
        return testing::wait_until(
            [&] {
                auto s = snapshot();
                return s && !host_loss::status_held_by_host(s->runtime_status);
            },
            kFlowLimit);
    }

    // Every host has ended (the stand-in collected it) and the owner mutex is free.
    bool wait_hosts_gone() {
        return testing::wait_until(
            [&] {
                auto hosts = host_records();
                for (const auto& host : hosts) {
                    if (!host.contains("exitCode")) return false;
                }
                auto owner = runtime_host_presence::probe_current_user_host_owner();
                return !hosts.empty() && owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
            },
            kFlowLimit);
    }

    std::vector<std::string> residues() {
        return testing::find_residues(before_, {build_dir(), build_dir() / "gui_standin"});
    }

    std::vector<kernel_process::ManagedCoreProcess> kernels() {
        auto running = kernel_process::list_managed_core_processes(build_dir());
        return running ? *running : std::vector<kernel_process::ManagedCoreProcess>{};
    }

    testing::TempMachine machine_;
    testing::TempDir dir_;
    std::unique_ptr<testing::LocalHttpServer> origin_;
    std::unique_ptr<testing::V2rayPeer> peer_;
    std::string link_;
    testing::MachinePicture before_;
    std::unique_ptr<testing::PipedProcess> gui_;
};


// The next call of `call` on `key` waits a minute: long past the kill.
inline platform::sim::FaultSpec held_for_a_minute(const std::string& call, const std::string& key) {
    auto spec = testing::fault(call, platform::sim::FaultKind::Delay, 0, key);
    spec.ms = 60000;
    return spec.next(1);
}

}  // namespace pyrrox::runtime_host::end_to_end
