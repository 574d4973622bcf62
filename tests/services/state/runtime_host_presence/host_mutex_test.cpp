// The runtime host's owner and launch mutexes on the simulated machine: across
// processes (a second taker, a killed owner, another user), what their security
// reads back as, and every failure the open can meet.
#include "services/state/runtime_host_presence/host_mutex.h"

#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "platform/private_namespace.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/named_objects.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_presence {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;
using platform::sim::FaultKind;
using platform::sim::FaultSpec;

// Opens, takes, probes and releases the host's two named mutexes on a temporary simulated machine
// and compares the outcomes with exact texts. An open meets a private namespace bounded by the
// user's SID, stamps it with a security descriptor and reads that back, then does the same for the
// mutex inside; taking it adds a wait. Faults make one chosen call fail, answer nothing or have no
// effect, and they last until cleared or until a new machine replaces them. Helper processes play
// the owner where the death of a process matters.
constexpr std::string_view kLabel = "runtime host owner mutex";

struct Machine {
    testing::TempMachine machine;
    // Has to stay below machine: members are initialised in the order of their declaration, and
    // the SID must be read from the temporary machine, not from what was there before it.
    std::string sid = current_user_sid_string().value();
    std::string root() const { return machine.root().string(); }
};

// Without nth or next the fault meets every matching call, as the test of eight failing opens
// needs. A key narrows it to one object, such as "namespace" or "mutex" for SetSecurityInfo, which
// is called for both.
FaultSpec fault(std::string call, FaultKind kind, std::uint32_t status = 0, std::optional<std::string> key = {}) {
    FaultSpec spec;
    spec.call = std::move(call);
    spec.kind = kind;
    spec.status = status;
    spec.key = std::move(key);
    return spec;
}

// Sums the counts of all faults set on this call. The count includes matching calls that the fault
// let through, and a call without a fault gives 0 however often it was made.
std::uint64_t fault_seen(const std::string& call) {
    std::uint64_t seen = 0;
    nlohmann::json faults = sim::list_faults().value();
    for (const auto& entry : faults) {
        if (entry["call"] == call) seen += entry["seen"].get<std::uint64_t>();
    }
    return seen;
}

TEST(RuntimeHostMutex, NamesAndDescriptorAreTheUsersOwn) {
    EXPECT_EQ(runtime_host_boundary_name("S-1-5-21-1-2-3-1001"), "Pyrrox.RuntimeHost.PrivateNamespace.V2.S-1-5-21-1-2-3-1001");
    // The part after "Mutex." is the name's bytes in hexadecimal: O is 4f, w is 77, n is 6e, e is
    // 65 and r is 72, which gives 4f776e6572 for Owner.
    EXPECT_EQ(runtime_host_mutex_object_name("PyrroxRuntimeHostNs7_0", "Owner"), "PyrroxRuntimeHostNs7_0\\Mutex.4f776e6572");
    EXPECT_EQ(runtime_host_mutex_object_name("A", "Launch"), "A\\Mutex.4c61756e6368");
    // The descriptor is a protected DACL that grants everything to SYSTEM and to the user, with a
    // medium integrity label that bars lower levels from writing, reading and executing.
    EXPECT_EQ(runtime_host_security_sddl("S-1-5-21-9"), "D:P(A;;GA;;;SY)(A;;GA;;;S-1-5-21-9)S:(ML;;NWNRNX;;;ME)");
}

// Two opens in one process use two aliases and still meet one namespace and
// one mutex; what was applied reads back exactly.
TEST(RuntimeHostMutex, OpensMeetOneMutexWhateverTheAliasAndReadBackTheirStamp) {
    Machine m;
    auto first = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, kLabel);
    ASSERT_TRUE(first) << first.error();
    auto second = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, kLabel);
    ASSERT_TRUE(second) << second.error();
    // Each open has an alias of its own, so sameness has to be judged by the namespace's id and
    // not by the alias.
    EXPECT_NE(first->space.alias(), second->space.alias());
    EXPECT_EQ(first->space.id(), second->space.id());
    EXPECT_EQ(first->mutex.info().name, second->mutex.info().name);
    EXPECT_TRUE(second->mutex.already_existed());

    ASSERT_EQ(first->mutex.wait(0).value(), platform::WaitOutcome::Acquired);
    // Both waits come from the same thread, yet the second times out: here the mutex belongs to
    // the open object that acquired it.
    EXPECT_EQ(second->mutex.wait(0).value(), platform::WaitOutcome::TimedOut);

    auto readback = verify_runtime_host_mutex_security(platform::kernel_object(first->mutex), kLabel);
    ASSERT_TRUE(readback) << readback.error();
    EXPECT_TRUE(readback->dacl_protected);
    // 0x2000 is the medium integrity level, 8192 in S-1-16-8192. The mask 0x7 below is no-write-up
    // 1, no-read-up 2 and no-execute-up 4 together.
    EXPECT_EQ(readback->mandatory_label_rid, 0x2000u);
    EXPECT_EQ(readback->mandatory_policy_mask, 0x7u);
    auto kept = platform::get_security_info(platform::kernel_object(first->space),
                                            platform::kDaclSecurityInformation | platform::kLabelSecurityInformation);
    ASSERT_TRUE(kept && *kept);
    // The read-back spells out what the applied text abbreviates: GA returns as 0x10000000, SY as
    // S-1-5-18, ME as S-1-16-8192 and the three policy letters as 0x7.
    EXPECT_EQ(platform::security_descriptor_to_sddl(**kept),
              "D:P(A;;0x10000000;;;S-1-5-18)(A;;0x10000000;;;" + m.sid + ")S:(ML;;0x7;;;S-1-16-8192)");
}

// The owner in another process: a second taker does not get it, the probe
// sees it held; once the owner is killed, the mutex is abandoned, the probe
// answers Available and the next taker gets it at once.
TEST(RuntimeHostMutex, KilledOwnerLeavesTheMutexToTheNextTaker) {
    Machine m;
    testing::PipedProcess owner(testing::helper_executable("host_presence_probe"), {m.root(), "hold", "0"});
    std::string held = owner.read_line();
    ASSERT_EQ(held.rfind("held ", 0), 0u) << held;
    // The owner prints its pid after "held "; the test needs it to kill that process from outside.
    pid_t owner_pid = std::stoi(held.substr(5));

    auto second = testing::run_process(testing::helper_executable("host_presence_probe"), {m.root(), "hold", "0"},
                                       m.machine.environment());
    // Not getting the mutex is an ordinary outcome for the helper, so it exits with 0 and says so
    // in its output.
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "not-acquired\n");
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Held);
    auto in_process = acquire_runtime_host_mutex(kOwnerMutexName, m.sid, std::chrono::milliseconds(0), kLabel);
    ASSERT_TRUE(in_process) << in_process.error();
    // The answer has two layers: an error means that a step failed, while success with an empty
    // optional means that the wait ran out because someone else holds the mutex.
    EXPECT_FALSE(in_process->has_value());

    ::kill(owner_pid, SIGKILL);
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137, which shows that
    // the owner did not end by itself and release the mutex in good order.
    EXPECT_EQ(owner.finish(), 128 + SIGKILL);
    // The probe finds out by taking the mutex and releasing it, so it must also leave it free for
    // the acquire that follows.
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Available);
    auto next = acquire_runtime_host_mutex(kOwnerMutexName, m.sid, std::chrono::milliseconds(0), kLabel);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Held);
    // The outer star opens the result, the inner one the optional. The mutex is moved into the
    // release, so next must not be used as its holder afterwards.
    release_runtime_host_mutex(std::move(**next));
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Available);
}

// Another user's SID bounds another namespace: its owner is not this user's.
TEST(RuntimeHostMutex, AnotherUserMeetsAnotherNamespace) {
    Machine m;
    auto mine = acquire_runtime_host_mutex(kOwnerMutexName, m.sid, std::chrono::milliseconds(0), kLabel);
    ASSERT_TRUE(mine && mine->has_value());
    // Changes who the simulated machine's user is, while mine goes on holding the first user's
    // mutex.
    m.machine.set("userSid", "S-1-5-21-77-88-99-1002");
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Available);
    auto theirs = acquire_runtime_host_mutex(kOwnerMutexName, "S-1-5-21-77-88-99-1002", std::chrono::milliseconds(0), kLabel);
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_TRUE(theirs->has_value());
    EXPECT_NE((*theirs)->space.id(), (*mine)->space.id());
    m.machine.set("userSid", m.sid);
    // Back under the first SID the mutex is still held, so neither the probe nor the acquire for
    // the other user touched it.
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Held);
}

// SYSTEM's SID is also the user's: the namespace's DACL names it twice.
TEST(RuntimeHostMutex, SystemAsTheUserFailsOnTheDuplicateSid) {
    Machine m;
    m.machine.set("userSid", "S-1-5-18");
    auto taken = acquire_runtime_host_mutex(kOwnerMutexName, "S-1-5-18", std::chrono::milliseconds(0), kLabel);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "protected DACL contains duplicate SID for runtime host owner mutex");
}

TEST(RuntimeHostMutex, LaunchWaitRunsOutWhileAnotherLaunchHoldsIt) {
    Machine m;
    auto holder = acquire_runtime_host_mutex(kLaunchMutexName, m.sid, std::chrono::milliseconds(0), kLaunchMutexLabel);
    ASSERT_TRUE(holder && holder->has_value());
    std::chrono::milliseconds paced{0};
    // The pacer is handed each step of the wait, so the sum of the steps shows that the full 60
    // seconds were asked for, whatever the clock says.
    platform::set_mutex_wait_pacer([&](std::chrono::milliseconds step) { paced += step; });
    auto waited = acquire_runtime_host_mutex(kLaunchMutexName, m.sid, std::chrono::seconds(60), kLaunchMutexLabel);
    // Taken out before the first assertion: the pacer is shared by the process and refers to a
    // local variable, and an assertion that returns early would leave it in place for later tests.
    platform::set_mutex_wait_pacer({});
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_FALSE(waited->has_value());
    EXPECT_EQ(paced, 60s);
    // The owner mutex is another object.
    EXPECT_EQ(probe_current_user_host_owner().value(), RuntimeHostOwnerState::Available);
}

// A namespace that vanishes between "already exists" and the open is tried
// again with growing pauses, eight times at most.
TEST(RuntimeHostMutex, VanishedNamespaceIsTriedAgainEightTimes) {
    Machine m;
    // The result is dropped at once, yet the namespace stays in the machine: the next open finds
    // it existing and goes through OpenPrivateNamespaceW.
    ASSERT_TRUE(open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, kLabel));
    ASSERT_TRUE(sim::add_fault(fault("OpenPrivateNamespaceW", FaultKind::Fail, 2).next(1)));
    auto once = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, kLabel);
    ASSERT_TRUE(once) << once.error();
    // The first call met the fault and the second got through, so one failure costs one more
    // attempt.
    EXPECT_EQ(fault_seen("OpenPrivateNamespaceW"), 2u);

    ASSERT_TRUE(sim::clear_faults());
    // Error 3, path not found, is tried again just like error 2, file not found, above. Without a
    // limit on the fault every attempt fails.
    ASSERT_TRUE(sim::add_fault(fault("OpenPrivateNamespaceW", FaultKind::Fail, 3)));
    auto descriptor = build_security_descriptor(runtime_host_security_sddl(m.sid), "test").value();
    platform::BoundaryDescriptor boundary{runtime_host_boundary_name(m.sid),
                                          {*platform::convert_string_sid_to_sid(m.sid).value()},
                                          *platform::convert_string_sid_to_sid("S-1-16-8192").value()};
    std::vector<std::chrono::milliseconds> pauses;
    // Called directly because this function takes the pause as a parameter; the test records the
    // pauses instead of sleeping through them.
    auto opened = create_or_open_private_namespace(kLabel, *descriptor, boundary, "Alias",
                                                   [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "OpenPrivateNamespaceW failed for runtime host owner mutex after 8 attempt(s): The system cannot find the "
              "path specified. (os error 3)");
    // Eight attempts have seven pauses between them and none after the last. They double from 2 ms
    // and stop growing at 16 ms, 78 ms in all.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{2ms, 4ms, 8ms, 16ms, 16ms, 16ms, 16ms}));
}

// Each failure of the open reaches the caller with its own text.
TEST(RuntimeHostMutex, EveryStepFailsWithItsText) {
    // A std::string with the text of kLabel, because the expected texts are joined with + and
    // kLabel is a string_view.
    const std::string L = "runtime host owner mutex";
    struct Case {
        FaultSpec spec;
        std::string expected;
    };
    // The rows follow the order of the steps, and nth counts calls over the whole open.
    // GetSecurityDescriptorDacl, for example, is called first for the namespace's DACL, twice
    // while that is read back, and a fourth time for the mutex. A new call in between shifts these
    // numbers. Some namespace rows speak of the mutex, since one read-back check serves both
    // objects.
    const Case cases[] = {
        {fault("ConvertStringSecurityDescriptorToSecurityDescriptorW", FaultKind::Fail, 1336).nth(1),
         "build security descriptor failed for runtime host private namespace: The access control list (ACL) "
         "structure is invalid. (os error 1336)"},
        {fault("ConvertStringSecurityDescriptorToSecurityDescriptorW", FaultKind::NoTable).nth(2),
         "build security descriptor returned null for runtime host mutex"},
        {fault("CreateBoundaryDescriptorW", FaultKind::Fail, 8),
         "CreateBoundaryDescriptorW failed for " + L +
             ": Not enough memory resources are available to process this command. (os error 8)"},
        {fault("ConvertStringSidToSidW", FaultKind::Fail, 1337, "S-1-16-8192"),
         "convert runtime host private namespace SID failed for " + L + ": The security ID structure is invalid. (os error 1337)"},
        {fault("ConvertStringSidToSidW", FaultKind::NoTable).nth(1),
         "convert runtime host private namespace SID returned null for " + L},
        {fault("AddSIDToBoundaryDescriptor", FaultKind::Fail, 87),
         "AddSIDToBoundaryDescriptor failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("AddIntegrityLabelToBoundaryDescriptor", FaultKind::Fail, 87),
         "AddIntegrityLabelToBoundaryDescriptor failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("AddIntegrityLabelToBoundaryDescriptor", FaultKind::NoTable),
         "runtime host boundary descriptor became null for " + L},
        {fault("CreatePrivateNamespaceW", FaultKind::Fail, 5),
         "CreatePrivateNamespaceW failed for " + L + ": Access is denied. (os error 5)"},
        {fault("GetSecurityDescriptorDacl", FaultKind::NoTable).nth(1),
         "runtime host private namespace DACL is missing for " + L},
        {fault("GetSecurityDescriptorSacl", FaultKind::Fail, 87).nth(1),
         "read runtime host private namespace mandatory label failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("SetSecurityInfo", FaultKind::Fail, 5, "namespace"),
         "apply runtime host private namespace DACL failed for " + L + ": Access is denied. (os error 5)"},
        {fault("GetSecurityInfo", FaultKind::Fail, 6, "namespace").nth(1),
         "read protected DACL failed for " + L + ": The handle is invalid. (os error 6)"},
        {fault("GetSecurityInfo", FaultKind::NoTable, 0, "namespace").nth(1),
         "read protected DACL returned null descriptor for " + L},
        {fault("GetSecurityDescriptorControl", FaultKind::Fail, 87).nth(1),
         "read protected DACL control failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("GetSecurityDescriptorDacl", FaultKind::NoTable).nth(2), "protected DACL is missing for " + L},
        {fault("GetAce", FaultKind::NoTable).nth(1), "protected DACL contains null ACE for " + L},
        {fault("GetAce", FaultKind::Fail, 87).nth(2),
         "read protected DACL ACE failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("ConvertSidToStringSidW", FaultKind::Fail, 1337).nth(1),
         "convert runtime host SID to string failed for " + L + ": The security ID structure is invalid. (os error 1337)"},
        {fault("GetSecurityInfo", FaultKind::NoTable, 0, "namespace").nth(2),
         "read runtime host mutex security returned null for " + L},
        {fault("GetSecurityDescriptorControl", FaultKind::Fail, 87).nth(2),
         "read runtime host mutex security control failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("GetSecurityDescriptorDacl", FaultKind::Fail, 87).nth(3),
         "read runtime host mutex DACL verification failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("GetSecurityDescriptorSacl", FaultKind::NoTable).nth(2), "runtime host mutex mandatory label is missing for " + L},
        {fault("GetAce", FaultKind::Fail, 87).nth(3),
         "read runtime host mutex mandatory label ACE failed for " + L + ": The parameter is incorrect. (os error 87)"},
        {fault("CreateMutexW", FaultKind::Fail, 5), "CreateMutexW failed for " + L + ": Access is denied. (os error 5)"},
        {fault("GetSecurityDescriptorDacl", FaultKind::NoTable).nth(4), "runtime host mutex DACL is missing for " + L},
        {fault("SetSecurityInfo", FaultKind::Fail, 5, "mutex"),
         "apply runtime host mutex security failed for " + L + ": Access is denied. (os error 5)"},
        {fault("GetSecurityInfo", FaultKind::Fail, 6, "mutex"),
         "read runtime host mutex security failed for " + L + ": The handle is invalid. (os error 6)"},
        {fault("WaitForSingleObject", FaultKind::Fail, 6), "WaitForSingleObject failed for " + L + " status=4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Machine m;
        // Set only after the machine has read the user's SID. Set earlier, the
        // ConvertSidToStringSidW row would already strike there and not in the open.
        ASSERT_TRUE(sim::add_fault(c.spec));
        auto taken = acquire_runtime_host_mutex(kOwnerMutexName, m.sid, std::chrono::milliseconds(0), L);
        ASSERT_FALSE(taken);
        // In the row for the wait, 4294967295 is 0xFFFFFFFF, which is WAIT_FAILED: the text
        // carries the value the wait returned, not the error 6 given to the fault.
        EXPECT_EQ(taken.error(), c.expected);
    }
}

TEST(RuntimeHostMutex, NameWithANulFailsBeforeAnyObjectExists) {
    Machine m;
    // The length 6 is given because a view made from the literal alone would end at the NUL and
    // hold just "Own", a valid name.
    auto name = open_runtime_host_namespace_mutex(std::string_view("Own\0er", 6), m.sid, kLabel);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "runtime host private namespace mutex name is invalid for runtime host owner mutex");
    // The name is refused before the namespace is created, so a bad call leaves nothing behind in
    // the machine.
    EXPECT_EQ(m.machine.store("namespaces").value("namespaces", nlohmann::json::array()).size(), 0u);
}

// Objects another process of the user left with another stamp: an apply that
// takes no effect leaves it, and the read-back refuses it.
TEST(RuntimeHostMutex, ReadBackRefusesAStampOtherThanTheOneApplied) {
    struct Case {
        // Which object gets the deviating stamp, "namespace" or "mutex"; it is also the key of the
        // fault that stops the new stamp from being applied.
        const char* key;
        std::string stamp;
        std::string expected;
    };
    const std::string L = "runtime host owner mutex";
    Machine m;
    // Most stamps differ from the right one in a single point: no protection, a deny entry, a
    // third allowed SID, a weaker label policy, no label entry, or a label SID without a level.
    // The first mutex row is wrong in several, and its text lists what was read: unprotected, low
    // level 0x1000 and policy 0x1.
    const Case cases[] = {
        {"namespace", "D:(A;;GA;;;SY)(A;;GA;;;" + m.sid + ")S:(ML;;NWNRNX;;;ME)", "DACL is not protected for " + L},
        {"namespace", "D:P(A;;GA;;;SY)(D;;GA;;;S-1-1-0)(A;;GA;;;" + m.sid + ")S:(ML;;NWNRNX;;;ME)",
         "protected DACL contains a non-allow ACE for " + L},
        {"namespace", "D:P(A;;GA;;;SY)(A;;GA;;;" + m.sid + ")(A;;GA;;;BA)S:(ML;;NWNRNX;;;ME)",
         "runtime host private namespace DACL verification failed for " + L},
        {"namespace", "D:P(A;;GA;;;SY)(A;;GA;;;" + m.sid + ")S:(ML;;NW;;;ME)",
         "runtime host private namespace mandatory label verification failed for " + L},
        {"namespace", "D:P(A;;GA;;;SY)(A;;GA;;;" + m.sid + ")S:", "runtime host mutex mandatory label ACE is missing for " + L},
        {"mutex", "D:(A;;GA;;;" + m.sid + ")S:(ML;;NW;;;LW)",
         "runtime host mutex security verification failed for " + L +
             ": daclProtected=false mandatoryLabelRid=0x1000 mandatoryPolicyMask=0x1"},
        {"mutex", "D:P(A;;GA;;;" + m.sid + ")S:(ML;;NWNRNX;;;S-1-16)", "runtime host mutex mandatory label SID is invalid for " + L},
    };
    // Kept open through the loop, so the mutex whose descriptor is rewritten below goes on
    // existing.
    auto first = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, L);
    ASSERT_TRUE(first) << first.error();
    std::uint64_t space_id = first->space.id();
    std::string mutex_name = first->mutex.info().name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        // Removes the fault of the row before, which may be keyed to the other object and would
        // keep that one from being stamped.
        ASSERT_TRUE(sim::clear_faults());
        ASSERT_TRUE(sim::update_store("namespaces", [&](nlohmann::json& store) {
            for (auto& entry : store["namespaces"]) {
                // The object that is not under test gets the right stamp, which also wipes out
                // what an earlier row left on it. The key is made a std::string because comparing
                // two char pointers would compare addresses.
                entry["securityDescriptor"] = std::string(c.key) == "namespace" ? c.stamp : runtime_host_security_sddl(m.sid);
            }
        }));
        ASSERT_TRUE(sim::set_named_object_descriptor(
            mutex_name, std::string(c.key) == "mutex" ? c.stamp : runtime_host_security_sddl(m.sid)));
        // SetSecurityInfo reports success but changes nothing, so only the read-back can notice
        // that the old stamp is still there.
        ASSERT_TRUE(sim::add_fault(fault("SetSecurityInfo", FaultKind::NoEffect, 0, c.key)));
        auto again = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, L);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), c.expected);
    }
    // Without the fault the stamp is applied again and the open succeeds.
    ASSERT_TRUE(sim::clear_faults());
    auto restamped = open_runtime_host_namespace_mutex(kOwnerMutexName, m.sid, L);
    ASSERT_TRUE(restamped) << restamped.error();
    // The same id shows that the existing namespace was stamped anew and not replaced by another.
    EXPECT_EQ(restamped->space.id(), space_id);
}

TEST(RuntimeHostMutex, ProbeFailuresNameTheProbe) {
    Machine m;
    // The probe has to give back the mutex it took. If that fails it reports an error, not
    // Available, even though the wait itself succeeded.
    ASSERT_TRUE(sim::add_fault(fault("ReleaseMutex", FaultKind::Fail, 288).nth(1)));
    auto released = probe_runtime_host_owner_mutex(m.sid);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error(),
              "ReleaseMutex failed for runtime host owner mutex probe: Attempt to release mutex not owned by caller. (os error 288)");
    ASSERT_TRUE(sim::clear_faults());
    // This fault strikes at the wait, so the result does not depend on what the failed release
    // left behind.
    ASSERT_TRUE(sim::add_fault(fault("WaitForSingleObject", FaultKind::Fail, 6)));
    auto waited = probe_runtime_host_owner_mutex(m.sid);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "WaitForSingleObject failed for runtime host owner mutex probe status=4294967295");
}

TEST(RuntimeHostIdentity, TokenStepsFailWithTheirTexts) {
    struct Case {
        FaultSpec spec;
        const char* expected;
    };
    // GetTokenInformation is called twice, first for the size and then for the data, and the key
    // picks one of them. A conversion that yields a null string gives the same text as one that
    // fails. Unlike the texts of the mutex steps, these carry no system error.
    const Case cases[] = {
        {fault("OpenProcessToken", FaultKind::Fail, 5), "OpenProcessToken failed for runtime host mutex"},
        {fault("GetTokenInformation", FaultKind::NoTable, 0, "size"), "GetTokenInformation size failed for runtime host mutex"},
        {fault("GetTokenInformation", FaultKind::Fail, 122, "data"), "GetTokenInformation failed for runtime host mutex"},
        {fault("ConvertSidToStringSidW", FaultKind::Fail, 1337), "ConvertSidToStringSidW failed for runtime host mutex"},
        {fault("ConvertSidToStringSidW", FaultKind::NoTable), "ConvertSidToStringSidW failed for runtime host mutex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        testing::TempMachine machine;
        // The fault has no limit, so it meets both the direct call and the one made inside the
        // probe below.
        ASSERT_TRUE(sim::add_fault(c.spec));
        auto sid = current_user_sid_string();
        ASSERT_FALSE(sid);
        EXPECT_EQ(sid.error(), c.expected);
        auto probe = probe_current_user_host_owner();
        ASSERT_FALSE(probe);
        // The probe passes the SID's failure on unchanged; without a SID there is no namespace to
        // look in.
        EXPECT_EQ(probe.error(), c.expected);
    }
    testing::TempMachine machine;
    // With no fault set, the SID is the one the machine's store records, which is what lets other
    // tests change users through userSid.
    EXPECT_EQ(current_user_sid_string().value(), machine.store("machine")["userSid"].get<std::string>());
    for (const char* call : {"AllocateAndInitializeSid", "CheckTokenMembership"}) {
        ASSERT_TRUE(sim::clear_faults());
        ASSERT_TRUE(sim::add_fault(fault(call, FaultKind::Fail, 5)));
        auto admin = is_running_as_admin();
        // A check that could not be made is an error, not the answer that the user is no
        // administrator.
        ASSERT_FALSE(admin);
        EXPECT_EQ(admin.error(), std::string(call) + " failed");
    }
}

}  // namespace
}  // namespace pyrrox::runtime_host_presence
