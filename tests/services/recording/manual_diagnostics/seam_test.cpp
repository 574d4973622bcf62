// The manual-diagnostics seam: the production session answers from the
// session file and records bound events into it (a passive sample without a
// test case answers "not recorded"), and a double installed through the scoped hook receives every call, until
// the hook ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "session_fixtures.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics {
namespace {

namespace testing_fixtures = session_testing;

const ManualDiagnosticBinding kSeamBinding{"report-1", "2025-03-04T05:06:07+00:00"};

json::Value details_of_one() { return json::Value{{"n", 1}}; }

// Calls every operation of the seam once; gives what each answered, as text.
std::vector<std::string> call_every_seam_operation() {
    const json::Value details{{"n", 1}};
    std::vector<std::string> answers;
    auto outcome = [](const Result<bool>& r) { return r ? (*r ? "recorded" : "not recorded") : "error: " + r.error(); };
    answers.push_back(is_manual_diagnostics_active() ? "active" : "inactive");
    emit_manual_diagnostic_event("test.event", "Test event", details, true);
    emit_manual_diagnostic_event("test.event", "Test event", details, false);
    answers.push_back(current_manual_diagnostic_binding() ? "bound" : "unbound");
    ManualDiagnosticsState state = refresh_manual_diagnostics_state();
    answers.push_back(state.report_id || state.started_at || state.active || state.active_test_case ? "session"
                                                                                                   : "no session");
    answers.push_back(outcome(record_bound_manual_diagnostic_event(kSeamBinding, "test.event", "Test event", details)));
    answers.push_back(outcome(record_manual_routing_live_event(kSeamBinding.report_id, kSeamBinding.started_at,
                                                               "manual.routing.transition", "Routing", details)));
    answers.push_back(collect_validation_evidence().dump());
    answers.push_back(
        outcome(record_passive_validation_connections(kSeamBinding, json::Value::array(), details, details, "case-1")));
    return answers;
}

TEST(ManualDiagnosticsSeam, TheProductionSessionAnswersFromTheSessionFile) {
    testing::TempMachine machine;
    testing_fixtures::reset_process_session_state();
    EXPECT_EQ(call_every_seam_operation(),
              (std::vector<std::string>{"inactive", "unbound", "no session", "not recorded", "not recorded",
                                        R"({"available":false,"ready":false,"reason":"snapshot-unavailable"})",
                                        "not recorded"}));
    EXPECT_EQ(current_manual_diagnostic_session().value(), false);
    // The events emitted without a session reach the writer before there is one.
    ASSERT_TRUE(store::flush_manual_diagnostic_events());

    auto session = testing_fixtures::session_of(kSeamBinding.report_id, kSeamBinding.started_at);
    ASSERT_TRUE(store::write_manual_diagnostic_session(session, false));
    EXPECT_EQ(current_manual_diagnostic_session().value(), true);
    EXPECT_TRUE(is_manual_diagnostics_active());
    EXPECT_EQ(current_manual_diagnostic_binding(), kSeamBinding);
    emit_manual_diagnostic_event("seam.event", "Seam event", json::Value{{"n", 1}}, false);
    ASSERT_TRUE(store::flush_manual_diagnostic_events());
    const ManualDiagnosticsState state = refresh_manual_diagnostics_state();
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.report_id, kSeamBinding.report_id);
    EXPECT_EQ(state.event_count, 1u);
    // Both bound recordings are the report-bound recording of the session file.
    EXPECT_EQ(record_bound_manual_diagnostic_event(kSeamBinding, "traffic.sample", "Traffic", details_of_one()).value(),
              true);
    EXPECT_EQ(record_manual_routing_live_event(kSeamBinding.report_id, "", "manual.routing.transition", "Routing",
                                               details_of_one())
                  .value(),
              true);
    EXPECT_EQ(record_bound_manual_diagnostic_event({"report-2", kSeamBinding.started_at}, "traffic.sample", "Traffic",
                                                   details_of_one())
                  .value(),
              false);
    EXPECT_EQ(refresh_manual_diagnostics_state().event_count, 3u);
    testing_fixtures::reset_process_session_state();
}

TEST(ManualDiagnosticsSeam, AnInstalledDoubleReceivesEveryCallUntilItsHookEnds) {
    {
        testing::ManualDiagnosticsDoubleScope session;
        session->binding = kSeamBinding;
        session->state.report_id = kSeamBinding.report_id;
        session->state.started_at = kSeamBinding.started_at;
        session->state.active = true;
        session->bound_result = fail("disk full");
        {
            // A nested hook stands in front while it lives, then the outer one is back.
            testing::ManualDiagnosticsDoubleScope inner;
            inner->active = false;
            EXPECT_FALSE(is_manual_diagnostics_active());
            emit_manual_diagnostic_event("inner.event", "Inner", json::Value::object(), false);
            EXPECT_EQ(inner->events.size(), 1u);
        }
        EXPECT_EQ(call_every_seam_operation(),
                  (std::vector<std::string>{"active", "bound", "session", "error: disk full", "error: disk full",
                                            R"({"evidence":"test"})", "recorded"}));
        ASSERT_EQ(session->events.size(), 2u);
        EXPECT_EQ(session->events[0].key, "test.event");
        EXPECT_EQ(session->events[0].message, "Test event");
        EXPECT_EQ(session->events[0].details, (json::Value{{"n", 1}}));
        EXPECT_TRUE(session->events[0].must_write);
        EXPECT_FALSE(session->events[1].must_write);
        ASSERT_EQ(session->bound.size(), 2u);
        EXPECT_EQ(session->bound[0].binding, kSeamBinding);
        EXPECT_EQ(session->bound[1].key, "manual.routing.transition");
        ASSERT_EQ(session->passive.size(), 1u);
        EXPECT_EQ(session->passive[0].case_id, "case-1");
        EXPECT_EQ(session->passive[0].connections, json::Value::array());
        EXPECT_EQ(session->refreshes, 1);
        EXPECT_EQ(session->evidence_collections, 1);
    }
    EXPECT_FALSE(is_manual_diagnostics_active());
    EXPECT_FALSE(current_manual_diagnostic_binding());
}

// Detached threads of the process (the traffic sampler and observer) ask the
// seam until the very end, also after the process's exit has run the static
// destructors. An exit handler registered before the seam's first use runs
// after them; it first takes back, zeroed, the small blocks the exit freed, so
// a seam that had ended would act on that memory and crash.
TEST(ManualDiagnosticsSeamDeathTest, TheSeamStillAnswersAfterTheStaticDestructorsRan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                for (int i = 0; i < 16; ++i) std::memset(std::malloc(24), 0, 24);
                const bool answered = !is_manual_diagnostics_active() && !current_manual_diagnostic_binding();
                std::_Exit(answered ? 0 : 1);
            });
            (void)is_manual_diagnostics_active();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
