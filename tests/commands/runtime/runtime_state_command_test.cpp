// get_runtime_state on a temporary machine: the merge of the persisted state
// and the sealed node, the listener health, the node the kernel's files name,
// one emission equal to the answer.
#include "commands/runtime/runtime_state_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime_command_fixture.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::runtime {
namespace {

using namespace testing_support;

// Drives get_runtime_state against files on a temporary machine and compares the returned view,
// the shared view and the recorded events. A test arranges its state through change_state_files,
// the kernel file writer, the sealed store or the shared view, then calls ask, which hands the
// fixture's own sink, shared state and process state to the command. These objects outlive a
// single call, so what one call merged or emitted is still there for the next one in the same
// test. The tests cover the fallback to the kernel's files, the redaction of the answer and the
// failures that stop a call before it emits.
class RuntimeStateCommand : public ::testing::Test {
protected:
    // Members are built before the constructor body runs, so the temporary machine is already in
    // place when the state files are touched.
    RuntimeStateCommand() { change_state_files([](runtime_state::RuntimeIntentV2&, runtime_state::RuntimeSnapshotV2&) {}); }

    // Empty text stands for an absent file, not an empty one, so a file left by the previous row
    // is removed. Removing a path that does not exist is no error, so the first row needs no
    // special care.
    static void write_kernel_file(const std::filesystem::path& path, const std::string& text) {
        if (text.empty()) {
            std::filesystem::remove(path);
            return;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::filesystem::path selected_file() {
        return startup_recovery::sing_box_data_dir().value() / "sing-box-selected-node.json";
    }
    static std::filesystem::path config_file() { return kernel_process::kernel_config_paths().value(); }

    Result<runtime_state::RuntimeView> ask() { return get_runtime_state(sink, shared, process); }

    pyrrox::testing::TempMachine machine;
    RecordingEventSink sink;
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState process;
};

// In a row with a failure text `derived` is not compared; the shared id has to end up empty
// instead. An empty string in `derived` is a real id and differs from nullopt.
struct DerivationCase {
    const char* name;
    std::string selected;  // empty: no file
    std::string config;    // empty: no file
    std::optional<std::string> derived;
    std::string failure;   // part of the failure text; empty: success
};

TEST_F(RuntimeStateCommand, TheKernelsFilesNameTheNodeWhenNothingElseDoes) {
    // The selected file wins when its nodeId is a string that is not blank, and the id keeps its
    // spaces: "  node-7  " comes back unchanged. A blank or numeric nodeId falls through to
    // remarks.selectedNode.id, where even "" is taken as it stands. Text that is not JSON is an
    // error, not a reason to fall through: a broken selected file fails the call although the
    // configuration is well formed.
    const std::vector<DerivationCase> cases = {
        {"selected id kept untrimmed", R"({"nodeId":"  node-7  "})", R"({"remarks":{"selectedNode":{"id":"cfg"}}})",
         "  node-7  ", ""},
        {"blank selected id falls to the configuration", R"({"nodeId":" \t "})",
         R"({"remarks":{"selectedNode":{"id":"cfg-1"}}})", "cfg-1", ""},
        {"selected id of another type", R"({"nodeId":7})", R"({"remarks":{"selectedNode":{"id":"cfg-2"}}})", "cfg-2",
         ""},
        {"empty id from the configuration", "", R"({"remarks":{"selectedNode":{"id":""}}})", "", ""},
        {"configuration of another shape", "", R"({"remarks":{"selectedNode":"cfg"}})", std::nullopt, ""},
        {"neither file", "", "", std::nullopt, ""},
        {"selected file not JSON", "{nodeId", R"({"remarks":{"selectedNode":{"id":"cfg"}}})", std::nullopt, "line 1"},
        {"configuration not JSON", "", "[1,", std::nullopt, "line 1"},
    };
    // All rows share one fixture, so each writes both files again and plants "stale" in the shared
    // view. A row passes only if the call replaces that id, with the derived one or with none.
    for (const auto& c : cases) {
        write_kernel_file(selected_file(), c.selected);
        write_kernel_file(config_file(), c.config);
        (*shared.lock())->active_node_id = "stale";
        // The sink still holds the events of earlier rows, so a failing row is measured against
        // this count.
        const std::size_t emitted = sink.emitted().size();
        auto view = ask();
        if (!c.failure.empty()) {
            ASSERT_FALSE(view) << c.name;
            EXPECT_NE(view.error().find(c.failure), std::string::npos) << c.name << ": " << view.error();
            // Merged, nothing emitted.
            EXPECT_EQ((*shared.lock())->active_node_id, std::nullopt) << c.name;
            EXPECT_EQ(sink.emitted().size(), emitted) << c.name;
            continue;
        }
        ASSERT_TRUE(view) << c.name << ": " << view.error();
        EXPECT_EQ(view->active_node_id, c.derived) << c.name;
        EXPECT_EQ((*shared.lock())->active_node_id, c.derived) << c.name;
    }
}

TEST_F(RuntimeStateCommand, AKnownNodeIsShownRedactedAndTheKernelsFilesAreNotRead) {
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    ASSERT_TRUE(sealed_store::persist_active_node_context(vless_node("a")));
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.active_node_id = "a";
    });
    // Unreadable, and never looked at.
    write_kernel_file(selected_file(), "{ broken");
    write_kernel_file(config_file(), "{ broken");

    auto view = ask();
    // The same kind of broken text fails the call in the table test, so success here shows that an
    // id known from the intent keeps the files out of play.
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->active_node_id, "a");
    ASSERT_EQ(view->nodes.size(), 1u);
    EXPECT_EQ(view->nodes[0].name, "node a");
    EXPECT_EQ(view->nodes[0].url, std::nullopt);
    EXPECT_EQ(view->nodes[0].server_host, std::nullopt);
    EXPECT_EQ(view->nodes[0].user_agent, std::nullopt);
    EXPECT_EQ(view->proxy_health.socks_port, 22108);
    EXPECT_EQ(view->proxy_health.http_port, 22109);
    // The test starts no kernel, yet the health is filled in: the ports read as not ready, and the
    // time shows that a check was made.
    EXPECT_FALSE(view->proxy_health.ports_ready);
    EXPECT_FALSE(view->proxy_health.last_check_at.empty());
    // The shared view keeps the full node.
    EXPECT_EQ((*shared.lock())->nodes[0], vless_node("a"));

    // One emission per call, the answer itself.
    auto emitted = sink.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "runtime-state-updated");
    EXPECT_EQ(emitted[0].second, runtime_state::build_runtime_state_payload(*view).value());
    expect_no_node_secrets(emitted[0].second);
    // Nothing changed since the first call, and still a second event follows: equal states are not
    // held back.
    ASSERT_TRUE(ask());
    EXPECT_EQ(sink.emitted().size(), 2u);

    auto guard = diagnostics->lock();
    ASSERT_EQ(diagnostics->runtime_states.size(), 2u);
    EXPECT_EQ(diagnostics->runtime_states[0].label, "settings.get_runtime_state");
    // Diagnostics get the full copy, as the session redacts on its own.
    EXPECT_EQ(diagnostics->runtime_states[0].view.nodes[0].url, vless_node("a").url);
}

TEST_F(RuntimeStateCommand, AStateThatDoesNotLoadFailsAfterTheListenerHealth) {
    // The lock file cannot be opened: the load fails with its text.
    const auto lock = runtime_state_store::runtime_state_paths().value().lock;
    // A directory at the lock's path cannot be opened as a lock file. The file has to go first,
    // because create_directory does not replace one.
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    auto view = ask();
    ASSERT_FALSE(view);
    EXPECT_TRUE(view.error().starts_with("open runtime state lock failed")) << view.error();
    // The health reaches the shared view before the load is tried, so it stays there although the
    // call fails and emits nothing.
    EXPECT_FALSE((*shared.lock())->proxy_health.last_check_at.empty());
    EXPECT_TRUE(sink.emitted().empty());

    // An exception that unwinds past a held guard leaves the shared state refusing later locks, as
    // a poisoned mutex does. This has to stay the last step, since the fixture's shared state
    // cannot be read afterwards.
    try {
        auto held = shared.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ask().error(), "failed to lock shared state");
}

}  // namespace
}  // namespace pyrrox::commands::runtime
