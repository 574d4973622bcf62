/*
 * Admission of a one-click diagnostic run is checked here against the process-wide gate: which
 * refusal text wins, and how long the run mark lives. The tests write the gate directly, call
 * admit_diagnostic_run with seams that log when they are asked, then read the gate back. An
 * admitted run holds a movable mark whose destruction clears diagnostics_run_active, and
 * DiagnosticRunState joins that mark to an open capture that has to be finished first. The gate is
 * shared by the tests, so each of them sets it before its first admission.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/run_state.h"
#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::one_click {
namespace run_admission_test {

using operation_gate::DiagnosticsOperationGate;
using operation_gate::lock_diagnostics_operation_gate;

// Copies the gate out. The object returned by the lock call is a temporary that ends with the
// return statement, so a test holds nothing while it goes on to call admit_diagnostic_run.
DiagnosticsOperationGate gate_now() { return *lock_diagnostics_operation_gate(); }
void set_gate(const DiagnosticsOperationGate& g) { *lock_diagnostics_operation_gate() = g; }

bool same(const DiagnosticsOperationGate& a, const DiagnosticsOperationGate& b) { return a == b; }

// The defaults describe a free gate with both seams passing. The recording has three outcomes:
// false lets the run on, true refuses it with the manual text, and a failure refuses it with its
// own error.
struct Situation {
    Result<void> startup = Result<void>{};
    Result<bool> recording = false;
    bool restart = false;
    bool running = false;
    bool manual = false;
    bool self_test = false;
    std::uint64_t mutations = 0;
};

// The seams keep a copy of the situation but a reference to asked, so the list has to outlive the
// checks. Its order shows which seam was consulted first and whether the second was reached.
AdmissionChecks checks_for(const Situation& s, std::vector<std::string>& asked) {
    return AdmissionChecks{
        [&asked, s] {
            asked.push_back("startup");
            return s.startup;
        },
        [&asked, s] {
            asked.push_back("manual");
            return s.recording;
        },
    };
}

TEST(DiagnosticRunAdmissionTest, RefusesWithTheFirstTextInOrderAndChangesNothing) {
    const std::string manual_text(kManualDiagnosticsActive);
    // Every combination of the five gate fields, each seam passing or failing.
    for (int bits = 0; bits < 128; ++bits) {
        // Bits 1, 2 and 4 drive the seams, 8 to 64 the gate. With bits 24 both restart and running
        // are set and the restart text wins; with bits 22 the recording query fails, and its error
        // wins over the running diagnostics. Bit 4 has a meaning only beside bit 2.
        Situation s;
        if (bits & 1) s.startup = fail("startup recovery did not reach a terminal state");
        if (bits & 2) s.recording = (bits & 4) ? Result<bool>(fail("failed to lock manual diagnostic recorder"))
                                               : Result<bool>(true);
        s.restart = bits & 8;
        s.running = bits & 16;
        s.manual = bits & 32;
        s.self_test = bits & 64;
        for (std::uint64_t mutations : {std::uint64_t{0}, std::uint64_t{2}}) {
            s.mutations = mutations;
            std::string expected;
            std::vector<std::string> expected_asked = {"startup"};
            if (bits & 1) {
                expected = "startup recovery did not reach a terminal state";
            } else {
                expected_asked.push_back("manual");
                if (bits & 2) expected = (bits & 4) ? "failed to lock manual diagnostic recorder" : manual_text;
                else if (s.restart) expected = kClientRestartInProgress;
                else if (s.running) expected = kDiagnosticsAlreadyRunning;
                else if (s.manual) expected = manual_text;
                else if (s.self_test) expected = operation_gate::kSelfTestRunning;
                else if (s.mutations) expected = kRuntimeMutationInProgress;
            }
            // Bits 0 and 4 without mutations describe a free gate, where admission succeeds; that
            // path belongs to the next test.
            if (expected.empty()) continue;

            DiagnosticsOperationGate before;
            before.open_window_count = 1;
            before.cache_clear_active = s.restart;
            before.cache_clear_restart_pending = s.restart;
            before.diagnostics_run_active = s.running;
            before.manual_diagnostics_running = s.manual;
            before.self_test_running = s.self_test;
            before.active_operations = s.mutations;
            // Raised beforehand because a successful admission lowers it: a refusal that touched
            // the flag would show in the comparison below.
            before.diagnostics_cancel_requested = true;
            set_gate(before);
            std::vector<std::string> asked;
            auto admitted = admit_diagnostic_run(checks_for(s, asked));
            ASSERT_FALSE(admitted) << "case " << bits << "/" << mutations;
            EXPECT_EQ(admitted.error(), expected) << "case " << bits << "/" << mutations;
            EXPECT_EQ(asked, expected_asked) << "case " << bits;
            EXPECT_TRUE(same(gate_now(), before)) << "case " << bits << "/" << mutations;
        }
    }
}

TEST(DiagnosticRunAdmissionTest, AdmitsOnceAndClearsTheMarkWhenTheRunEnds) {
    DiagnosticsOperationGate free_gate;
    free_gate.diagnostics_cancel_requested = true;
    free_gate.open_window_count = 2;  // windows do not hold a run back
    // Without cache_clear_restart_pending this flag does not refuse the run; the restart cases
    // above set both.
    free_gate.cache_clear_active = true;
    set_gate(free_gate);
    std::vector<std::string> asked;
    {
        auto first = admit_diagnostic_run(checks_for({}, asked));
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(gate_now().diagnostics_run_active);
        EXPECT_FALSE(gate_now().diagnostics_cancel_requested);
        auto second = admit_diagnostic_run(checks_for({}, asked));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), kDiagnosticsAlreadyRunning);
        EXPECT_TRUE(gate_now().diagnostics_run_active);
        // Moving hands the duty to clear the mark to the new object, which the closing brace
        // destroys.
        DiagnosticRunMark moved = std::move(first).value();
        EXPECT_TRUE(gate_now().diagnostics_run_active);
    }
    EXPECT_FALSE(gate_now().diagnostics_run_active);
    auto again = admit_diagnostic_run(checks_for({}, asked));
    EXPECT_TRUE(again) << again.error();
}

TEST(DiagnosticRunAdmissionTest, TheStateFinishesAnOpenCaptureBeforeClearingTheMarkEvenWhenUnwinding) {
    set_gate({});
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, bool>> finishes;  // reason, mark still set
    auto finisher = [&finishes](std::string_view reason) -> Result<json::Value> {
        finishes.emplace_back(std::string(reason), gate_now().diagnostics_run_active);
        return fail("the finish's outcome is discarded");
    };
    try {
        auto mark = admit_diagnostic_run(checks_for({}, asked));
        ASSERT_TRUE(mark) << mark.error();
        // Unwinding destroys the state, and its capture must be finished while the mark is still
        // set; in the other order a second run could be admitted beside an open capture.
        DiagnosticRunState state(std::move(mark).value(), {});
        state.capture.emplace(DiagnosticRunGuard::active(finisher));
        throw std::runtime_error("a hook after admission");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].first, kRunDropReason);
    EXPECT_TRUE(finishes[0].second);
    EXPECT_FALSE(gate_now().diagnostics_run_active);

    // The run's own finish: the guard finishes nothing after it; a failed start none at all.
    finishes.clear();
    {
        auto guard = DiagnosticRunGuard::active(finisher);
        auto own = guard.finish("cache-clear-handoff");
        // The finisher answered with a failure, yet a value is present: it tells that the finish
        // ran, not that it succeeded. The second call comes back empty.
        ASSERT_TRUE(own.has_value());
        EXPECT_FALSE(guard.capture_active());
        EXPECT_FALSE(guard.finish("cache-clear-handoff").has_value());
        auto failed = DiagnosticRunGuard::start_failed("kernel log folder unavailable");
        EXPECT_EQ(failed.capture_start_error(), "kernel log folder unavailable");
        EXPECT_FALSE(failed.capture_active());
    }
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].first, "cache-clear-handoff");
}

}  // namespace run_admission_test
}  // namespace pyrrox::one_click
