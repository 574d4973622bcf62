// The listener supervision against the built stand-in kernel on the fixed local
// ports, with the machine's probes, owner table and identity reads: only the
// clock is injected, and where a case needs a failing status read the
// status's readiness flag is cleared, as a failed probe would leave it.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_supervision/listener_supervision.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::runtime_supervision {
namespace {

using namespace std::chrono_literals;

// Runs listener supervision against a real child process while fake time moves only between
// passes. start_kernel launches the kernel and stores it in kernel_; supervise_five_passes then
// reads its state, feeds each status to supervision, and leaves the last verdict in verification_
// and the event keys in keys_. The kernel must be stored first, since each pass expects a running
// process. tracker_ carries the failure count from pass to pass, and TearDown ends the child.
class ListenerStandIn : public ::testing::Test {
protected:
    void TearDown() override {
        // Both the result and the child inside it are checked, because a test can end before a
        // child was stored. The wait after terminate matters since the ports are fixed: the next
        // test's kernel needs 22108 free again.
        if (auto taken = kernel_process::take_kernel_child(kernel_); taken && *taken) {
            (void)(*taken)->terminate(1);
            (void)(*taken)->wait();
        }
    }

    // The stand-in kernel with its SOCKS listener on 22108 and HTTP on
    // `http_port`, stored as the managed child.
    std::uint32_t start_kernel(std::uint16_t http_port) {
        const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
        platform::LaunchRequest request;
        request.executable = testing::built_kernel_executable();
        request.arguments = {
            "run", "-c",
            testing::write_document(dir_, testing::listener_document(dir_, 22108, http_port, direct,
                                                                     testing::Document::array(), "direct", "error"))};
        request.standard_output = platform::StdioTarget::file(dir_.path() / "kernel.out");
        request.standard_error = platform::StdioTarget::file(dir_.path() / "kernel.err");
        auto kernel = platform::ChildProcess::start(request);
        if (!kernel) {
            ADD_FAILURE() << kernel.error();
            return 0;
        }
        // The pid is read before the child is moved into kernel_, after which the local result no
        // longer owns it.
        const std::uint32_t pid = kernel->identity().pid;
        EXPECT_TRUE(kernel_process::store_kernel_child(kernel_, std::move(kernel).value()));
        // Only the SOCKS listener is awaited. The foreign owner case gives the kernel HTTP port 0,
        // so a wait for it on 22109 could not succeed there.
        EXPECT_TRUE(testing::wait_until(
            [this] {
                auto status = kernel_process::read_kernel_process_state(kernel_, time_);
                return status && status->observation.socks_listening;
            },
            10s));
        return pid;
    }

    // Five failing passes a second apart: the fifth is cross-checked.
    bool supervise_five_passes(bool clear_readiness) {
        ops_ = listener_supervision_ops(kernel_, time_);
        // Only the two event sinks are replaced; probes, owner table and identity reads stay as
        // listener_supervision_ops made them.
        ops_.record_diagnostic_event = [this](std::string_view key, const std::string&, const json::Value&) {
            keys_.emplace_back(key);
        };
        ops_.record_attempt_event = [](const std::string&, const std::string&, const std::string&, const json::Value&) {
        };
        runtime_state::PersistedRuntimeState state;
        // The revision must equal the 3 in the input passed below, and the status must be
        // Connected, or the pass does not count as a failure.
        state.intent_revision = 3;
        state.runtime_status = runtime_state::RuntimeStatus::Connected;
        bool confirmed = false;
        for (int i = 0; i < 5; ++i) {
            // No advance before the first pass puts the five at 0, 1, 2, 3 and 4 s, so the fifth
            // meets both the count of five and the four seconds.
            if (i > 0) time_.advance(1s);
            auto status = kernel_process::read_kernel_process_state(kernel_, time_);
            if (!status) {
                ADD_FAILURE() << status.error();
                return false;
            }
            if (clear_readiness) status->health.ports_ready = false;
            EXPECT_TRUE(status->health.process_running);
            // Without clear_readiness the status read must report the ports unready by itself,
            // which it does when another process holds 22109.
            EXPECT_FALSE(status->health.ports_ready);
            // Overwritten on each pass, so the caller sees the result of the fifth alone.
            confirmed = supervise_local_listeners(tracker_, {true, 3}, state, *status, ops_);
            // The status lives for one pass only, so the verdict is copied out for the test to
            // inspect.
            verification_ = status->observation.runtime_verification;
        }
        return confirmed;
    }

    testing::TempMachine machine_;
    testing::TempDir dir_;
    testing::FakeTime time_;
    kernel_process::KernelProcessState kernel_;
    ListenerSupervisionOps ops_;
    ListenerFailureTracker tracker_;
    std::optional<runtime_state::RuntimeVerification> verification_;
    std::vector<std::string> keys_;
};

TEST_F(ListenerStandIn, BothProtocolsAnsweringHoldTheRestartBack) {
    start_kernel(22109);
    // The kernel answers on both ports here, so the readiness flag has to be cleared to make the
    // passes count as failures.
    EXPECT_FALSE(supervise_five_passes(true));
    ASSERT_TRUE(verification_);
    EXPECT_EQ(verification_->status, "limited");
    EXPECT_EQ(verification_->reason, "owner-observation-conflict");
    EXPECT_EQ(verification_->owner_observation, "managed");
    EXPECT_TRUE(verification_->managed_process_stable);
    EXPECT_EQ(verification_->socks_protocol_ready, true);
    EXPECT_EQ(verification_->http_protocol_ready, true);
    // Holding the restart back also ends the failure run, hence 0 and not 5.
    EXPECT_EQ(tracker_.failure_count, 0);
    EXPECT_EQ(keys_.back(), "runtime.health.listeners.candidate");
}

TEST_F(ListenerStandIn, AnotherProcessOnTheHttpPortConfirmsTheFailure) {
    // Bound before the kernel starts, so the owner table shows this test's pid on 22109. The
    // kernel gets HTTP port 0 and does not compete for it.
    testing::FixedPortListener squatter(22109);  // this test's own process
    start_kernel(0);
    EXPECT_TRUE(supervise_five_passes(false));
    ASSERT_TRUE(verification_);
    EXPECT_EQ(verification_->status, "foreign-owner");
    EXPECT_EQ(verification_->reason, "foreign-listener-owner");
    EXPECT_EQ(verification_->owner_observation, "foreign");
    EXPECT_EQ(verification_->socks_tcp_reachable, std::nullopt);  // no probe for a foreign owner
    EXPECT_TRUE(tracker_.confirmed);
    // A confirmed failure keeps its count, unlike the held-back restart, which resets it.
    EXPECT_EQ(tracker_.failure_count, 5);
    EXPECT_EQ(keys_.back(), "runtime.health.listeners.confirmed");
}

}  // namespace
}  // namespace pyrrox::runtime_supervision
