// Connect evidence: the launch evidence check against a running copy of a
// program under the kernel's name (its size cap, a receipt of the previous
// revision, the journal's launch target, the configuration changed after the
// launch), the configuration digest's cap, and the written forms of the
// connected gate, the baseline verification and the post-connect note.
#include "services/runtime/runtime_host_records/connect_evidence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/app_paths.h"
#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/startup_recovery/data_dir.h"
#include "foundation/sha256.h"
#include "platform/sim/network_state.h"
#include "platform/tcp_table.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_records {
namespace {

namespace fs = std::filesystem;
namespace pr = program_routing;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProgramPolicyReceipt;

// Creates the parent folders first, because opening the stream would not create them. Binary mode
// keeps the byte count exact, which the size caps and digests below depend on. The stream is a
// temporary, so the file is closed before the next statement reads it.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps one set of matching facts: a live process started from the kernel path, a configuration
// file, and a binding whose target also goes into the state. A test then changes a single fact and
// looks at the resulting error code, so a refusal can be traced to that change.
class LaunchEvidenceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        auto target = kernel_launch::freeze_disabled_program_policy();
        ASSERT_TRUE(target) << target.error();
        // The binding and state() share this target, so a receipt from launch() names the policy
        // that the state expects unless a test changes one side.
        binding_.target = *target;
        binding_.token = "4c1f4c39-0f5b-4f57-9bd4-7b0d5e9e2a01";
        dir_ = pr::resolve_program_routing_dir().value();
        config_ = app_paths::kernel_config_file().value();
        // The configuration has to be on disk before launch() runs, since the evidence is written
        // with this path and later checked against the file's content.
        write_file(config_, "{\"log\":{\"disabled\":true}}");
    }

    // Writes the evidence for the running copy under the given revision. It throws on failure
    // because ASSERT macros cannot be used in a function that returns a value; the exception ends
    // the test with the error's text.
    ProgramPolicyReceipt launch(std::uint64_t revision) {
        auto receipt = kernel_launch::write_program_rules_launch_evidence(binding_, revision, kernel_.pid(),
                                                                          kernel_path_, config_);
        if (!receipt) throw std::runtime_error(receipt.error());
        return *receipt;
    }

    // Builds the state that a receipt of revision 7 satisfies. The Tun type and the policy target
    // are both needed, as the check has nothing to prove when either is missing.
    PersistedRuntimeState state() const {
        PersistedRuntimeState s;
        s.proxy_type = runtime_state::ProxyType::Tun;
        s.program_policy_target = binding_.target;
        s.intent_revision = 7;
        return s;
    }

    // Publishes a journal for the binding's instance, with the context revision and the launch
    // target left to the caller. The slots are compiled from default settings, since these tests
    // look at the revision and target and not at the rules.
    void write_journal(std::uint64_t context_revision, const runtime_state::ProgramPolicyTarget& launch_target) {
        pr::Journal journal;
        journal.instance = binding_.token;
        journal.port = 49152;
        journal.anchor_ref = binding_.target.policy_ref;
        journal.context_revision = context_revision;
        // Accepted and launch target get the same value, so the journal describes a launch that
        // already matches its accepted policy.
        journal.accepted = journal.launch_target = launch_target;
        const pr::Content content = pr::compile_program_predicate(pr::ProgramRoutingSettings{}, false);
        journal.blocked = pr::build_publication_slot(binding_.token, pr::SlotName::Blocked, content.blocked).value();
        journal.proxy = pr::build_publication_slot(binding_.token, pr::SlotName::Proxy, content.proxy).value();
        // The lock result is a local that stays in scope until the function returns, so it covers
        // the publication below.
        auto locked = pr::lock_program_routing_dir(dir_);
        ASSERT_TRUE(locked) << locked.error();
        ASSERT_TRUE(pr::write_hot_publication(dir_, journal));
    }

    // Folds success and failure into one string, so both can be compared by the same EXPECT_EQ. A
    // success without a receipt would also read "accepted", which is why the first test compares
    // the receipt itself.
    static std::string error_of(const Result<std::optional<ProgramPolicyReceipt>>& checked) {
        return checked ? std::string("accepted") : checked.error();
    }

    // Tests overwrite or remove this file directly to stand for damaged or missing evidence.
    fs::path launch_file() const { return dir_ / "launch.json"; }

    // Declaration order matters here. The kernel path is built from files_, and the running copy
    // is started from that path. On destruction the copy goes first, before the folder that holds
    // its program.
    testing::TempMachine machine_;
    testing::TempDir files_;
    fs::path kernel_path_ = files_.path() / "app" / "binaries" / "sing-box.exe";
    testing::RunningCopy kernel_{kernel_path_};
    kernel_launch::ProgramRuleSourceBinding binding_;
    fs::path dir_;
    fs::path config_;
};

// The result has two layers: an error or a success, and within a success a receipt or nothing. The
// matching case must return the very receipt that launch() wrote.
TEST_F(LaunchEvidenceCheck, ReceiptOfThisRevisionTargetProcessAndConfiguration) {
    const ProgramPolicyReceipt written = launch(7);
    auto checked = verify_program_rules_launch_evidence(state());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, written);

    // Nothing to prove for a proxy connection or without a policy target.
    PersistedRuntimeState proxy = state();
    // Each copy drops one of the two conditions, so either one alone is enough to skip the check.
    // The valid evidence from launch(7) is still on disk, yet the answer is a success without a
    // receipt.
    proxy.proxy_type = runtime_state::ProxyType::Proxy;
    PersistedRuntimeState untargeted = state();
    untargeted.program_policy_target.reset();
    for (const auto& s : {proxy, untargeted}) {
        auto none = verify_program_rules_launch_evidence(s);
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(*none, std::nullopt);
    }
}

// Padding with spaces changes the size but not the JSON, so the two sizes around the cap differ in
// length alone.
TEST_F(LaunchEvidenceCheck, ReadCapIsSixteenKibibytes) {
    const std::string text = launch(7).to_launch_file_text();
    // Guards the unsigned subtraction below: a longer text would wrap round to a huge padding
    // length.
    ASSERT_LT(text.size(), 16384u);
    // Exactly 16384 bytes, so the cap is inclusive and trailing blanks are tolerated.
    write_file(launch_file(), text + std::string(16384 - text.size(), ' '));
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "accepted");
    // One byte more, 16385, is refused although the receipt inside is unchanged.
    write_file(launch_file(), text + std::string(16385 - text.size(), ' '));
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_invalid");
    // This file is far below the padded sizes, so the refusal comes from the stray character after
    // the JSON and not from the cap. Both cases give the same code.
    write_file(launch_file(), text + "x");
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_invalid");
    // A missing file has its own code, which keeps "no evidence" apart from "unreadable evidence".
    fs::remove(launch_file());
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_unavailable");
}

// The receipt carries revision 6 while state() asks for 7. Process, configuration and target all
// still agree, so the revision alone causes the mismatch.
TEST_F(LaunchEvidenceCheck, ReceiptOfThePreviousRevisionIsAMismatch) {
    launch(6);
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_mismatch");
}

// Goes through three stages with the same receipt on disk: no journal, a journal for the wrong
// revision, and a journal for the right one.
TEST_F(LaunchEvidenceCheck, JournalLaunchTargetStandsInForTheStateTarget) {
    launch(7);
    PersistedRuntimeState later = state();  // the intent moved on to another freeze of the same policy
    // Changes only the operation id. That is enough to make the target differ from the one in the
    // receipt.
    later.program_policy_target->operation_id = "9d3c1e0a-6a8b-4c1f-8f0e-2b7a5d4c3e21";
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(later)), "program_rules_launch_evidence_mismatch");

    write_journal(6, binding_.target);  // another context revision: not used
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(later)), "program_rules_launch_evidence_mismatch");
    // The context revision now equals the state's intent revision of 7, so the journal's launch
    // target is compared in place of the newer one. It equals the receipt's target, and the
    // evidence holds again.
    write_journal(7, binding_.target);
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(later)), "accepted");
}

// Breaks one fact at a time and restores the configuration before stopping the process, so the
// last mismatch cannot come from the file.
TEST_F(LaunchEvidenceCheck, ConfigurationChangedOrKernelGoneAfterTheLaunch) {
    launch(7);
    write_file(config_, "{\"log\":{\"disabled\":false}}");
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_mismatch");
    // Writing the same bytes back makes the evidence valid again, which shows that the content
    // counts and not the time of writing.
    write_file(config_, "{\"log\":{\"disabled\":true}}");
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "accepted");
    // The receipt and the configuration are both intact here; the process it names is simply no
    // longer running.
    kernel_.stop();
    EXPECT_EQ(error_of(verify_program_rules_launch_evidence(state())), "program_rules_launch_evidence_mismatch");
}

// Checks both sides of the cap: 4194304 bytes, which is 4 * 1024 * 1024, still gives a digest, and
// one byte more gives none.
TEST(ConfigDigest, KernelConfigurationIsHashedUpToFourMebibytes) {
    testing::TempMachine machine;
    EXPECT_EQ(read_sing_box_config(), std::nullopt);  // no file (and no folder made for it)
    // Looking for the digest must leave the disk as it was, so a read on a fresh machine does not
    // create the folder.
    EXPECT_FALSE(fs::exists(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box"));

    const fs::path config = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    std::string bytes(4194304, 'k');
    write_file(config, bytes);
    EXPECT_EQ(read_sing_box_config(), sha256_hex(bytes));
    write_file(config, bytes + "k");
    // Too large and missing look the same to the caller: no digest in either case.
    EXPECT_EQ(read_sing_box_config(), std::nullopt);
    // The same file is hashed once the limit is raised to its exact size. The refusal above
    // therefore comes from the cap that read_sing_box_config uses, and the limit includes its last
    // byte.
    EXPECT_EQ(read_file_capped(config, 4194305), sha256_hex(bytes + "k"));
}

// Compares the serialized text, so a renamed key, a changed constant or a different order fails
// the test. The first argument appears as ipv6RouteApplied and the second as
// ipv6RouteFailureReason.
TEST(ConnectRecords, GateChecksAndDetailsInKeyOrder) {
    EXPECT_EQ(connected_gate_checks(false, std::nullopt).dump(),
              R"({"dataPlaneProbeRequiredForConnected":false,"dataPlaneStabilityDoesNotAssessExitQuality":true,)"
              R"("dataPlaneStabilityRequiredBeforeConnected":false,)"
              R"("dataPlaneStabilityScope":"post-connected-observation","ipv6RouteApplied":false,)"
              R"("ipv6RouteFailureReason":null,"localPortsWaitCompleted":true,)"
              R"("manualDataPlaneProbeScheduledAfterConnected":false,)"
              R"("positiveDataPlaneEvidenceRequiredBeforeConnected":false,)"
              R"("postConnectedObservationOwner":"diagnostic-runner",)"
              R"("postConnectedObservationSkipReason":"runtime-host does not issue active HTTP probes after Connected",)"
              R"("postConnectedObservationSkippedByRuntimeHost":true,"resetLikeFailureDelaysConnected":false,)"
              R"("routesWillBeMarkedApplied":true,"singBoxStartReturned":true,"tunRouteSyncReturned":true,)"
              R"("wfpWillBeMarkedEnabled":false})");
    // The reason is passed through even when the flag says the route was applied; neither argument
    // is derived from the other.
    EXPECT_EQ(connected_gate_checks(true, "no ipv6 route")["ipv6RouteFailureReason"], "no ipv6 route");

    PersistedRuntimeState s;
    s.active_node_id = "node-a";
    s.proxy_type = runtime_state::ProxyType::Proxy;
    s.proxy_mode = runtime_state::ProxyMode::Rule;
    s.requested_ip_strategy = runtime_state::IpStrategy::Auto;
    // A failed status read is handed in as a value, to show that it becomes part of the details
    // and does not make building them fail.
    const Result<kernel_process::KernelProcessStatus> unread = fail("failed to lock sing-box process state");
    auto details = connected_gate_details(s, runtime_state::StartupTiming{}, unread, false, std::nullopt);
    ASSERT_TRUE(details) << details.error();
    std::vector<std::string> keys;
    // Collects the keys in iteration order, so the comparison covers both the set of keys and
    // their sorted order.
    for (const auto& [key, value] : details->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "activeNodeId", "baseNetwork", "connectedGateChecks", "desiredRunning", "dnsState",
                        "effectiveIpStrategy", "ipStrategyFallbackReason", "ipv6EgressState", "killSwitchEnabled",
                        "nodeConnectState", "protectionPlan", "proxyMode", "proxyType", "requestedIpStrategy",
                        "routingRuleState", "runtimeDnsPolicy", "sessionBaseline", "singBoxHealth", "startupTiming"}));
    EXPECT_EQ((*details)["proxyType"], "proxy");
    EXPECT_EQ((*details)["proxyMode"], "rule");
    EXPECT_EQ((*details)["requestedIpStrategy"], "auto");
    // Values the state does not have are written as null and keep their key, so a reader finds the
    // same keys in either case.
    EXPECT_TRUE((*details)["baseNetwork"].is_null());
    EXPECT_TRUE((*details)["runtimeDnsPolicy"].is_null());
    // With the status unread, the health entry says that nothing was checked and repeats the error
    // text. It has no nested health object, unlike the successful case in the next test.
    EXPECT_EQ((*details)["singBoxHealth"].dump(), R"({"checked":false,"error":"failed to lock sing-box process state"})");
}

using runtime_state_store::testing_support::AttemptEventCapture;
using runtime_state_store::testing_support::CapturedEvent;

// Calls the same function twice with the same input, first without a capture and then with one.
// The state of the kernel process is default-constructed, so the health has to come from the
// simulated listeners.
TEST(ConnectRecords, GateEventReadsTheKernelOnlyWhileDiagnosticsRecord) {
    testing::TempMachine machine;
    // Another process owns both listeners in the simulated owner table.
    auto rows = platform::sim::change_network([](nlohmann::json& n) {
        n["tcp"] = nlohmann::json::array();
        // Both local ports get a listening row with the same owner, which is what the event later
        // reports as running with its ports ready.
        for (int port : {22108, 22109})
            n["tcp"].push_back({{"state", platform::net::kTcpStateListen}, {"localAddress", "127.0.0.1"}, {"localPort", port}, {"pid", 4100}});
        return true;
    });
    ASSERT_TRUE(rows) << rows.error();
    kernel_process::KernelProcessState kernel;
    PersistedRuntimeState s;
    s.active_node_id = "node-a";
    build_runtime_status_snapshot(kernel, s, runtime_state::StartupTiming{}, true, std::nullopt);  // nobody records

    std::vector<CapturedEvent> events;
    {
        AttemptEventCapture session;
        build_runtime_status_snapshot(kernel, s, runtime_state::StartupTiming{}, true, std::nullopt);
        // Copies the events out before the session ends with the block, because the session's own
        // list goes away with it.
        events = session.events;
    }
    // Exactly one event shows that the call made before the session left nothing behind for it to
    // pick up.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, "runtime.connectedGate");
    EXPECT_EQ(events[0].message, "Connected gate inputs collected before status transition");
    const json::Value& health = events[0].details["singBoxHealth"];
    EXPECT_EQ(health["checked"], true) << health.dump();
    EXPECT_EQ(health["health"]["processRunning"], true) << health.dump();
    EXPECT_EQ(health["health"]["portsReady"], true) << health.dump();
    EXPECT_EQ(events[0].details["activeNodeId"], "node-a");
    EXPECT_EQ(events[0].details["connectedGateChecks"]["ipv6RouteApplied"], true);
}

// Serializes the record twice. The first pass leaves the optional parts unset and expects null for
// them, not missing keys.
TEST(ConnectRecords, BaselineVerificationWithAndWithoutReadback) {
    BaselineVerification verification;
    verification.path = "fallback";
    verification.pre_dns_cleanup_ms = 12;
    verification.baseline_check_ms = 3;
    verification.fallback_reason = "final readback incomplete";
    auto bare = verification.to_value();
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->dump(), R"({"baselineCheckMs":3,"fallbackReason":"final readback incomplete",)"
                            R"("normalReadback":null,"path":"fallback","preDnsCleanupMs":12,"tunCandidateCount":null})");

    recovery_records::FinalRecoveryProof proof;
    proof.captured_at = "2025-03-04T05:06:07+00:00";
    proof.wfp_clear = true;
    verification.normal_readback = proof;
    // Zero is a real count and must be written as 0. Treating it like an unset value would turn it
    // into null and lose the difference between "none found" and "not counted".
    verification.tun_candidate_count = 0;
    auto full = verification.to_value();
    ASSERT_TRUE(full) << full.error();
    // The nested proof must have the same form as the proof written on its own, so the two cannot
    // drift apart.
    EXPECT_EQ((*full)["normalReadback"], recovery_records::FinalRecoveryProof::to_value(proof).value());
    EXPECT_EQ((*full)["tunCandidateCount"], 0);
}

// Makes the same call outside and inside a capture. The single recorded event belongs to the
// second call.
TEST(ConnectRecords, PostConnectNoteOnlyWhileDiagnosticsRecord) {
    PersistedRuntimeState s;
    s.runtime_status = runtime_state::RuntimeStatus::Connected;
    s.session_active = true;
    record_post_connected_probe_skip(s);  // no session: dropped
    std::vector<CapturedEvent> recorded;
    {
        AttemptEventCapture session;
        record_post_connected_probe_skip(s);
        recorded = session.events;
    }
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].key, "runtime.dataPlaneProbe.skipped");
    EXPECT_EQ(recorded[0].message, "Runtime host skipped the post-connected HTTP probe");
    // The status, the phase and the session flag come from the state set above; the exact text
    // also fixes the key order.
    EXPECT_EQ(recorded[0].details.dump(),
              R"({"firstScreenContentionAvoided":true,"owner":"diagnostic-runner","probeMustBeExplicit":true,)"
              R"("reason":"runtime-host does not issue active HTTP probes after Connected",)"
              R"("runtimeStatus":"connected","runtimeUiPhase":"connected","sessionActive":true})");
}

}  // namespace
}  // namespace pyrrox::runtime_host_records
