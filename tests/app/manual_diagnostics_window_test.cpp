// The manual-session commands from the real window: the page reads the state
// of a session the probe created before the start and adds its own event,
// which the probe then finds in the session file.
#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

class ManualDiagnosticsWindow : public ShellProbeTest {
protected:
    ProcessResult probe(const std::vector<std::string>& steps) {
        return run_process(helper_executable("manual_session_probe"), steps, machine.environment());
    }
};

TEST_F(ManualDiagnosticsWindow, ThePageReadsAProbeMadeSessionAndAddsItsEvent) {
    auto created = probe({"create", "window-report", "2025-03-04T05:06:07+00:00"});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable()));
    auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for("document.readyState === 'complete'"));

    const json state = invoke("get_manual_diagnostics_state");
    ASSERT_EQ(state.value("ok", false), true) << state.dump();
    EXPECT_EQ(state["value"]["active"], true) << state.dump();
    EXPECT_EQ(state["value"]["reportId"], "window-report") << state.dump();
    EXPECT_EQ(state["value"]["startedAt"], "2025-03-04T05:06:07+00:00") << state.dump();

    const json appended = invoke("append_manual_diagnostic_event",
                                 {{"event", {{"key", "ui.note"}, {"message", "From the page"},
                                             {"details", {{"n", 1}}}, {"critical", true}}}});
    ASSERT_EQ(appended.value("ok", false), true) << appended.dump();
    // Written before the answer (the window records events of its own too).
    EXPECT_GE(appended["value"].value("eventCount", 0), 1) << appended.dump();
    EXPECT_EQ(invoke("append_manual_diagnostic_event",
                     {{"event", {{"key", "manual.routing.x"}, {"message", "m"}, {"details", nullptr}}}}),
              (json{{"ok", false}, {"error", "Reserved native evidence key"}}));

    auto read = probe({"read"});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("\"key\": \"ui.note\""), std::string::npos) << read.out;
    EXPECT_EQ(read.out.find("manual.routing.x"), std::string::npos) << read.out;
}

}  // namespace
}  // namespace pyrrox::testing
