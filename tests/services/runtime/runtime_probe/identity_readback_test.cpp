// The runtime identity readback on a simulated machine: the persisted session
// and the owner of 127.0.0.1:22109 from the simulated TCP owner table.
#include "services/runtime/runtime_probe/identity_readback.h"

#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "platform/child_process.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "support/fake_time.h"
#include "support/sim_network.h"

namespace pyrrox::runtime_probe {
namespace {

using namespace std::chrono_literals;
using json::Value;
using runtime_state_store::testing_support::sample_intent;
using runtime_state_store::testing_support::sample_snapshot;
using testing::set_tcp_owner_rows;

class IdentityReadback : public runtime_state_store::testing_support::StateMachine {
protected:
    void SetUp() override {
        // Started as itself, not through a shell's exec: a collection that came
        // before the exec would see the shell as the port's owner.
        platform::LaunchRequest request;
        request.executable = "/bin/sleep";
        request.arguments = {"3600"};
        auto owner = platform::ChildProcess::start(request);
        ASSERT_TRUE(owner) << owner.error();
        owner_ = std::move(owner).value();
        pid_ = owner_.identity().pid;
    }
    void TearDown() override { (void)owner_.terminate(1); }

    void write_state(const runtime_state_store::RuntimeIntentV2& intent,
                     const runtime_state_store::RuntimeSnapshotV2& snapshot) {
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }
    // Collected with the owner's own executable as the installation's kernel.
    Value collect(const platform::Path& kernel = "/bin/sleep") { return collect_runtime_probe(kernel, time_, time_); }

    testing::FakeTime time_;
    platform::ChildProcess owner_;
    std::uint32_t pid_ = 0;
};

TEST_F(IdentityReadback, SessionOfTheAppliedIntent) {
    auto intent = sample_intent(5);
    auto snapshot = sample_snapshot(5);
    snapshot.connection_started_at = "2025-03-04T05:06:08+00:00";
    write_state(intent, snapshot);
    set_tcp_owner_rows({{22109, "127.0.0.1", pid_}});
    Value r = collect();
    const Value owner = r.at("httpPortOwner");
    EXPECT_EQ(json::to_compact(r),
              R"({"appliedIntentRevision":5,"capturedAt":"2025-03-04T05:06:07+00:00","collectionErrors":[],)"
              R"("connectionStartedAt":"2025-03-04T05:06:08+00:00","httpPortOwner":)" +
                  json::to_compact(owner) +
                  R"(,"intentRevision":5,)"
                  R"("nodeFingerprint":"sha256:66570ff05a2074043084d4aca94293ef067530dde94ff4e92b8d8459253eb779",)"
                  R"("runtimeConnected":true})");
    EXPECT_EQ(owner.at("pid"), pid_);
    EXPECT_EQ(owner.at("observed"), true);
    EXPECT_EQ(owner.at("executableMatchesBundledKernel"), true);
    EXPECT_GT(owner.at("creationTime").get<std::uint64_t>(), 0u);
    EXPECT_EQ(collect("/bin/sh").at("httpPortOwner").at("executableMatchesBundledKernel"), false);
}

TEST_F(IdentityReadback, ConnectedOnlyWithAnActiveSessionAndNoFingerprintWithoutANode) {
    auto intent = sample_intent(5);
    intent.active_node_id = "";
    auto snapshot = sample_snapshot(4);
    snapshot.session_active = false;
    write_state(intent, snapshot);
    Value r = collect();
    EXPECT_EQ(r.at("runtimeConnected"), false);
    EXPECT_TRUE(r.at("nodeFingerprint").is_null());
    EXPECT_TRUE(r.at("connectionStartedAt").is_null());
    EXPECT_EQ(r.at("appliedIntentRevision"), 4);
}

TEST_F(IdentityReadback, OwnersOfTheHttpPort) {
    const std::uint32_t other = pid_ + 100000;
    struct Case {
        const char* name;
        std::vector<testing::TcpOwnerRow> rows;
        std::optional<std::size_t> count;  // ownerCount when not observed
    } cases[] = {
        {"nobody", {}, 0},
        {"one owner on loopback and wildcard", {{22109, "127.0.0.1", pid_}, {22109, "0.0.0.0", pid_}}, std::nullopt},
        {"wildcard binding only", {{22109, "0.0.0.0", pid_}}, std::nullopt},
        {"another loopback address", {{22109, "127.0.0.2", pid_}}, std::nullopt},
        {"two owners", {{22109, "127.0.0.1", pid_}, {22109, "0.0.0.0", other}}, 2},
        {"not a local binding, and the SOCKS port", {{22109, "192.168.1.23", other}, {22108, "127.0.0.1", other}}, 0},
        {"a connection, not a listener", {{22109, "127.0.0.1", other, 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_tcp_owner_rows(c.rows);
        Value r = collect();
        EXPECT_EQ(r.at("collectionErrors"), Value::array());
        if (c.count) {
            EXPECT_EQ(r.at("httpPortOwner"), (Value{{"observed", false}, {"ownerCount", *c.count}}));
        } else {
            EXPECT_EQ(r.at("httpPortOwner").at("pid"), pid_);
        }
    }
}

TEST_F(IdentityReadback, UnreadableOwnershipIsOneErrorWithoutAnOwner) {
    auto gone = kernel_process::test::start_shell("exit 0");
    const std::uint32_t gone_pid = gone.identity().pid;
    ASSERT_TRUE(gone.wait_for(5s));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        platform::Path kernel;
    } cases[] = {
        {"owner gone before its identity read", [&] { set_tcp_owner_rows({{22109, "127.0.0.1", gone_pid}}); },
         "/bin/sleep"},
        {"kernel executable missing", [&] { set_tcp_owner_rows({{22109, "127.0.0.1", pid_}}); },
         machine_.root() / "binaries" / "sing-box.exe"},
        {"owner table unreadable",
         [] {
             testing::inject_fault(
                 testing::fault("GetExtendedTcpTable", platform::sim::FaultKind::Fail, 31).always());
         },
         "/bin/sleep"},
    };
    write_state(sample_intent(5), sample_snapshot(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Value r = collect(c.kernel);
        EXPECT_FALSE(r.contains("httpPortOwner"));
        EXPECT_EQ(r.at("collectionErrors"), (Value{"native HTTP port/process ownership unavailable"}));
        EXPECT_EQ(r.at("intentRevision"), 5);
    }
}

TEST_F(IdentityReadback, UnloadableStateLeavesOnlyTimeErrorsAndOwner) {
    write_state(sample_intent(5), sample_snapshot(5));
    testing::inject_fault(testing::fault("ReadFile", platform::sim::FaultKind::Fail, 32, paths().intent.string()));
    set_tcp_owner_rows({});
    Value r = collect();
    EXPECT_EQ(json::to_compact(r),
              R"({"capturedAt":"2025-03-04T05:06:07+00:00","collectionErrors":["runtime identity readback unavailable"],)"
              R"("httpPortOwner":{"observed":false,"ownerCount":0}})");
}

}  // namespace
}  // namespace pyrrox::runtime_probe
