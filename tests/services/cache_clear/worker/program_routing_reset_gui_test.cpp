// The reset against the real program-routing store as the GUI uses it: the
// GUI stand-in saves and freezes program rules through the page's save, the
// reset runs, and the stand-in's next read of program routing shows the
// feature off, no rules and the policy hash of the disabled settings.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/program_routing/program_routing_arguments.h"
#include "services/cache_clear/worker/program_routing_reset.h"
#include "services/program_routing/rules/policy_hash.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
namespace pr = program_routing;

constexpr const char* kGuiResetOperation = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

TEST(ProgramRoutingResetWithTheGui, TheGuisNextReadShowsTheRulesGone) {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::PipedProcess gui((pyrrox::testing::build_dir() / "gui_standin").string(), {},
                                      machine.elevated_environment());
    // Drops the three characters of "ok " and parses the rest. The min keeps substr from throwing
    // on a shorter answer, and broken JSON gives a discarded value instead of an exception.
    const auto state = [&] {
        gui.write_line("program-routing-state");
        const std::string answer = gui.read_line();
        EXPECT_TRUE(answer.starts_with("ok ")) << answer;
        return nlohmann::json::parse(answer.substr(std::min<std::size_t>(3, answer.size())), nullptr, false);
    };

    commands::program_routing::SaveRequest request;
    request.operation_id = "9e4f2a61-7c3b-4d58-b0a6-1f2e3d4c5b10";
    request.editor_session_id = "5b0c7e3a-9d41-4f6e-8a2b-3c5d7e9f1a20";
    request.local_revision = 1;
    request.settings.enabled = true;
    pr::ProgramRule rule;
    rule.id = "0f8fad5b-d9cb-469f-a165-708677289501";
    rule.enabled = true;
    rule.display_name = "app.exe";
    rule.match_kind = pr::ProgramMatchKind::ExecutablePath;
    rule.match_value = "C:\\Apps\\app.exe";
    rule.action = pr::ProgramRuleAction::Proxy;
    request.settings.rules.push_back(rule);
    // Freezing is what fills the policies folder checked below; without it, finding the folder
    // empty after the reset would prove nothing.
    request.freeze_for_apply = true;
    gui.write_line("save-program-rules " + request.serialize());
    ASSERT_EQ(gui.read_line(), "ok");
    // Kept from before the reset, because the revision expected afterwards is counted from this
    // one.
    const nlohmann::json saved = state()["snapshot"];
    ASSERT_EQ(saved["settings"]["enabled"], true) << saved.dump();
    const fs::path dir = machine.roaming_app_data() / "pyrrox-desktop" / "program-routing";
    ASSERT_FALSE(fs::is_empty(dir / "policies"));

    auto reset = reset_program_routing_store_for_cache_clear(kGuiResetOperation, [] { return false; });
    ASSERT_TRUE(reset) << reset.error();

    const nlohmann::json after = state()["snapshot"];
    EXPECT_EQ(after["settings"], nlohmann::json::parse(R"({"enabled":false,"unmatchedAction":"direct","rules":[]})"));
    EXPECT_EQ(after["policyHash"], pr::compute_policy_hash(pr::ProgramRoutingSettings{}));
    // The reset is one more save on top of the old state: the revision goes up by one and does not
    // start again.
    EXPECT_EQ(after["revision"], saved["revision"].get<std::uint64_t>() + 1);
    // Only the contents go. is_empty throws on a missing path, so the folder itself has to be
    // there still, as does the lock file beside it.
    EXPECT_TRUE(fs::is_empty(dir / "policies"));
    EXPECT_TRUE(fs::exists(dir / ".saved.lock"));
    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
