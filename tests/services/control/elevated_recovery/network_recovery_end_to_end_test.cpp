// Network recovery after a real connection: the GUI stand-in connects through
// the built host, the stand-in kernel and Debian's v2ray, then
// `pyrrox --network-recovery clear` with the machine's elevation mark puts the
// machine back: one line, success, Off at the tombstone's revision, the host
// gone and no residue (no connection file either), also after host and
// kernel were killed in TUN mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::runtime_host::end_to_end {
namespace {

const std::string kRecoveryVerified =
    "managed processes exited; native route, DNS, TUN, port, proxy and WFP recovery verified";

class NetworkRecoveryEndToEnd : public EndToEnd {
protected:
    // Runs the clear and checks its one line; gives the line.
    json clear_and_expect_success() {
        // The stand-in's executable, which the host runs too: recovery finds
        // the host by its marker only when both are one program.
        auto result = testing::run_process((build_dir() / "gui_standin").string(), {"--network-recovery", "clear"},
                                           machine_.elevated_environment());
        EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
        EXPECT_FALSE(result.out.empty());
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        json line = json::parse(result.out, nullptr, false);
        EXPECT_EQ(line.value("success", false), true) << result.out << result.err;
        EXPECT_EQ(line.value("message", ""), kRecoveryVerified) << result.out;
        return line;
    }

    // Off at the tombstone: the revision after the recovery's stopped intent.
    void expect_off_at(std::uint64_t tombstone, const json& line) {
        EXPECT_EQ(intent_revision(), tombstone);
        auto s = snapshot();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->applied_intent_revision, tombstone);
        EXPECT_EQ(s->runtime_status, RuntimeStatus::Off);
        EXPECT_EQ(line["runtime"]["intentRevision"], tombstone);
        EXPECT_EQ(line["runtime"]["runtimeStatus"], "Off");
    }
};

TEST_F(NetworkRecoveryEndToEnd, AClearEndsAConnectedProxyRuntime) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();

    const json line = clear_and_expect_success();
    expect_off_at(r + 2, line);
    ASSERT_TRUE(wait_hosts_gone());
    for (const auto& host : host_records()) EXPECT_EQ(host["exitCode"], 0) << host.dump();
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

TEST_F(NetworkRecoveryEndToEnd, AClearAfterKillingHostAndKernelInTunMode) {
    start(true);
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();

    const auto running = kernels();
    ASSERT_EQ(running.size(), 1u);
    for (const auto& host : host_records()) {
        if (!host.contains("exitCode")) kill_hard(identity_of(host));
    }
    kill_hard({running[0].pid, running[0].creation_time});

    const json line = clear_and_expect_success();
    expect_off_at(r + 2, line);
    EXPECT_TRUE(kernels().empty());
    // The killed host's connection files go with the kernel they were written for.
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::runtime_host::end_to_end
