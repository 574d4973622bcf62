// A whole cache clear against the real components: the GUI stand-in connects
// in proxy mode through the built host, the stand-in kernel and Debian's
// v2ray; a second copy of the stand-in, without elevation, runs the cache
// clear on a recording shell, so the network is recovered by the elevated
// child the machine's runas starts (the stand-in's own executable through
// the client's process entry), which claims the operation and leaves its
// receipt. The worker accepts it, signs out, switches the profile and asks
// the shell to restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::runtime_host::end_to_end {
namespace {

namespace fs = std::filesystem;
using cache_clear::CacheClearPhase;

class CacheClearEndToEnd : public EndToEnd {};

TEST_F(CacheClearEndToEnd, AWorkerWithoutElevationRecoversThroughTheChildAndReachesTheRestart) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t d = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, d)) << snapshot_text();
    for (const auto& [service, entry] : cache_clear_worker::kSignOutCredentials) {
        session_store::testing::put_entry(service, entry, "{}");
    }
    const fs::path sealed = *sealed_store::sealed_record_path();
    ASSERT_TRUE(fs::exists(sealed));

    testing::PipedProcess clearer((build_dir() / "gui_standin").string(), {}, machine_.environment());
    clearer.write_line("cache-clear");
    const std::string answer = clearer.read_line();
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const std::size_t space = answer.find(' ', 3);
    ASSERT_NE(space, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(3, space - 3), "1") << answer;  // one restart
    const auto progress = nlohmann::json::parse(answer.substr(space + 1), nullptr, false);
    ASSERT_TRUE(progress.is_object()) << answer;
    EXPECT_EQ(progress.value("phase", ""), "restartRequested") << answer;
    EXPECT_TRUE(progress.at("errorCode").is_null()) << answer;
    EXPECT_EQ(progress.value("cacheDeferred", false), true) << answer;
    EXPECT_EQ(clearer.finish(), 0);

    const auto env = *cache_clear::resolve_cache_clear_environment();
    const auto read = cache_clear::read_cache_clear_state(env);
    ASSERT_TRUE(read) << read.error();
    const cache_clear::StoredOperation& op = *read->store.operation;
    EXPECT_EQ(op.phase, CacheClearPhase::RestartRequested);
    ASSERT_TRUE(op.child);  // the elevated child claimed it
    ASSERT_TRUE(op.recovery_result) << (op.recovery_failure ? op.recovery_failure->serialize() : "no failure");
    EXPECT_EQ(op.recovery_result->revision, d + 2);
    EXPECT_FALSE(op.recovery_failure);
    EXPECT_TRUE(op.auth_cleared);
    EXPECT_EQ(read->store.active_profile, std::optional<std::string>(op.id));
    EXPECT_TRUE(fs::is_directory(*cache_clear::resolve_cache_clear_target_path(
        env, cache_clear::Target::generation(op.id))));
    EXPECT_TRUE(session_store::testing::entries_present().empty());
    EXPECT_FALSE(fs::exists(sealed));

    ASSERT_TRUE(wait_hosts_gone());
    EXPECT_TRUE(kernels().empty());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::runtime_host::end_to_end
