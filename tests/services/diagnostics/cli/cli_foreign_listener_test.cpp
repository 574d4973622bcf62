// Another program on one of the client's ports (22108, 22109, 22110), each
// way such a program behaves (a proxy answering 502 as a dead node's does, one
// accepting and silent, one closing at once), bound to 127.0.0.1, to 0.0.0.0
// or on both stacks to "::" (which the IPv6 owner table alone lists), against
// the built host's connect and the command line's three proxy commands: both
// name the port and the program, and no connection at all is made to it.
#include <gtest/gtest.h>

#include <tuple>

#include "cli_local_proxy.h"
#include "services/kernel/kernel_process/port_owners.h"
#include "support/build_paths.h"

namespace pyrrox::diagnostic_cli::local_proxy_test {
namespace {

using ForeignCase = std::tuple<std::uint16_t, const char*, const char*>;

class ForeignListener : public DiagnosticCliLocalProxy, public ::testing::WithParamInterface<ForeignCase> {
protected:
    // Starts the other program on the case's port; its pid.
    std::uint32_t start_holder() {
        requests_ = (dir_.path() / "requests.txt").string();
        connections_ = (dir_.path() / "connections.txt").string();
        const auto [port, behaviour, binding] = GetParam();
        holder_ = std::make_unique<pyrrox::testing::PipedProcess>(
            pyrrox::testing::helper_executable("port_holder"),
            std::vector<std::string>{std::to_string(port), behaviour, requests_, binding, connections_},
            machine_.environment());
        const std::string ready = holder_->read_line();
        EXPECT_TRUE(ready.starts_with("listening ")) << ready;
        return static_cast<std::uint32_t>(std::stoul(ready.substr(10)));
    }

    void TearDown() override {
        if (holder_) holder_->finish();
        DiagnosticCliLocalProxy::TearDown();
    }

    std::string requests_;
    std::string connections_;
    std::unique_ptr<pyrrox::testing::PipedProcess> holder_;
};

TEST_P(ForeignListener, IsNamedByTheConnectAndTheCommandLine) {
    start();
    const std::uint32_t pid = start_holder();
    const auto port = std::get<0>(GetParam());
    const std::string sentence = "127.0.0.1:" + std::to_string(port) +
                                 " is used by another program: port_holder (process " + std::to_string(pid) +
                                 "). Close it, or quit the other proxy client, and connect again.";
    ASSERT_EQ(kernel_process::foreign_port_owner_message({port, pid, "port_holder"}), sentence);

    ASSERT_NO_FATAL_FAILURE(expect_limited_without_probes(pyrrox::testing::pyrrox_executable(), sentence));

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    // The failed connect ends in "error" with the sentence, after its clean-up
    // has passed through "disconnecting".
    const std::uint64_t revision = intent_revision();
    EXPECT_TRUE(pyrrox::testing::wait_until(
        [&] {
            auto s = snapshot();
            return s && s->applied_intent_revision == revision && s->runtime_status == runtime_state::RuntimeStatus::Error &&
                   s->failure_reason.value_or("").find(sentence) != std::string::npos;
        },
        runtime_host::end_to_end::kFlowLimit))
        << snapshot_text();
    EXPECT_TRUE(kernels().empty()) << "the kernel was started beside the other program";

    ASSERT_NO_FATAL_FAILURE(expect_limited_without_probes(pyrrox::testing::pyrrox_executable(), sentence));
    EXPECT_EQ(runtime_host::end_to_end::read_text(requests_), "") << "something was sent through the other program";
    EXPECT_EQ(runtime_host::end_to_end::read_text(connections_), "") << "the other program was connected to";
}

// Every port and behaviour on 127.0.0.1; each binding beside it on every port,
// with the behaviours taking turns.
INSTANTIATE_TEST_SUITE_P(PortsAndBehaviours, ForeignListener,
                         ::testing::Values(ForeignCase{22108, "502", "127.0.0.1"},
                                           ForeignCase{22108, "silent", "127.0.0.1"},
                                           ForeignCase{22108, "close", "127.0.0.1"},
                                           ForeignCase{22109, "502", "127.0.0.1"},
                                           ForeignCase{22109, "silent", "127.0.0.1"},
                                           ForeignCase{22109, "close", "127.0.0.1"},
                                           ForeignCase{22110, "502", "127.0.0.1"},
                                           ForeignCase{22110, "silent", "127.0.0.1"},
                                           ForeignCase{22110, "close", "127.0.0.1"},
                                           ForeignCase{22108, "silent", "0.0.0.0"},
                                           ForeignCase{22109, "close", "0.0.0.0"},
                                           ForeignCase{22110, "502", "0.0.0.0"},
                                           ForeignCase{22108, "close", "::"},
                                           ForeignCase{22109, "502", "::"},
                                           ForeignCase{22110, "silent", "::"}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) {
                             const std::string behaviour = std::get<1>(info.param);
                             const std::string binding = std::get<2>(info.param);
                             return "Port" + std::to_string(std::get<0>(info.param)) +
                                    (behaviour == "502" ? std::string("Answering502")
                                     : behaviour == "silent" ? std::string("AcceptingSilent")
                                                             : std::string("ClosingAtOnce")) +
                                    (binding == "127.0.0.1" ? std::string()
                                     : binding == "0.0.0.0" ? std::string("OnAnyAddress")
                                                            : std::string("OnBothStacks"));
                         });

}  // namespace
}  // namespace pyrrox::diagnostic_cli::local_proxy_test
