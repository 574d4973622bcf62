// The files of the user's roaming folder that the elevated host reads, planted
// damaged or foreign while a runtime is connected or after it was killed, on
// simulated machines with the built host, the stand-in kernel and v2ray: after
// the host's next pass and after a fresh host the machine has working Internet
// Settings, the lease is restored or set aside (never silently lost) and a
// refusal names its file. And a disconnect staged while a failing host is
// leaving, held there by the fault table, is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/lease_file.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;
using system_proxy::StoredSystemProxySnapshot;

// Replaced whole, renamed into place as another program writing the file
// would: a host watching the file never reads it half written.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::path planted = path;
    planted += ".planting";
    {
        std::ofstream out(planted, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << planted;
    }
    fs::rename(planted, path);
}

// `text` with spaces before its closing brace up to `size` bytes: still the
// same record to any reader that reads it whole.
std::string padded(std::string text, std::size_t size) {
    const auto brace = text.rfind('}');
    text.insert(brace, size - text.size(), ' ');
    return text;
}

fs::path lease_path() { return system_proxy::system_proxy_lease_path().value(); }
fs::path set_aside_path() { return lease_path().string() + system_proxy::kDamagedLeaseSuffix; }

class HostileFiles : public EndToEnd {
protected:
    // Every host and kernel this test started ended as kill -9 ends them.
    void kill_runtime() {
        for (const auto& host : host_records()) {
            if (!host.contains("exitCode")) kill_hard(identity_of(host));
        }
        for (const auto& kernel : kernels()) kill_hard({kernel.pid, kernel.creation_time});
    }

    // No host runs and the owner mutex is free, so the next command starts a fresh host.
    void no_host_left() {
        for (const auto& host : host_records()) {
            if (!host.contains("exitCode")) kill_hard(identity_of(host));
        }
        ASSERT_TRUE(testing::wait_until([] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        }));
    }

    bool ports_released() {
        return testing::wait_until([] {
            return !testing::port_accepts(22108) && !testing::port_accepts(22109) && !testing::port_accepts(22110);
        });
    }
};

// ---- planted files ----

enum class Planted {
    LeaseOversized,    // a lease padded past its 1 MiB cap, its record closing beyond it
    LeasePaddedAfter,  // a lease padded past its cap after its record
    LeaseTruncated,    // the first half of the lease
    LeaseGarbage,      // bytes that are no JSON
    LeaseDeepNesting,  // arrays nested a hundred thousand deep
    LeaseOtherPort,    // the lease as written, but naming 127.0.0.1:3128
    LeaseForgedState,  // the lease as written, its decoded view of the user's values another proxy's
    IntentOversized,   // the GUI's intent padded past its 1 MiB cap: set aside, the disconnect applies
    SealedOversized,   // the sealed active node padded past its 1 MiB cap
};

// Connected: the runtime runs under its host. Killed: host and kernel were
// ended by kill -9, so no host runs and the machine is as they left it.
enum class Left { Connected, Killed };

struct Plant {
    Planted file;
    bool tun;
    Left left;
};

// A file that cannot be read as a lease; only the padded-after one still holds
// the user's values.
bool damaged_lease(Planted file) {
    return file == Planted::LeaseOversized || file == Planted::LeasePaddedAfter || file == Planted::LeaseTruncated ||
           file == Planted::LeaseGarbage || file == Planted::LeaseDeepNesting;
}
bool values_lost(Planted file) { return damaged_lease(file) && file != Planted::LeasePaddedAfter; }

class PlantedFile : public HostileFiles, public ::testing::WithParamInterface<Plant> {
protected:
    // The lease as the transaction writes it: the host's own, or one over the
    // user's values as a crash between writing it and applying leaves it.
    system_proxy::SystemProxyLease reference_lease() {
        if (auto lease = system_proxy::read_system_proxy_lease(); lease && *lease) return **lease;
        system_proxy::SystemProxyLease lease;
        lease.owner_id = "11111111-1111-4111-8111-111111111111";
        lease.intent_revision = intent_revision();
        lease.managed_server = system_proxy::kManagedProxyServer;
        lease.managed_override = system_proxy::kManagedProxyBypass;
        lease.original = user_values_;
        lease.created_at = "2026-01-01T00:00:00+00:00";
        return lease;
    }

    // Writes the row's file as another program of the user would; gives its bytes.
    std::string plant(Planted file) {
        std::string bytes;
        fs::path path = lease_path();
        const std::string lease = system_proxy::system_proxy_lease_text(reference_lease());
        switch (file) {
            case Planted::LeaseOversized: bytes = padded(lease, 2u << 20); break;
            case Planted::LeasePaddedAfter: bytes = lease + std::string((2u << 20) - lease.size(), ' '); break;
            case Planted::LeaseTruncated: bytes = lease.substr(0, lease.size() / 2); break;
            case Planted::LeaseGarbage: bytes = std::string("\xFF\xFE\x00 not a lease \x01", 17); break;
            case Planted::LeaseDeepNesting: bytes = std::string(100000, '[') + std::string(100000, ']'); break;
            case Planted::LeaseOtherPort: {
                auto other = reference_lease();
                other.managed_server = "127.0.0.1:3128";
                bytes = system_proxy::system_proxy_lease_text(other);
                break;
            }
            case Planted::LeaseForgedState: {
                auto forged = reference_lease();
                forged.original.state.enabled = true;
                forged.original.state.server = "evil.example:8080";
                forged.original.state.auto_config_url = "http://evil.example/proxy.pac";
                bytes = system_proxy::system_proxy_lease_text(forged);
                break;
            }
            case Planted::IntentOversized:
                path = runtime_state_store::runtime_state_paths().value().intent;
                bytes = padded(read_text(path), 2u << 20);
                break;
            case Planted::SealedOversized:
                path = sealed_store::sealed_record_path().value();
                bytes = padded(read_text(path), 2u << 20);
                break;
        }
        write_bytes(path, bytes);
        return bytes;
    }

    // What the host's next pass does with the row's file; the snapshot's
    // revision and status to wait for.
    std::pair<std::uint64_t, RuntimeStatus> next_pass(const Plant& p, std::uint64_t r) {
        switch (p.file) {
            case Planted::SealedOversized:
                // The node is read again for a reconnect: the kernel exited, or a fresh host connects.
                if (p.left == Left::Connected) {
                    auto running = kernels();
                    EXPECT_EQ(running.size(), 1u);
                    for (const auto& kernel : running) kill_hard({kernel.pid, kernel.creation_time});
                } else {
                    // A fresh host acknowledges its launch, then refuses the node and
                    // ends, publishing the error. Whether the launcher's poll saw the
                    // acknowledgement in that short life is a race: either answer is
                    // right, a crash or any other failure is not.
                    const std::string relaunched = command("relaunch");
                    EXPECT_TRUE(relaunched == "ok" ||
                                relaunched == "error: runtime host exited before launch acknowledgement after 2 "
                                              "attempt(s): direct child status=exit code: 1")
                        << relaunched;
                }
                return {r, RuntimeStatus::Error};
            default:
                EXPECT_EQ(command("disconnect"), "ok");
                return {r + 1, RuntimeStatus::Off};
        }
    }

    // Working Internet Settings, the lease restored or set aside with the
    // planted bytes, a refusal naming its file.
    void expect_machine(const Plant& p, const std::string& planted, bool after_next_pass) {
        const StoredSystemProxySnapshot now = system_proxy::read_internet_settings().value();
        if (values_lost(p.file) && !p.tun) {
            // The client's own proxy had no usable lease: withdrawn, blob included.
            EXPECT_FALSE(now.state.enabled);
            EXPECT_FALSE(now.state.server);
            EXPECT_FALSE(now.state.proxy_override);
            EXPECT_FALSE(now.state.auto_config_url);
            ASSERT_TRUE(now.state.default_connection_settings);
            const auto& blob = *now.state.default_connection_settings;
            EXPECT_EQ(blob[8] & 0x02, 0);
            EXPECT_EQ(std::string(blob.begin(), blob.end()).find(system_proxy::kManagedProxyServer), std::string::npos);
            EXPECT_EQ(now.saved_legacy_settings, user_values_.saved_legacy_settings);
        } else {
            EXPECT_EQ(now, user_values_) << system_proxy::format_system_proxy_state(now.state);
        }
        EXPECT_FALSE(fs::exists(lease_path()));
        if (damaged_lease(p.file)) {
            EXPECT_EQ(read_text(set_aside_path()), planted);
        } else {
            EXPECT_FALSE(fs::exists(set_aside_path()));
        }
        if (p.file == Planted::IntentOversized) {
            // Refused unread, set aside whole and the client's own put back:
            // the person's disconnect is what ended the connection.
            const auto intent = runtime_state_store::runtime_state_paths().value().intent;
            EXPECT_EQ(read_text(intent.string() + ".damaged"), planted);
        }
        if (p.file == Planted::SealedOversized && after_next_pass) {
            const std::string refusal = "read sealed active node failed (" +
                                        sealed_store::sealed_record_path().value().string() + "): ";
            EXPECT_NE(snapshot()->failure_reason.value_or("").find(refusal), std::string::npos) << snapshot_text();
        }
        EXPECT_TRUE(kernels().empty());
        EXPECT_TRUE(ports_released());
    }

    StoredSystemProxySnapshot user_values_;
};

TEST_P(PlantedFile, MachineStaysWorkingAfterTheNextPassAndAFreshHost) {
    const Plant p = GetParam();
    start();
    user_values_ = system_proxy::read_internet_settings().value();
    ASSERT_EQ(command(std::string("connect ") + (p.tun ? "tun" : "proxy") + " global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    if (p.left == Left::Killed) kill_runtime();

    const std::string planted = plant(p.file);
    const auto [revision, status] = next_pass(p, r);
    // An idle host stays; a host whose start was refused leaves once it has cleaned up.
    auto all_hosts_ended = [] {
        auto hosts = host_records();
        return !hosts.empty() &&
               std::all_of(hosts.begin(), hosts.end(), [](const json& h) { return h.contains("exitCode"); });
    };
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = snapshot();
            const bool there = s && s->applied_intent_revision == revision && s->runtime_status == status;
            return status == RuntimeStatus::Error ? all_hosts_ended() : there;
        },
        kFlowLimit))
        << snapshot_text();
    ASSERT_EQ(snapshot()->applied_intent_revision, revision) << snapshot_text();
    EXPECT_EQ(snapshot()->runtime_status, status) << snapshot_text();
    {
        SCOPED_TRACE("after the host's next pass");
        expect_machine(p, planted, true);
    }

    no_host_left();
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
    no_host_left();
    {
        SCOPED_TRACE("after a fresh host");
        expect_machine(p, planted, false);
        // Nothing else of the client is left; Internet Settings were checked above.
        auto left = residues();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& r) { return r.starts_with("Internet Settings value "); }),
                   left.end());
        EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
    }
}

// Each damaged lease once in each mode and state, the padded-after one in
// proxy mode both ways; the foreign lease in all four; the lease whose decoded
// view was rewritten while connected in proxy mode;
// the intent and the sealed node in both modes and both states between them.
std::vector<Plant> plants() {
    using P = Planted;
    return {
        {P::LeaseOversized, false, Left::Connected}, {P::LeaseTruncated, true, Left::Connected},
        {P::LeasePaddedAfter, false, Left::Connected}, {P::LeasePaddedAfter, false, Left::Killed},
        {P::LeaseGarbage, false, Left::Killed},      {P::LeaseDeepNesting, true, Left::Killed},
        {P::LeaseOtherPort, false, Left::Connected}, {P::LeaseOtherPort, true, Left::Connected},
        {P::LeaseOtherPort, false, Left::Killed},    {P::LeaseOtherPort, true, Left::Killed},
        {P::LeaseForgedState, false, Left::Connected},
        {P::IntentOversized, false, Left::Connected}, {P::IntentOversized, true, Left::Killed},
        {P::SealedOversized, true, Left::Connected}, {P::SealedOversized, false, Left::Killed},
    };
}

std::string plant_name(const ::testing::TestParamInfo<Plant>& info) {
    const char* names[] = {"LeaseOversized",  "LeasePaddedAfter", "LeaseTruncated",  "LeaseGarbage",   "LeaseDeepNesting",
                           "LeaseOtherPort",  "LeaseForgedState", "IntentOversized", "SealedOversized"};
    return std::string(names[static_cast<int>(info.param.file)]) + (info.param.tun ? "Tun" : "Proxy") +
           (info.param.left == Left::Connected ? "Connected" : "Killed");
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedFile, ::testing::ValuesIn(plants()), plant_name);

// ---- a disconnect staged while a failing host leaves ----

// Where the failing host is held while the GUI stages the disconnect: the
// failing connect's clean-up (its removal of the kernel configuration), or
// the last step before the host leaves (its marker's removal).
struct HoldPoint {
    const char* name;
    fs::path (*file)();
};

class DisconnectWhileAFailingHostLeaves : public HostileFiles, public ::testing::WithParamInterface<HoldPoint> {};

TEST_P(DisconnectWhileAFailingHostLeaves, IsAppliedByThatHost) {
    start();
    // The proxy connect fails at its system proxy step: the lease cannot be written.
    testing::inject_fault(testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 5, lease_path().string()));
    testing::inject_fault(held_for_a_minute("DeleteFileW", GetParam().file().string()));

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(testing::wait_until([] { return testing::calls_seen("DeleteFileW") > 0; }, kFlowLimit))
        << snapshot_text();
    // Still live (owner mutex and marker): the launcher answers at once and starts no host.
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_EQ(intent_revision(), r + 1);
    ASSERT_TRUE(platform::sim::clear_faults());

    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    const auto hosts = host_records();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]["exitCode"], 0) << hosts[0].dump();
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

fs::path kernel_config_file() { return kernel_process::kernel_config_paths().value(); }
fs::path marker_file() { return runtime_host_presence::runtime_host_marker_path().value(); }

INSTANTIATE_TEST_SUITE_P(Holds, DisconnectWhileAFailingHostLeaves,
                         ::testing::Values(HoldPoint{"FailingConnectCleanUp", kernel_config_file},
                                           HoldPoint{"HostsLastStep", marker_file}),
                         [](const ::testing::TestParamInfo<HoldPoint>& info) { return info.param.name; });

}  // namespace
}  // namespace pyrrox::runtime_host
