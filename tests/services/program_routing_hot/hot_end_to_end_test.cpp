// Saved program rules applied to a running TUN connection without a
// reconnect, end to end on a simulated machine: the GUI stand-in saves and
// freezes the rules through the page's save command and connects, the built
// host runs the stand-in kernel (its synthetic-flow channel in the
// environment) with Debian's v2ray as the node, and its program-rule
// publisher takes what the commands write to the kernel pass by pass. The
// waits poll what the host's and the kernel's own one-second passes bring
// about, each bounded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/json/writer.h"
#include "services/program_routing/journal.h"
#include "services/program_routing/store.h"
#include "services/runtime_snapshot/hot_status.h"
#include "services/runtime_state_store/state_loader.h"
#include "commands/program_routing/program_routing_save.h"

#include "program_rule_settings.h"
#include "services/runtime_host/end_to_end_fixture.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace pr = pyrrox::program_routing;
using runtime_host::end_to_end::EndToEnd;
using runtime_host::end_to_end::kFlowLimit;
using runtime_state::RuntimeStatus;
using testing_support::content_settings;

constexpr const char* kAlpha = "C:\\Apps\\alpha.exe";
constexpr const char* kBeta = "C:\\Apps\\beta.exe";
constexpr const char* kGamma = "C:\\Apps\\gamma.exe";
constexpr const char* kEditor = "5b0c7e3a-9d41-4f6e-8a2b-3c5d7e9f1a20";

class HotEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        socket_ = (dir_.path() / "flows.sock").string();
        start(false, {{"PYRROX_KERNEL_FLOW_SOCKET", socket_}});
    }

    // The page's save of `settings` over the saved revision it last read.
    std::string save(const pr::ProgramRoutingSettings& settings, bool freeze) {
        commands::program_routing::SaveRequest request;
        request.operation_id = "9e4f2a61-7c3b-4d58-b0a6-1f2e3d4c5b" + std::to_string(10 + saves_);
        request.editor_session_id = kEditor;
        request.local_revision = ++saves_;
        request.expected_saved_revision = saved_revision_;
        request.settings = settings;
        request.freeze_for_apply = freeze;
        const std::string answer = command("save-program-rules " + request.serialize());
        if (answer == "ok") ++saved_revision_;
        return answer;
    }

    pr::Path routing_dir() { return pr::resolve_program_routing_dir().value(); }

    std::optional<pr::Journal> journal() {
        auto read = pr::read_hot_publication(routing_dir());
        if (!read || !*read) return std::nullopt;
        return **read;
    }

    // Polls the journal until `ready` holds, within the flows' limit.
    bool wait_for_journal(const std::function<bool(const pr::Journal&)>& ready) {
        return testing::wait_until(
            [&] {
                auto j = journal();
                return j && ready(*j);
            },
            kFlowLimit);
    }

    // The diagnostic snapshot's "programRouting" for the state on disk.
    nlohmann::json program_routing() {
        auto state = runtime_state_store::load_runtime_state();
        if (!state) return {{"loadError", state.error()}};
        return nlohmann::json::parse(json::to_compact(runtime_snapshot::build_hot_status(*state)));
    }

    std::string socket_;
    std::uint64_t saves_ = 0;
    std::uint64_t saved_revision_ = 0;
};

TEST_F(HotEndToEnd, SavedRulesReachTheRunningKernelWithoutAReconnect) {
    // Saved, frozen rules before the connect: the launch carries them.
    ASSERT_EQ(save(content_settings({{kAlpha, pr::ProgramRuleAction::Proxy}}), true), "ok");
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();

    ASSERT_TRUE(wait_for_journal([](const pr::Journal& j) { return j.applied.has_value(); }))
        << (journal() ? journal()->serialize() : "no journal");
    const pr::Journal launched = *journal();
    EXPECT_EQ(launched.applied->target, launched.launch_target);
    EXPECT_EQ(launched.launch_target.source_saved_revision, 1u);
    EXPECT_FALSE(launched.source_error) << *launched.source_error;

    ASSERT_TRUE(testing::wait_until([&] { return program_routing().value("phase", "") == "applied"; }, kFlowLimit))
        << program_routing().dump();
    const nlohmann::json status = program_routing();
    EXPECT_EQ(status.size(), 23u) << status.dump();
    EXPECT_EQ(status["status"], "confirmed") << status.dump();
    EXPECT_EQ(status["intentRevision"], r);
    EXPECT_EQ(status["acceptedSavedRevision"], 1);
    EXPECT_EQ(status["lastWholeSavedRevision"], 1);
    EXPECT_EQ(status["contentReady"], true);
    EXPECT_TRUE(status["error"].is_null()) << status.dump();

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
