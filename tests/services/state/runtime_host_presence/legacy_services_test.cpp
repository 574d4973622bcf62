// Removal of earlier builds' runtime services, run in an elevated process of
// the simulated machine (changing a service takes elevation), and the wide
// string terminator the service calls are given names through.
#include "services/state/runtime_host_presence/legacy_services.h"

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/sim/service_manager.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_presence {
namespace {

namespace sim = platform::sim;

struct ServiceMachine {
    testing::TempMachine machine;

    void install(const std::string& name, std::uint32_t state, bool stops_on_control = true) {
        ASSERT_TRUE(sim::create_service(name, {"C:\\Program Files\\Old\\runtime.exe"}));
        ASSERT_TRUE(sim::set_service_state(name, state, stops_on_control));
    }
    std::optional<nlohmann::json> record(const std::string& name) { return sim::service_record(name).value(); }
    testing::ProcessResult remove(bool elevated = true) {
        return testing::run_process(testing::helper_executable("host_presence_probe"),
                                    {machine.root().string(), "remove-legacy"},
                                    elevated ? machine.elevated_environment() : machine.environment());
    }
};

TEST(LegacyRuntimeServices, NoneInstalledChangesNothing) {
    ServiceMachine m;
    m.install("SomeOtherService", 4);
    EXPECT_EQ(legacy_service_exists("PyrroxRuntime").value(), false);
    auto removed = m.remove();
    EXPECT_EQ(removed.out, "ok\n") << removed.err;
    auto other = m.record("SomeOtherService");
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["state"], 4);
    EXPECT_FALSE(other->contains("stopControls"));
}

// A running service gets one stop control and is marked for deletion without
// a wait for its stop; a stopped one gets no control and goes at once.
TEST(LegacyRuntimeServices, RunningIsStoppedAndMarkedStoppedIsDeleted) {
    ServiceMachine m;
    m.install("PyrroxRuntime", 4, false);
    m.install("zarodeduvruntime", 1);  // names compare without regard to case
    EXPECT_EQ(legacy_service_exists("PyrroxRuntime").value(), true);
    auto removed = m.remove();
    EXPECT_EQ(removed.out, "ok\n") << removed.err;
    EXPECT_FALSE(m.record("zarodeduvruntime"));
    auto pending = m.record("PyrroxRuntime");
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["state"], 3);
    EXPECT_EQ((*pending)["stopControls"], 1);
    EXPECT_EQ((*pending)["deletePending"], true);
    // Gone once it has stopped.
    ASSERT_TRUE(sim::set_service_state("PyrroxRuntime", 1));
    EXPECT_FALSE(m.record("PyrroxRuntime"));
}

TEST(LegacyRuntimeServices, ServiceDeletedMeanwhileCountsAsRemoved) {
    ServiceMachine m;
    m.install("ZarodeDUVRuntime", 4);
    sim::FaultSpec vanish;
    vanish.call = "OpenServiceW";
    vanish.kind = sim::FaultKind::ChangeAfter;
    vanish.key = "ZarodeDUVRuntime";
    vanish.change = {"service", "delete", "ZarodeDUVRuntime"};
    ASSERT_TRUE(sim::add_fault(vanish.nth(1)));
    auto removed = m.remove();
    EXPECT_EQ(removed.out, "ok\n") << removed.err;
    EXPECT_FALSE(m.record("ZarodeDUVRuntime"));
}

TEST(LegacyRuntimeServices, FailuresReadAsWinapiErrorsAndStopTheRemoval) {
    ServiceMachine m;
    m.install("PyrroxRuntime", 4);
    m.install("ZarodeDUVRuntime", 4);
    // Not elevated: the service opens for a status query only.
    auto plain = m.remove(false);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, "error: IO error in winapi call\n");
    EXPECT_EQ((*m.record("PyrroxRuntime"))["state"], 4);

    // A failure on the first name leaves the second unexamined.
    sim::FaultSpec denied;
    denied.call = "OpenServiceW";
    denied.status = 1722;
    denied.key = "PyrroxRuntime";
    ASSERT_TRUE(sim::add_fault(denied));
    sim::FaultSpec watch;
    watch.call = "OpenServiceW";
    watch.kind = sim::FaultKind::Delay;
    watch.ms = 1;
    watch.key = "ZarodeDUVRuntime";
    ASSERT_TRUE(sim::add_fault(watch));
    auto first = m.remove();
    EXPECT_EQ(first.out, "error: IO error in winapi call\n");
    auto faults = sim::list_faults().value();
    EXPECT_EQ(faults[1]["seen"], 0);
    EXPECT_TRUE(m.record("ZarodeDUVRuntime"));

    // A refused deletion fails; the stop already sent stays.
    ASSERT_TRUE(sim::clear_faults());
    sim::FaultSpec undeletable;
    undeletable.call = "DeleteService";
    undeletable.status = 5;
    undeletable.key = "PyrroxRuntime";
    ASSERT_TRUE(sim::add_fault(undeletable));
    auto refused = m.remove();
    EXPECT_EQ(refused.out, "error: IO error in winapi call\n");
    auto stopped = m.record("PyrroxRuntime");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["state"], 1);
    EXPECT_EQ((*stopped)["stopControls"], 1);
}

TEST(LegacyRuntimeServices, WideStringEndsInOneTerminator) {
    using namespace std::string_literals;
    EXPECT_EQ(terminate_wide_string(u""s), u"\0"s);
    EXPECT_EQ(terminate_wide_string(u"PyrroxRuntime"s), u"PyrroxRuntime\0"s);
    EXPECT_EQ(terminate_wide_string(u"PyrroxRuntime\0"s), u"PyrroxRuntime\0"s);
}

}  // namespace
}  // namespace pyrrox::runtime_host_presence
