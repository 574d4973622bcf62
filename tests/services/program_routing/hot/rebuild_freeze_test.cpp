// The rebuild freeze over the journal, acceptance control and frozen rule
// sets of a temporary machine, with a scripted control API on 127.0.0.1 that
// lists connections: the journal states in which nothing happens, a change
// that alters no rule, a publication in progress, a freeze, a merge into a
// running rebuild, a cancel, a commit superseded while the connections were
// read, a journal at its largest revision; the snapshot parser and the
// changed-rule comparison as tables. Each test in a process of its own (one
// observation queue each).
#include "services/program_routing/hot/rebuild_freeze.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/policy_files.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "connected_state.h"
#include "rule_change_journal.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ProgramMatchKind;
using program_routing::ProgramRoutingSettings;
using program_routing::ProgramRuleAction;
using runtime_state::ProgramPolicyTarget;
using testing_support::numbered_flow_id;

// The token goes to the client through ops_ and is compared by FreezeKernel; a request without it
// is answered 401 and does not count as a listing.
const std::string kFreezeSecret(64, 'f');
// The instance the journal is written for and the one freeze() passes by default, so a test has to
// name another instance to get a mismatch.
constexpr std::string_view kFreezeInstance = "9b2d4f6a-1c3e-4a5b-8d7f-0e2a4c6b8d1f";
// Rule ids in the byte order a, b, d.
const std::string kRuleA = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kRuleB = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string kRuleD = "dddddddd-4444-4444-8444-444444444444";

// Builds an entry that the snapshot takes as a complete candidate: it has the type "tun/tun-in", a
// processPath, an id and a start. The table of RebuildSnapshot erases or replaces one of these
// fields to get entries that are skipped or that limit the snapshot.
nlohmann::json freeze_connection(const std::string& id, const std::string& program,
                                 const std::string& start = "2025-03-04T05:06:07Z") {
    return {{"id", id},
            {"metadata", {{"network", "tcp"}, {"type", "tun/tun-in"}, {"destinationPort", "443"}, {"processPath", program}}},
            {"chains", {"selected-proxy"}},
            {"rule", "final"},
            {"start", start}};
}

nlohmann::json freeze_document(const std::vector<nlohmann::json>& entries) {
    return {{"connections", entries}};
}

// One rule in short form. The first three fields have to be given; the rest default to an enabled
// rule matched by its executable path with no related executables, so a row names just what it
// varies.
struct FreezeRuleSpec {
    std::string id;
    std::string path;
    ProgramRuleAction action;
    std::string title = "app";
    std::vector<std::string> related = {};
    bool enabled = true;
    ProgramMatchKind kind = ProgramMatchKind::ExecutablePath;
};

// Turns the specs into settings in the order given and passes them through the validator, so the
// tests compare what it returns and not the raw input.
ProgramRoutingSettings freeze_rules(const std::vector<FreezeRuleSpec>& specs,
                                    ProgramRuleAction unmatched = ProgramRuleAction::Direct) {
    ProgramRoutingSettings settings{true, unmatched, {}};
    for (const auto& spec : specs) {
        program_routing::ProgramRule rule;
        rule.id = spec.id;
        rule.enabled = spec.enabled;
        rule.display_name = spec.title;
        rule.title_source = program_routing::ProgramTitleSource::Custom;
        rule.match_kind = spec.kind;
        rule.match_value = spec.path;
        rule.related_executables = spec.related;
        rule.action = spec.action;
        settings.rules.push_back(rule);
    }
    // A spec the validator refuses throws here. GoogleTest reports the exception as a failure of
    // the running test, so a bad fixture can't pass for a rule set without changes.
    auto valid = program_routing::validate_program_routing_settings(settings);
    if (!valid) throw std::runtime_error(valid.error());
    return *valid;
}

// The control API as the freeze reads it: one connections document.
class FreezeKernel {
public:
    FreezeKernel()
        : server_([this](httplib::Server& s) {
              // Closing after every response keeps a connection from being reused between two
              // requests to this server.
              s.set_post_routing_handler(
                  [](const httplib::Request&, httplib::Response& r) { r.set_header("Connection", "close"); });
              s.Get("/connections", [this](const httplib::Request& q, httplib::Response& r) {
                  std::function<void()> hook;
                  {
                      // The lock covers the checks, the count and the answer, which the server's
                      // thread shares with the test. It ends before the hook runs, so a hook may
                      // take the mutex itself or spend time on journal work.
                      std::lock_guard lock(mutex);
                      // A request with a wrong token returns before the count goes up, so an
                      // expected count of 1 also shows that the request carried the right one.
                      if (q.get_header_value("Authorization") != "Bearer " + kFreezeSecret) {
                          r.status = 401;
                          return;
                      }
                      ++listings;
                      r.status = status;
                      r.set_content(document.dump(), "application/json");
                      hook = on_listing;
                  }
                  // The hook runs while the request is still being handled, so whatever it changes
                  // is in place before the client has the document.
                  if (hook) hook();
              });
          }) {}

    std::uint16_t port() const { return server_.port(); }

    // Guards the fields below against the server's thread. The tests set them before a freeze
    // starts and read the count after it has returned.
    std::mutex mutex;
    nlohmann::json document = freeze_document({});
    int status = 200;
    int listings = 0;
    std::function<void()> on_listing;

private:
    // Declared last so that it starts after the fields its handlers use exist and stops before
    // they are destroyed.
    testing::LocalHttpServer server_;
};

class RebuildFreeze : public ::testing::Test {
protected:
    // Freezes five rule sets under operation ids and revisions of their own, 2 to 6, then builds a
    // journal in which base_ is applied and bd_ accepted. With no further edit a freeze therefore
    // has base_ as its baseline and the rules b and d as changed. Nothing of the journal is on
    // disk until a test stores it.
    void SetUp() override {
        ASSERT_TRUE(receiver_);
        auto made = routing_observer::kernel_control_api_client();
        ASSERT_TRUE(made) << made.error();
        client_ = *made;
        const auto freeze = [&](const ProgramRoutingSettings& s, std::string_view op, std::uint64_t revision) {
            return testing_support::freeze_rule_set(dir_, s, op, revision, time_);
        };
        const std::vector<FreezeRuleSpec> base = {{kRuleA, R"(C:\Apps\a.exe)", ProgramRuleAction::Proxy},
                                                  {kRuleB, R"(C:\Apps\b.exe)", ProgramRuleAction::Direct},
                                                  {kRuleD, R"(C:\Apps\d.exe)", ProgramRuleAction::Proxy}};
        base_ = freeze(freeze_rules(base), "0a000000-0000-4000-8000-000000000001", 2);
        // Differs from base_ in the title of b alone, which is no part of what a rule selects, so
        // the comparison with base_ must give no changed rule.
        auto titled = base;
        titled[1].title = "renamed";
        titled_ = freeze(freeze_rules(titled), "0a000000-0000-4000-8000-000000000002", 3);
        // The rules are those of base_; just the action for unmatched programs differs, and that
        // belongs to no rule id.
        unmatched_ = freeze(freeze_rules(base, ProgramRuleAction::Proxy), "0a000000-0000-4000-8000-000000000003", 4);
        // b and d change.
        bd_ = freeze(freeze_rules({base[0],
                                   {kRuleB, R"(C:\Apps\b.exe)", ProgramRuleAction::Reject},
                                   {kRuleD, R"(C:\Apps\d.exe)", ProgramRuleAction::Direct}}),
                     "0a000000-0000-4000-8000-000000000004", 5);
        // Against bd_: a and b change, d stays.
        ab_ = freeze(freeze_rules({{kRuleA, R"(C:\Apps\a.exe)", ProgramRuleAction::Direct},
                                   {kRuleB, R"(C:\Apps\b.exe)", ProgramRuleAction::Proxy},
                                   {kRuleD, R"(C:\Apps\d.exe)", ProgramRuleAction::Direct}}),
                     "0a000000-0000-4000-8000-000000000005", 6);
        // Revision and mode come confirmed from the helper, so each test starts from a journal
        // that is ready for a freeze and breaks one condition at a time.
        journal_ = testing_support::confirmed_rule_journal(kFreezeInstance, base_.policy_ref, base_, bd_, kernel_.port(),
                                                           time_);
        control_ = testing_support::accepting_control(base_.policy_ref, base_, bd_);
        // Flow 2 is listed before flow 1, so a result that merely kept the document's order would
        // fail the check for byte order of id.
        kernel_.document = freeze_document({freeze_connection(numbered_flow_id(2), R"(C:\Apps\b.exe)"),
                                            freeze_connection(numbered_flow_id(1), R"(C:\Apps\a.exe)")});
    }

    // Writes journal_ and control_ as they stand now. Edits to these members after this call reach
    // the disk only with another store.
    void store() { testing_support::store_rule_change(dir_, journal_, control_, time_); }
    // Takes both a successful read and a present journal for granted. Use it where a journal has
    // been written; the check for a missing one looks at the file system instead.
    Journal stored() { return **program_routing::read_hot_publication(dir_); }
    // The raw file text, so that a rewrite with equal meaning but a higher revision still counts
    // as a change.
    std::string bytes() { return program_routing::test::slurp(dir_ / "hot-publication.json"); }
    Result<void> freeze(std::string_view instance = kFreezeInstance) {
        return freeze_rule_rebuild(*client_, instance, dir_, ops_, time_, time_);
    }
    std::vector<RoutingObservation> drain() { return testing_support::drain_observations(*receiver_); }
    // The observations other than the control-API read's own steps.
    std::vector<RoutingObservation> outcomes() {
        // Empties the queue as it filters. A second call sees just what was recorded since the
        // first, which is what lets the loops below expect an exact number in each pass.
        std::vector<RoutingObservation> out;
        for (auto& o : drain()) {
            if (o.phase != "api-read" && o.phase != "api-guard") out.push_back(std::move(o));
        }
        return out;
    }
    // A rebuild in the middle of its work: flow 1 is frozen, selected and still pending in the
    // round, and attempted keeps its default. Its baseline is base_; the target and the changed
    // rules are the caller's.
    RuleRebuild running(const ProgramPolicyTarget& target, std::vector<std::string> changed) {
        RuleRebuild r;
        r.batch_id = "5e7a9c1b-3d5f-4a7c-9e1b-3d5f7a9c1b3d";
        r.baseline = base_;
        r.target = target;
        r.mode_revision = 2;
        // Core and mode revision are the ones in journal_, so the rebuild fits the journal until a
        // test edits one side.
        r.core = *journal_.core;
        r.changed_rule_ids = std::move(changed);
        r.frozen = {*program_routing::build_flow_identity(freeze_connection(numbered_flow_id(1), R"(C:\Apps\a.exe)"))};
        r.pending = r.frozen;
        r.round_ids = {r.frozen[0].id};
        r.selected = true;
        r.matched = 1;
        return r;
    }
    // The same record after its end: attempted, with no flow left frozen, pending or in a round.
    // Such a record may be removed or replaced by a freeze, whereas a running one is merged or
    // cancelled.
    RuleRebuild settled() {
        RuleRebuild r = running(titled_, {kRuleB});
        r.frozen.clear();
        r.pending.clear();
        r.round_ids.clear();
        r.attempted = true;
        return r;
    }

    std::optional<program_routing::RoutingObservationReceiver> receiver_ =
        program_routing::open_routing_observation_queue();
    testing::TempMachine machine_;
    testing::FakeTime time_;
    // The order of these members matters: the folder needs the machine, and ops_ reads the port of
    // a kernel_ that must already be listening.
    Path dir_ = machine_.root() / "program-routing";
    FreezeKernel kernel_;
    ControlApiOps ops_ = testing_support::owner_confirmed_ops(kernel_.port(), kFreezeSecret);
    std::shared_ptr<http::Client> client_;
    ProgramPolicyTarget base_, titled_, unmatched_, bd_, ab_;
    Journal journal_;
    program_routing::Control control_;
};

// Each row takes away one condition for a freeze. The call must succeed, leave the file as it was
// byte for byte, send no request for connections and record no outcome.
TEST_F(RebuildFreeze, JournalStatesThatLeaveNothingToDo) {
    struct Row {
        std::string name;
        std::function<void(Journal&)> edit;
        std::string_view instance = kFreezeInstance;
    };
    // The first row edits nothing and passes a different instance. The mode row raises the
    // journal's revision to 3, past the one that was confirmed. In the last row the rebuild's
    // target equals the accepted one, so there is nothing to merge.
    const std::vector<Row> rows = {
        {"another instance's journal", [](Journal&) {}, "1f3b5d7e-9a2c-4e6b-8d0f-2a4c6e8b0d2f"},
        {"nothing applied", [](Journal& j) { j.applied.reset(); }},
        {"the accepted target already applied", [&](Journal& j) { j.applied->target = j.accepted; }},
        {"the mode not confirmed", [](Journal& j) { j.confirmed_enabled.reset(); }},
        {"the mode confirmed for an older revision", [](Journal& j) { j.mode_revision = 3; }},
        {"program routing not wanted", [](Journal& j) { j.desired_enabled = false; }},
        {"no core receipt", [](Journal& j) { j.core.reset(); }},
        {"a running rebuild for the accepted target", [&](Journal& j) { j.rebuild = running(bd_, {kRuleB, kRuleD}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Edits go to a copy, so a row doesn't inherit the missing parts of the rows before it.
        Journal j = journal_;
        row.edit(j);
        ASSERT_TRUE(program_routing::write_hot_publication(dir_, j));
        const std::string before = bytes();
        const int listings = kernel_.listings;
        ASSERT_TRUE(freeze(row.instance));
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(kernel_.listings, listings);
        EXPECT_TRUE(outcomes().empty());
    }
    // Without a journal the call also succeeds, and it must not create the file.
    std::filesystem::remove(dir_ / "hot-publication.json");
    EXPECT_TRUE(freeze()) << "no journal";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "hot-publication.json"));
}

// Both targets have rules that select the same as those of base_, so there is nothing to rebuild.
// The settled record of an earlier batch is still removed, which costs one journal write and no
// request.
TEST_F(RebuildFreeze, AChangeThatAltersNoRuleRemovesASettledRecordWithoutReadingConnections) {
    for (const auto& [name, accepted] :
         std::vector<std::pair<std::string, ProgramPolicyTarget>>{{"title only", titled_}, {"unmatched action only", unmatched_}}) {
        SCOPED_TRACE(name);
        journal_.accepted = accepted;
        journal_.rebuild = settled();
        store();
        ASSERT_TRUE(freeze());
        const Journal after = stored();
        EXPECT_FALSE(after.rebuild);
        // Exactly one revision more: the removal is a single commit. journal_ keeps its own
        // revision, so the sum holds in the second pass too.
        EXPECT_EQ(after.revision, journal_.revision + 1);
        EXPECT_EQ(kernel_.listings, 0);
        EXPECT_TRUE(outcomes().empty());
    }
}

// The settled record names titled_ and rule b. None of it may survive: the new record has its own
// batch id, the accepted target and the rules b and d.
TEST_F(RebuildFreeze, AFreezeKeepsTheOpenCandidatesAndTheChangedRulesInPlaceOfASettledRecord) {
    journal_.rebuild = settled();
    store();
    ASSERT_TRUE(freeze());
    EXPECT_EQ(kernel_.listings, 1);
    const RuleRebuild r = *stored().rebuild;
    // Parsing and printing the id again gives the same text only if it was in canonical form. The
    // upper four bits of byte 6 hold the UUID version.
    const auto batch = uuid::parse_uuid(r.batch_id);
    ASSERT_TRUE(batch);
    EXPECT_EQ(uuid::to_canonical_text(*batch), r.batch_id);
    EXPECT_EQ(batch->bytes[6] >> 4, 4) << "version 4";
    EXPECT_NE(r.batch_id, settled().batch_id);
    EXPECT_EQ(r.baseline, base_);
    EXPECT_EQ(r.target, bd_);
    // From base_ to bd_ rule b goes from Direct to Reject and d from Proxy to Direct, while a
    // stays Proxy and is absent.
    EXPECT_EQ(r.changed_rule_ids, (std::vector<std::string>{kRuleB, kRuleD}));
    // The flow of a.exe is frozen too although rule a did not change: the freeze keeps the open
    // candidates, and the choice among them comes later, hence the empty pending list and selected
    // being false.
    ASSERT_EQ(r.frozen.size(), 2u);
    EXPECT_EQ(r.frozen[0].id, numbered_flow_id(1)) << "in byte order of id";
    EXPECT_EQ(r.frozen[1].process_path, R"(C:\Apps\b.exe)");
    EXPECT_TRUE(r.pending.empty());
    EXPECT_FALSE(r.selected);
    EXPECT_FALSE(r.capture_limited);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.capture_error);
    const auto seen = outcomes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, "rebuild-freeze");
    EXPECT_EQ(seen[0].code, "frozen");
    EXPECT_EQ(seen[0].frozen_flows, 2u);
    EXPECT_EQ(seen[0].limited, false);
}

// Two entries share an id, so just one flow can be kept. The snapshot is marked as limited but the
// rebuild is installed all the same with the flow it has.
TEST_F(RebuildFreeze, ALimitedSnapshotIsInstalledWithItsFlowsAndAHotError) {
    kernel_.document = freeze_document({freeze_connection(numbered_flow_id(1), R"(C:\Apps\a.exe)"),
                                        freeze_connection(numbered_flow_id(1), R"(C:\Apps\b.exe)")});
    store();
    ASSERT_TRUE(freeze());
    const RuleRebuild r = *stored().rebuild;
    ASSERT_EQ(r.frozen.size(), 1u);
    EXPECT_EQ(r.frozen[0].process_path, R"(C:\Apps\b.exe)") << "the later entry of an id";
    EXPECT_TRUE(r.capture_limited);
    // The reason is stored twice. error may be overwritten by later steps, while capture_error
    // keeps what went wrong at the freeze, so a merge can return to it.
    EXPECT_EQ(r.error, code::rebuild_snapshot_limited.reason());
    EXPECT_EQ(r.capture_error, code::rebuild_snapshot_limited.reason());
    const auto seen = outcomes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].phase, "hot-error");
    EXPECT_EQ(seen[1].code, "snapshot-limited");
    EXPECT_EQ(seen[1].limited, true);
}

// A 500 from the listing doesn't make the freeze fail. It commits a record without flows that
// carries the reason, so the call returns success and the journal shows what happened.
TEST_F(RebuildFreeze, AListingThatFailsIsInstalledAsTheCaptureErrorWithoutFlows) {
    kernel_.status = 500;
    store();
    ASSERT_TRUE(freeze());
    const RuleRebuild r = *stored().rebuild;
    EXPECT_TRUE(r.frozen.empty());
    EXPECT_TRUE(r.capture_limited);
    EXPECT_EQ(r.error, code::api_failed.reason());
    EXPECT_EQ(r.capture_error, code::api_failed.reason());
    const auto seen = outcomes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].phase, "hot-error");
    EXPECT_EQ(seen[1].code, "api-unavailable");
}

// With a publication active the freeze doesn't ask for connections at all. It installs an empty,
// limited record whose reason is the missing fence, and the observations follow the order of the
// other failures: the hot error first, then the outcome.
TEST_F(RebuildFreeze, APublicationInProgressInstallsTheFenceFailureWithoutReadingConnections) {
    program_routing::Publication active;
    active.target = bd_;
    active.stages.resize(3);
    for (auto& stage : active.stages) stage.predicate = program_routing::Predicate::never();
    journal_.active = active;
    store();
    ASSERT_TRUE(freeze());
    EXPECT_EQ(kernel_.listings, 0);
    const RuleRebuild r = *stored().rebuild;
    EXPECT_TRUE(r.frozen.empty());
    EXPECT_TRUE(r.capture_limited);
    EXPECT_EQ(r.error, code::rebuild_fence_unavailable.reason());
    EXPECT_EQ(r.capture_error, code::rebuild_fence_unavailable.reason());
    const auto seen = outcomes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].phase, "hot-error");
    EXPECT_EQ(seen[1].phase, "rebuild-freeze");
    EXPECT_EQ(seen[1].code, "fence-unavailable");
    // Not settled: a later pass does not freeze over it.
    ASSERT_TRUE(freeze());
    // A new freeze would have drawn a new batch id, as it does over a settled record. The same id
    // shows that this record counts as running even with no flow in it.
    EXPECT_EQ(stored().rebuild->batch_id, r.batch_id);
}

// The rebuild moves from bd_ to ab_ without a new listing. Its batch id, baseline, frozen flows
// and closed count stay; everything that belongs to the old selection is reset, because the set of
// changed rules has grown.
TEST_F(RebuildFreeze, ARunningRebuildForAnotherTargetTakesTheNewerTargetAndStartsItsSelectionAgain) {
    RuleRebuild r = running(bd_, {kRuleB, kRuleD});
    // The two reasons differ on purpose: the capture's must come back as error after the merge,
    // and the later identity reason must be gone.
    r.capture_limited = true;
    r.capture_error = std::string(code::rebuild_snapshot_limited.reason());
    r.error = std::string(code::rebuild_identity_limited.reason());
    r.closed = 3;
    journal_.rebuild = r;
    journal_.accepted = ab_;
    control_.target = ab_;
    store();
    ASSERT_TRUE(freeze());
    EXPECT_EQ(kernel_.listings, 0);
    const RuleRebuild merged = *stored().rebuild;
    // The union of b and d from the rebuild with a and b from the step bd_ to ab_. d is the same
    // in both targets but still differs from the baseline, so dropping it would leave its old
    // flows unselected.
    EXPECT_EQ(merged.changed_rule_ids, (std::vector<std::string>{kRuleA, kRuleB, kRuleD}));
    EXPECT_EQ(merged.target, ab_);
    EXPECT_EQ(merged.batch_id, r.batch_id);
    EXPECT_EQ(merged.baseline, base_);
    EXPECT_EQ(merged.frozen, r.frozen);
    EXPECT_TRUE(merged.pending.empty());
    EXPECT_TRUE(merged.round_ids.empty());
    EXPECT_FALSE(merged.selected);
    EXPECT_FALSE(merged.attempted);
    EXPECT_EQ(merged.error, r.capture_error) << "the error goes back to the capture's";
    EXPECT_EQ(merged.closed, 3u);
    const auto seen = outcomes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, "rebuild-freeze");
    EXPECT_EQ(seen[0].code, "target-merged");
}

// The same edits that leave a journal without a rebuild alone must remove a running one. The
// outcome is recorded once, with the one pending flow that running() puts in.
TEST_F(RebuildFreeze, ARebuildThatNoLongerFitsIsCancelledOnlyByTheWriterThatRemovesIt) {
    for (const auto& [name, edit] : std::vector<std::pair<std::string, std::function<void(Journal&)>>>{
             {"program routing disabled", [](Journal& j) { j.desired_enabled = false; }},
             {"another core", [](Journal& j) { j.core->core_pid = 99; }},
             {"a newer mode revision", [](Journal& j) { j.mode_revision = 3; }}}) {
        SCOPED_TRACE(name);
        // The rebuild is made before the edit and holds the core and mode revision 2 of journal_,
        // so the edited copy disagrees with it in exactly one respect.
        journal_.rebuild = running(bd_, {kRuleB});
        Journal j = journal_;
        edit(j);
        ASSERT_TRUE(program_routing::write_hot_publication(dir_, j));
        ASSERT_TRUE(freeze());
        EXPECT_FALSE(stored().rebuild);
        const auto seen = outcomes();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, "cancelled");
        EXPECT_EQ(seen[0].pending_flows, 1u);
    }
    // Another writer removed it between the read and the lock: nothing to record.
    const Journal read_before = journal_;
    // read_before still carries the rebuild while the file no longer does. The cancel has to
    // decide by what it finds in the store; going by its argument it would record a second
    // cancellation and raise the revision.
    journal_.rebuild.reset();
    ASSERT_TRUE(program_routing::write_hot_publication(dir_, journal_));
    const std::string before = bytes();
    ASSERT_TRUE(cancel_rule_rebuild(dir_, read_before, time_, time_));
    EXPECT_EQ(bytes(), before);
    EXPECT_TRUE(outcomes().empty());
}

TEST_F(RebuildFreeze, AnAcceptedTargetChangedWhileTheConnectionsWereReadSupersedesTheFreeze) {
    store();
    // The hook commits a new accepted target after the freeze has read the journal and before it
    // has the connections. The freeze must notice at its commit that its target is out of date and
    // give up without an error.
    kernel_.on_listing = [&] {
        auto changed = program_routing::update_hot_publication(
            dir_, [&](Journal& j) -> Result<void> { j.accepted = ab_; return {}; }, time_, time_);
        ASSERT_TRUE(changed) << changed.error();
    };
    ASSERT_TRUE(freeze());
    EXPECT_EQ(kernel_.listings, 1);
    const Journal after = stored();
    EXPECT_FALSE(after.rebuild);
    EXPECT_EQ(after.revision, journal_.revision + 1) << "only the other writer's change";
    EXPECT_TRUE(outcomes().empty());
}

TEST_F(RebuildFreeze, AJournalAtItsLargestRevisionIsLeftAsItWas) {
    // There is no revision after this one. The freeze has to report the overflow and not wrap
    // round to 0, which would make the new journal look older than the old.
    journal_.revision = UINT64_MAX;
    store();
    const std::string before = bytes();
    auto frozen = freeze();
    ASSERT_FALSE(frozen);
    EXPECT_EQ(frozen.error(), code::revision_overflow.reason());
    EXPECT_EQ(bytes(), before);
}

// Two caps end the intake, 4096 flows and the bytes of identity text, and both set limited. So
// does a candidate that can't be used, while an entry of another inbound is passed over without a
// mark.
TEST(RebuildSnapshot, CandidatesUpToTheCapsInDocumentOrderOnePerId) {
    const auto entries = [](int count, const std::function<std::string(int)>& program) {
        std::vector<nlohmann::json> out;
        // Ids falling in the document so that document order is not byte order.
        for (int i = 0; i < count; ++i) out.push_back(freeze_connection(numbered_flow_id(count - i), program(i)));
        return out;
    };
    const auto short_program = [](int) { return std::string(R"(C:\a.exe)"); };
    const std::string folder(200, 'x');
    // The path is 3 + 4 × 200 + 3 separators + 6 = 812 characters, long enough for the byte cap to
    // be reached well before the cap of 4096 flows.
    const auto long_program = [&](int) { return "C:\\" + folder + "\\" + folder + "\\" + folder + "\\" + folder + "\\a.exe"; };
    // A missing path and a type of the wrong kind both leave it open whether a flow was lost, so
    // the snapshot is limited. The "mixed/mixed-in" entry is readable and plainly no candidate.
    nlohmann::json without_path = freeze_connection(numbered_flow_id(9), R"(C:\a.exe)");
    without_path["metadata"].erase("processPath");
    nlohmann::json other_inbound = freeze_connection(numbered_flow_id(8), R"(C:\a.exe)");
    other_inbound["metadata"]["type"] = "mixed/mixed-in";
    nlohmann::json numeric_type = freeze_connection(numbered_flow_id(7), R"(C:\a.exe)");
    numeric_type["metadata"]["type"] = 4;

    struct Row {
        std::string name;
        std::vector<nlohmann::json> connections;
        std::size_t flows;
        bool limited;
    };
    const auto long_entries = entries(1300, long_program);
    // The bytes counted for one flow: id, path, the 20 characters of the start and the 3 of "tcp".
    // The path, start and network alone make 835, and 1 MiB divided by 835 gives 1255, so 1300
    // entries pass the cap whatever the length of the id.
    const std::size_t per_long = numbered_flow_id(1).size() + long_program(0).size() + 20 + 3;
    const std::vector<Row> rows = {
        {"empty", {}, 0, false},
        {"5000 short candidates", entries(5000, short_program), 4096, true},
        {"identity text over 1 MiB", long_entries, kMaxRebuildSnapshotBytes / per_long, true},
        {"one id twice", {freeze_connection(numbered_flow_id(1), R"(C:\a.exe)"), freeze_connection(numbered_flow_id(1), R"(C:\b.exe)")}, 1, true},
        {"a candidate without processPath", {without_path, freeze_connection(numbered_flow_id(1), R"(C:\a.exe)")}, 1, true},
        {"another inbound's connection", {other_inbound}, 0, false},
        {"a type that is no string", {numeric_type, nlohmann::json(3)}, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto snapshot = parse_rebuild_snapshot(freeze_document(row.connections));
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->flows.size(), row.flows);
        EXPECT_EQ(snapshot->limited, row.limited);
        // The cut is made in document order and the sort comes after it. Sorting first would keep
        // the ids 1 to 4096 of the 5000 instead of 905 to 5000.
        EXPECT_TRUE(std::is_sorted(snapshot->flows.begin(), snapshot->flows.end(),
                                   [](const FlowIdentity& a, const FlowIdentity& b) { return a.id < b.id; }));
        if (row.connections.size() == 5000) {
            // The first 4096 of the document are the ids 5000 down to 905.
            EXPECT_EQ(snapshot->flows.front().id, numbered_flow_id(905));
            EXPECT_EQ(snapshot->flows.back().id, numbered_flow_id(5000));
        }
        if (row.name == "one id twice") {
            EXPECT_EQ(snapshot->flows[0].process_path, R"(C:\b.exe)");
        }
    }
    // A document whose overall shape is wrong yields an error and not an empty snapshot, which
    // would read as "no connections open".
    for (const auto& document : {nlohmann::json::array(), nlohmann::json{{"connections", "none"}}}) {
        auto refused = parse_rebuild_snapshot(document);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), code::rebuild_snapshot_limited.reason());
    }
}

// What counts as a change is what a rule selects and does: kind, path, related executables, action
// and whether it is enabled. A title doesn't count.
TEST(ChangedRuleIds, SelectorsOfEnabledRulesComparedWithAsciiFoldingOnly) {
    const FreezeRuleSpec a{kRuleA, R"(C:\Apps\a.exe)", ProgramRuleAction::Proxy};
    const FreezeRuleSpec b{kRuleB, R"(C:\Apps\Пример\b.exe)", ProgramRuleAction::Direct};
    // Takes the spec by value, so a and b stay as they are for the rows that follow.
    const auto with = [](FreezeRuleSpec spec, const std::function<void(FreezeRuleSpec&)>& edit) {
        edit(spec);
        return spec;
    };
    struct Row {
        std::string name;
        std::vector<FreezeRuleSpec> target;
        std::vector<std::string> changed;
    };
    // Case is folded for ASCII letters only: "c:\APPS\A.EXE" equals "C:\Apps\a.exe", but "Пример"
    // and "пример" differ. The last row lists b before a and expects a first, so the order comes
    // from the ids and not from the target.
    const std::vector<Row> rows = {
        {"the same rules", {a, b}, {}},
        {"a title", {with(a, [](auto& r) { r.title = "other"; }), b}, {}},
        {"ASCII letter case", {with(a, [](auto& r) { r.path = R"(c:\APPS\A.EXE)"; }), b}, {}},
        {"the case of a letter outside ASCII", {a, with(b, [](auto& r) { r.path = R"(C:\Apps\пример\b.exe)"; })}, {kRuleB}},
        {"an action", {a, with(b, [](auto& r) { r.action = ProgramRuleAction::Reject; })}, {kRuleB}},
        {"a rule disabled", {with(a, [](auto& r) { r.enabled = false; }), b}, {kRuleA}},
        {"a related executable", {with(a, [](auto& r) { r.related = {R"(C:\Other\helper.exe)"}; }), b}, {kRuleA}},
        {"the kind", {with(a, [](auto& r) { r.kind = ProgramMatchKind::ProcessName; r.path = "a.exe"; }), b}, {kRuleA}},
        {"a rule removed", {b}, {kRuleA}},
        {"every rule changed, in byte order once each",
         {with(b, [](auto& r) { r.action = ProgramRuleAction::Proxy; }),
          with(a, [](auto& r) { r.path = R"(C:\Apps\z.exe)"; })},
         {kRuleA, kRuleB}},
    };
    const auto baseline = freeze_rules({a, b}).rules;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(collect_changed_rule_ids(baseline, freeze_rules(row.target).rules), row.changed);
        // With the arguments swapped a removed rule becomes an added one and a disabled rule an
        // enabled one; the ids reported must be the same.
        EXPECT_EQ(collect_changed_rule_ids(freeze_rules(row.target).rules, baseline), row.changed) << "either way";
    }
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
