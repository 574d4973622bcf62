// The WFP mutation lease against a holder in another process: the wait it
// chooses (30 s, or the thread's deadline capped at 2 s), a deadline already
// passed, and a holder that died holding it.
#include "services/network/kill_switch_cleanup/wfp_lease.h"

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "platform/security.h"
#include "platform/sim/faults.h"
#include "support/sim_network.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

using namespace std::chrono_literals;

// Sets a second process, mutex_holder, against the lease and measures on a fake clock how long the
// lease waits. LeaseMachine ties the parts together: it derives the mutex name from the current
// user's SID, and its pacer turns each step of a mutex wait into fake time, so a 30 s timeout
// costs no such real time. The pacer is global and captures this, so one LeaseMachine lives at a
// time, and its destructor removes the pacer while the clock still exists. A holder has to report
// "held" before the lease is tried.
struct LeaseMachine {
    testing::TempMachine machine;
    testing::FakeTime time;
    std::string sid = platform::current_user_sid_string().value();
    // Has to stay below sid: members are initialised in the order of declaration, and the name is
    // built from the SID.
    std::string name = wfp_mutation_mutex_name(sid);

    // Waits on a held mutex pass on the fake clock.
    LeaseMachine() {
        platform::set_mutex_wait_pacer([this](std::chrono::milliseconds step) { time.sleep_for(step); });
    }
    ~LeaseMachine() { platform::set_mutex_wait_pacer({}); }

    std::chrono::milliseconds waited() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.elapsed());
    }
};

TEST(WfpMutationLease, HeldElsewhereTimesOutAfterTheChosenWait) {
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> deadline_in;
        const char* failure;
        std::chrono::milliseconds waited;
    };
    // With 5000 ms left the cap applies and the wait is 2000 ms; with 1500 ms left the deadline is
    // nearer and sets the wait itself.
    const Case cases[] = {
        {"no deadline", std::nullopt, "WFP mutation lease timeout after 30000 ms", 30000ms},
        {"deadline 5 s away", 5000ms, "WFP mutation lease timeout after 2000 ms", 2000ms},
        {"deadline 1.5 s away", 1500ms, "WFP mutation lease timeout after 1500 ms", 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine and clock for each case, so waited() counts this case's steps alone.
        LeaseMachine m;
        // Another process is needed because a Windows mutex can be taken again by the thread that
        // owns it; a holder on this thread would not make the lease wait.
        testing::PipedProcess holder(testing::helper_executable("mutex_holder"),
                                     {m.machine.root().string(), m.name, wfp_mutation_security_descriptor(m.sid)});
        // Without this line the lease could reach the mutex before the holder does.
        ASSERT_EQ(holder.read_line(), "held");
        // An optional keeps the scope alive past the if, through the acquire call, and leaves it
        // out where the case has no deadline.
        std::optional<startup_recovery::ResourceLockDeadlineScope> scope;
        if (c.deadline_in) scope.emplace(m.time.steady_now() + *c.deadline_in);
        auto lease = acquire_wfp_mutation_lease(m.time);
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), c.failure);
        EXPECT_EQ(m.waited(), c.waited);
    }
}

TEST(WfpMutationLease, PassedDeadlineFailsWithoutOpeningTheMutex) {
    LeaseMachine m;
    // A deadline equal to the current time already counts as passed.
    startup_recovery::ResourceLockDeadlineScope scope(m.time.steady_now());
    auto lease = acquire_wfp_mutation_lease(m.time);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "cache_clear_resource_lock_timeout");
    // The query itself succeeds and finds no object, so the failed lease did not create the mutex
    // either.
    EXPECT_FALSE(platform::query_named_object(m.name).value().has_value());
}

TEST(WfpMutationLease, AbandonedByAKilledHolderIsAcquiredAtOnceUnderTheUsersDescriptor) {
    LeaseMachine m;
    {
        testing::PipedProcess holder(testing::helper_executable("mutex_holder"),
                                     {m.machine.root().string(), m.name, wfp_mutation_security_descriptor(m.sid), "abandon"});
        ASSERT_EQ(holder.read_line(), "held");
        // The holder leaves through _exit(0), which runs no destructors, so nothing releases the
        // mutex. Waiting for its end makes sure that the mutex is abandoned before the lease is
        // tried.
        EXPECT_EQ(holder.finish(), 0);
    }
    auto lease = acquire_wfp_mutation_lease(m.time);
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_EQ(m.waited(), 0ms);
    // Written out rather than taken from m.name, which pins the name itself: a changed name would
    // no longer exclude builds that use this one.
    auto info = platform::query_named_object("Local\\Pyrrox.Desktop.WfpMutation." + m.sid).value();
    ASSERT_TRUE(info.has_value());
    // Full access for SYSTEM and the user and for nobody else, no inherited entries, and a medium
    // integrity label that bars lower levels from writing, reading and executing.
    EXPECT_EQ(info->security_descriptor, "D:P(A;;GA;;;SY)(A;;GA;;;" + m.sid + ")S:(ML;;NWNRNX;;;ME)");
    // Released at its end: the next lease gets it without waiting.
    lease->release();
    auto again = acquire_wfp_mutation_lease(m.time);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(m.waited(), 0ms);
}

// Each call that can fail on the way to the lease fails with its own text and
// keeps its own Windows error as the failure's code.
TEST(WfpMutationLease, EachFailingCallHasItsOwnTextAndStatus) {
    using platform::sim::FaultKind;
    using testing::fault;
    struct Case {
        platform::sim::FaultSpec spec;
        std::string text;
        int status;
    };
    // Status 122, insufficient buffer, is the usual answer to the size query and becomes a failure
    // only in the data call. For the wait, the text carries the return value 4294967295
    // (WAIT_FAILED), while the code carries the error behind it, 6.
    const Case cases[] = {
        {fault("OpenProcessToken", FaultKind::Fail, 5), "OpenProcessToken failed for runtime host mutex", 5},
        {fault("GetTokenInformation", FaultKind::Fail, 6, "size"), "GetTokenInformation size failed for runtime host mutex", 6},
        {fault("GetTokenInformation", FaultKind::NoTable, 0, "size"), "GetTokenInformation size failed for runtime host mutex", 0},
        {fault("GetTokenInformation", FaultKind::Fail, 122, "data"), "GetTokenInformation failed for runtime host mutex", 122},
        {fault("ConvertSidToStringSidW", FaultKind::Fail, 1337), "ConvertSidToStringSidW failed for runtime host mutex", 1337},
        {fault("ConvertSidToStringSidW", FaultKind::NoTable, 0), "ConvertSidToStringSidW failed for runtime host mutex", 0},
        {fault("WaitForSingleObject", FaultKind::Fail, 6), "WaitForSingleObject failed for WFP mutation lease status=4294967295", 6},
        {fault("CreateMutexW", FaultKind::Fail, 5),
         "CreateMutexW failed for WFP mutation lease: Access is denied. (os error 5)", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LeaseMachine m;
        // Added after LeaseMachine has read the SID, so a fault in the token calls cannot hit the
        // fixture's own value() call.
        ASSERT_TRUE(platform::sim::add_fault(c.spec));
        auto lease = acquire_wfp_mutation_lease(m.time);
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), c.text);
        EXPECT_EQ(lease.failure().os_code, c.status);
    }
}

}  // namespace
}  // namespace pyrrox::kill_switch_cleanup
