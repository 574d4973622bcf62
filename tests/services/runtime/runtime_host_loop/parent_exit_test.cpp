// The GUI's request withdrawn when the GUI is gone: only the intent the host
// was applying, only at the next revision, never over a newer one.
#include "services/runtime/runtime_host_loop/parent_exit.h"

#include <limits>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/background_process.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_loop {
namespace {

using runtime_state::RuntimeIntentV2;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

RuntimeIntentV2 intent_at(std::uint64_t revision, bool desired_running) {
    RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.desired_running = desired_running;
    intent.active_node_id = "node-7";
    intent.proxy_type = runtime_state::ProxyType::Proxy;
    intent.proxy_mode = runtime_state::ProxyMode::Rule;
    intent.kill_switch_enabled = true;
    intent.settings_revision = 41;
    intent.requested_ip_strategy = runtime_state::IpStrategy::Ipv6;
    intent.updated_at = "2025-01-01T00:00:00+00:00";
    return intent;
}

platform::Path intent_path() { return runtime_state_store::runtime_state_paths().value().intent; }

void store_intent(const RuntimeIntentV2& intent) {
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(intent_path(), intent).ok());
}

TEST(ParentExit, TheIntentTheHostWasApplyingIsWithdrawnAtTheNextRevision) {
    struct Case {
        const char* name;
        std::uint64_t seen_in_state;  // the revision of the state the loop hands over
        bool desired_running;
        std::optional<std::uint64_t> last_seen;
        std::uint64_t on_disk;  // what a GUI left in the file meanwhile
        std::optional<std::uint64_t> revoked_to;  // none: the file is left as it was
        std::uint64_t returned_revision;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"not running: nothing to withdraw", 8, false, 8, 8, std::nullopt, 8, std::nullopt},
        {"a newer intent the host never applied", 8, true, 7, 8, std::nullopt, 8, std::nullopt},
        {"the intent the host last saw", 8, true, 8, 8, 9, 9, std::nullopt},
        {"no pass has seen any intent", 8, true, std::nullopt, 8, 9, 9, std::nullopt},
        {"a GUI staged 9 after the decision", 8, true, 8, 9, std::nullopt, 9, std::nullopt},
        {"revision at its end", kMax, true, kMax, kMax, std::nullopt, kMax, "runtime intent revision overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        store_intent(intent_at(c.on_disk, c.desired_running));
        const std::string file_before = testing::read_file(intent_path().string());
        auto given = runtime_state_store::load_runtime_state().value();
        given.intent_revision = c.seen_in_state;

        auto result = handle_runtime_host_parent_exit(given, c.last_seen);

        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->intent_revision, c.returned_revision);
            if (c.returned_revision == c.seen_in_state) {
                EXPECT_EQ(*result, given);  // the given state, untouched
            }
        }
        if (!c.revoked_to) {
            EXPECT_EQ(testing::read_file(intent_path().string()), file_before);
            continue;
        }
        EXPECT_FALSE(result->desired_running);
        RuntimeIntentV2 after = runtime_state_store::prepare_runtime_state_dir().value();
        RuntimeIntentV2 expected = intent_at(*c.revoked_to, false);
        EXPECT_NE(after.updated_at, expected.updated_at);
        EXPECT_TRUE(after.updated_at.ends_with("+00:00")) << after.updated_at;
        expected.updated_at = after.updated_at;
        EXPECT_EQ(after, expected);  // every other field as it was loaded
    }
}

TEST(ParentExit, AnUnreadableIntentIsTheErrorAndNothingIsWritten) {
    testing::TempMachine machine;
    store_intent(intent_at(8, true));
    const std::string file_before = testing::read_file(intent_path().string());
    auto given = runtime_state_store::load_runtime_state().value();
    platform::sim::FaultSpec fault;
    fault.call = "ReadFile";
    fault.status = platform::kErrorAccessDenied;
    fault.key = intent_path().string();
    ASSERT_TRUE(platform::sim::add_fault(fault));

    auto result = handle_runtime_host_parent_exit(given, 8);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("read runtime state file failed (" + intent_path().string() + ")"))
        << result.error();
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(testing::read_file(intent_path().string()), file_before);
}

}  // namespace
}  // namespace pyrrox::runtime_host_loop
