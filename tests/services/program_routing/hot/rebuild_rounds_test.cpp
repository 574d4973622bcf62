// The rebuild rounds against a scripted control API on 127.0.0.1 that keeps a
// mode and a list of connections (each with its own start), over the journal
// and acceptance control of a temporary machine: 40 round ids in rounds of
// 16, 16 and 8 ending complete, a connection already gone, one whose start
// differs, a DELETE answered 404, a verification that fails, the mode leaving
// "program_on" between two DELETEs, the store lock timing out during a round
// and its file failing to open; and the reason words. Each test in a process of its own (one observation
// queue each).
#include "services/program_routing/hot/rebuild_rounds.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/sha256.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/policy_files.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "connected_state.h"
#include "rule_change_journal.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ApiOwnerVerdict;
using program_routing::FlowIdentity;

// Given to the client through rebuild_ops and compared in authorised(), so a request without it
// changes nothing in the scripted kernel.
const std::string kRebuildSecret(64, 'e');
constexpr std::string_view kRebuildInstance = "4c3a7d2f-9e5b-4a8c-8d3f-2b6e8f0a1c4d";
// The policy the journal is anchored to, which is also the name baseline_ is made from. target_
// gets a policy_ref of its own in SetUp.
constexpr std::string_view kRebuildAnchor = "f0dccc63-595f-4f87-89e5-516bcf055212";
// A fixed batch id, so the key expected in the observations can be computed from it.
constexpr std::string_view kBatch = "7d1e4b2a-6c3f-4e8d-9a5b-0f2c4e6a8b1d";

std::string rebuild_flow(int n) { return testing_support::numbered_flow_id(n); }

// One kernel connection as the listing shows it.
nlohmann::json listed_flow(const std::string& id, const std::string& start) {
    return {{"id", id},
            {"metadata",
             {{"network", "tcp"},
              {"type", "tun/tun-in"},
              {"destinationPort", "443"},
              {"processPath", "C:\\Apps\\app.exe"}}},
            {"chains", {"selected-proxy"}},
            {"rule", "final"},
            {"start", start}};
}

// Used both for the open connections and for the frozen identities. They match on it until a test
// gives one connection another start.
constexpr std::string_view kStart = "2025-03-04T05:06:07.123+00:00";

// The control API as the rounds use it: a mode, open connections with their
// starts, DELETEs that close them, and the faults a case scripts.
class RebuildKernel {
public:
    RebuildKernel()
        : server_([this](httplib::Server& s) {
              // No connection is reused between requests, so every DELETE and listing arrives on a
              // new one.
              s.set_post_routing_handler(
                  [](const httplib::Request&, httplib::Response& r) { r.set_header("Connection", "close"); });
              s.Get("/configs", [this](const httplib::Request& q, httplib::Response& r) {
                  std::lock_guard lock(mutex);
                  if (!authorised(q, r)) return;
                  r.set_content(nlohmann::json{{"mode", mode}}.dump(), "application/json");
              });
              s.Get("/connections", [this](const httplib::Request& q, httplib::Response& r) { listing(q, r); });
              s.Delete(R"(/connections/(.+))", [this](const httplib::Request& q, httplib::Response& r) { remove(q, r); });
          }) {}

    std::uint16_t port() const { return server_.port(); }

    // Guards the state below, which the server's thread changes while a step runs on the test's
    // thread.
    std::mutex mutex;
    std::string mode = "program_on";
    std::map<std::string, std::string> open;  // id -> start
    // Just the status of the answer. The connection is removed whatever this says, so a test can
    // combine a 404 with a flow that is really gone.
    int delete_status = 204;
    bool delete_keeps_open = false;
    // The status of the n-th GET /connections (from 0); 200 when it gives nothing.
    std::function<std::optional<int>(int)> listing_fault;
    // Called with the id after the connection has been removed and before the answer is sent, so
    // its effect is in place when the round goes on to the next flow.
    std::function<void(const std::string&)> on_delete;
    std::vector<std::string> deletes;
    int listings = 0;

    void open_flows(int count) {
        std::lock_guard lock(mutex);
        for (int i = 1; i <= count; ++i) open[rebuild_flow(i)] = std::string(kStart);
    }

private:
    bool authorised(const httplib::Request& q, httplib::Response& r) {
        if (q.get_header_value("Authorization") == "Bearer " + kRebuildSecret) return true;
        r.status = 401;
        return false;
    }
    void listing(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex);
        if (!authorised(q, r)) return;
        // Counts every authorised listing, also one that listing_fault answers with an error, so
        // the number n stays in step with the requests.
        const int n = listings++;
        if (listing_fault) {
            if (auto status = listing_fault(n)) {
                r.status = *status;
                return;
            }
        }
        nlohmann::json connections = nlohmann::json::array();
        for (const auto& [id, start] : open) connections.push_back(listed_flow(id, start));
        r.set_content(nlohmann::json{{"connections", connections}}.dump(), "application/json");
    }
    // Records the id, closes the connection and sets the status under the lock, then calls the
    // hook outside it. The hook in the mode test locks the same std::mutex, which would deadlock
    // if it were still held here.
    void remove(const httplib::Request& q, httplib::Response& r) {
        std::function<void(const std::string&)> hook;
        const std::string id = q.matches[1];
        {
            std::lock_guard lock(mutex);
            if (!authorised(q, r)) return;
            deletes.push_back(id);
            if (!delete_keeps_open) open.erase(id);
            r.status = delete_status;
            hook = on_delete;
        }
        if (hook) hook(id);
    }

    // Last member, so the handlers can't run before the state above is constructed or after it is
    // destroyed.
    testing::LocalHttpServer server_;
};

ControlApiOps rebuild_ops(std::uint16_t port) { return testing_support::owner_confirmed_ops(port, kRebuildSecret); }

class RebuildRounds : public ::testing::Test {
protected:
    // Sets up a journal whose target is both applied and accepted, with the mode confirmed: the
    // change is in force, and just the connections opened under the old rules remain to be closed.
    // The test adds the rebuild with select().
    void SetUp() override {
        ASSERT_TRUE(receiver_);
        auto made = routing_observer::kernel_control_api_client();
        ASSERT_TRUE(made) << made.error();
        client_ = *made;

        baseline_ = program_routing::test::target_named(std::string(kRebuildAnchor));
        // A copy of baseline_ with another policy_ref and a later saved revision, so the two
        // targets differ in identity.
        target_ = baseline_;
        target_.policy_ref = "a2c4e6f8-1b3d-4f5a-8c7e-9d0b2a4c6e8f";
        target_.source_saved_revision = 3;

        journal_ = testing_support::confirmed_rule_journal(kRebuildInstance, kRebuildAnchor, target_, target_,
                                                           kernel_.port(), time_);
        journal_.launch_target = baseline_;
        control_ = testing_support::accepting_control(kRebuildAnchor, baseline_, target_);
    }

    // A selected rebuild of the first `count` flows, all frozen and pending.
    void select(int count) {
        RuleRebuild r;
        r.batch_id = std::string(kBatch);
        r.baseline = baseline_;
        r.target = target_;
        // This revision and the core below have to agree with journal_, otherwise the rebuild
        // would no longer belong to the journal it is stored in.
        r.mode_revision = 2;
        r.core = *journal_.core;
        // Flows 1 to count go into the frozen, pending and round lists in the same order, so the
        // first round takes the ids 1 to 16.
        for (int i = 1; i <= count; ++i) {
            auto identity = program_routing::build_flow_identity(listed_flow(rebuild_flow(i), std::string(kStart)));
            // A fatal assertion leaves just this helper and not the test. The journal would then
            // have no rebuild, because it is assigned at the end.
            ASSERT_TRUE(identity);
            r.frozen.push_back(*identity);
            r.pending.push_back(*identity);
            r.round_ids.push_back(identity->id);
        }
        r.selected = true;
        r.matched = static_cast<std::uint64_t>(count);
        journal_.rebuild = r;
    }
    void store() { testing_support::store_rule_change(dir_, journal_, control_, time_); }
    Journal stored() { return **program_routing::read_hot_publication(dir_); }
    RuleRebuild rebuild() { return *stored().rebuild; }
    // One pass: the worker's journal is the stored one.
    Result<void> step() { return run_rebuild_round_step(*client_, dir_, stored(), ops_, time_, time_); }
    std::vector<RoutingObservation> drain() { return testing_support::drain_observations(*receiver_); }
    // Returns the first match as a pointer into the vector passed in. Keep the vector in a
    // variable before reading through the result; with a temporary it may just be compared with
    // nullptr in the same expression.
    static const RoutingObservation* find(const std::vector<RoutingObservation>& all, std::string_view phase,
                                          std::string_view code_word) {
        for (const auto& o : all) {
            if (o.phase == phase && o.code == code_word) return &o;
        }
        return nullptr;
    }
    static std::vector<std::string> ids_of(const std::vector<FlowIdentity>& flows) {
        std::vector<std::string> out;
        for (const auto& f : flows) out.push_back(f.id);
        return out;
    }

    std::optional<program_routing::RoutingObservationReceiver> receiver_ =
        program_routing::open_routing_observation_queue();
    testing::TempMachine machine_;
    testing::FakeTime time_;
    Path dir_ = machine_.root() / "program-routing";
    RebuildKernel kernel_;
    // Needs the port of kernel_, so it has to stay below it.
    ControlApiOps ops_ = rebuild_ops(kernel_.port());
    std::shared_ptr<http::Client> client_;
    program_routing::ProgramPolicyTarget baseline_, target_;
    Journal journal_;
    program_routing::Control control_;
};

// Each step runs one round and commits it, so the stored record is checked after every step. Flow
// 3 is missing from the first listing: it is counted as skipped, gets no DELETE and still uses up
// one of the sixteen places.
TEST_F(RebuildRounds, FortyIdsGoInRoundsOfSixteenSixteenAndEightAndEndComplete) {
    kernel_.open_flows(40);
    kernel_.open.erase(rebuild_flow(3));  // ended on its own before its round
    select(40);
    store();

    // After each round: 40 - 16 = 24, 24 - 16 = 8, 8 - 8 = 0.
    const std::vector<std::size_t> remaining = {24, 8, 0};
    // The first round closes 16 - 1 = 15 because flow 3 is gone, the second brings it to 31 and
    // the third to 39.
    const std::vector<std::uint64_t> closed = {15, 31, 39};
    for (std::size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        ASSERT_TRUE(step());
        const RuleRebuild r = rebuild();
        EXPECT_EQ(r.round_ids.size(), remaining[round]);
        EXPECT_EQ(r.closed, closed[round]);
        EXPECT_EQ(r.skipped, 1u);
        // Set with the last round. While it is false the next step goes on with the ids that
        // remain.
        EXPECT_EQ(r.attempted, round == 2);
        EXPECT_FALSE(r.error);
        const auto seen = drain();
        const auto* attempt = find(seen, "rebuild-round", "attempt");
        ASSERT_NE(attempt, nullptr);
        EXPECT_EQ(attempt->batch_key, "sha256:" + sha256_hex(kBatch));
        // The prefix "sha256:" has 7 characters and the digest 64 in hex, together 71. The
        // observation carries this key and not the batch id itself.
        EXPECT_EQ(attempt->batch_key->size(), 71u);
        const auto* outcome = find(seen, "rebuild-round", round == 2 ? "complete" : "round-confirmed");
        ASSERT_NE(outcome, nullptr);
        // Counts the DELETEs sent in this round, so the skipped flow makes it 15 and not 16.
        EXPECT_EQ(outcome->attempted_flows, round == 0 ? 15u : round == 1 ? 16u : 8u);
        EXPECT_EQ(outcome->round_remaining, remaining[round]);
        EXPECT_EQ(outcome->selected_flows, 40u);
        EXPECT_EQ(outcome->limited, false);
    }
    EXPECT_EQ(kernel_.deletes.size(), 39u);
    EXPECT_TRUE(kernel_.open.empty());
    const RuleRebuild done = rebuild();
    // Frozen and pending are emptied as flows are closed or found gone, so a complete rebuild
    // holds no identities.
    EXPECT_TRUE(done.frozen.empty());
    EXPECT_TRUE(done.pending.empty());
    // An ended rebuild runs no further round.
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 39u);
    EXPECT_TRUE(drain().empty());
}

// An id alone doesn't name a connection; the start has to match too. Flow 2 differs in its start,
// so it gets no DELETE, stays pending and limits the result, but it must not keep the other flows
// from being closed.
TEST_F(RebuildRounds, AFlowStartedAtAnotherTimeStaysOpenAndLaterRoundsStillRun) {
    kernel_.open_flows(20);
    kernel_.open[rebuild_flow(2)] = "2025-03-04T05:09:00.5+00:00";  // the id now names another connection
    select(20);
    store();
    ASSERT_TRUE(step());
    RuleRebuild r = rebuild();
    // The error is set after the first round while attempted is still false. This kind of error is
    // a note on the result and doesn't stop the rounds.
    EXPECT_EQ(r.error, code::rebuild_identity_limited.reason());
    EXPECT_FALSE(r.attempted);
    // Flow 2 from the finished round, then 17 to 20, which the second round has yet to handle.
    EXPECT_EQ(ids_of(r.pending), (std::vector<std::string>{rebuild_flow(2), rebuild_flow(17), rebuild_flow(18),
                                                            rebuild_flow(19), rebuild_flow(20)}));
    EXPECT_TRUE(kernel_.open.contains(rebuild_flow(2)));
    const auto seen = drain();
    const auto* outcome = find(seen, "rebuild-round", "identity-limited");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->limited, true);

    ASSERT_TRUE(step());
    r = rebuild();
    EXPECT_TRUE(r.attempted);
    // 15 from the first round and 4 from the second. The error stays although the second round had
    // no trouble of its own.
    EXPECT_EQ(r.closed, 19u);
    EXPECT_EQ(r.error, code::rebuild_identity_limited.reason());
    EXPECT_EQ(ids_of(r.pending), std::vector<std::string>{rebuild_flow(2)});
    EXPECT_EQ(ids_of(r.frozen), std::vector<std::string>{rebuild_flow(2)});
    EXPECT_TRUE(kernel_.open.contains(rebuild_flow(2)));
    EXPECT_EQ(kernel_.deletes.size(), 19u);
}

// The listing after the DELETEs decides and not the status. Both flows are missing from it, so
// they count as closed and the rebuild ends without an error, while the odd status still leaves an
// observation.
TEST_F(RebuildRounds, ADeleteAnswered404WhoseFlowIsGoneCountsAsClosed) {
    kernel_.open_flows(2);
    kernel_.delete_status = 404;
    select(2);
    store();
    ASSERT_TRUE(step());
    const RuleRebuild r = rebuild();
    EXPECT_EQ(r.closed, 2u);
    EXPECT_FALSE(r.error);
    const auto seen = drain();
    const auto* refused = find(seen, "rebuild-delete", "response-limited");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->http_status, 404);
    EXPECT_EQ(refused->http_method, "DELETE");
    EXPECT_EQ(refused->api_endpoint, "connection-id");
    // The observation is made at the first refused DELETE, when one has been sent; find returns
    // that one of the two.
    EXPECT_EQ(refused->attempted_flows, 1u);
    EXPECT_EQ(refused->limited, true);
    EXPECT_NE(find(seen, "rebuild-round", "complete"), nullptr);
}

TEST_F(RebuildRounds, AVerificationThatFailsLeavesTheFlowsPendingAndTheIdsHandled) {
    kernel_.open_flows(3);
    // The listing numbered 0 is the one read before the DELETEs and number 1 is the verification,
    // so just the latter fails.
    kernel_.listing_fault = [](int n) { return n == 1 ? std::optional<int>(500) : std::nullopt; };
    select(3);
    store();
    ASSERT_TRUE(step());
    const RuleRebuild r = rebuild();
    EXPECT_EQ(r.error, code::rebuild_close_limited.reason());
    // The DELETEs were sent, so the ids are not tried again, and with none left the rebuild ends.
    // Since nothing confirmed the result, the three flows stay pending and closed stays 0,
    // although the kernel has in fact dropped them.
    EXPECT_TRUE(r.round_ids.empty());
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.pending.size(), 3u);
    EXPECT_EQ(r.closed, 0u);
    EXPECT_EQ(kernel_.deletes.size(), 3u);
    EXPECT_NE(find(drain(), "rebuild-round", "close-limited"), nullptr);
}

TEST_F(RebuildRounds, TheModeReadAsRuleBetweenTwoDeletesEndsTheRebuild) {
    kernel_.open_flows(4);
    // The mode changes during the first DELETE. The round reads the mode again before the second
    // one, sees "rule" and stops with three of the four flows untouched.
    kernel_.on_delete = [this](const std::string&) {
        std::lock_guard lock(kernel_.mutex);
        kernel_.mode = "rule";
    };
    select(4);
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 1u);
    const RuleRebuild r = rebuild();
    // The failure is written to the journal and ends the rebuild at once, unlike a limited
    // identity, after which further rounds run.
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.error, code::rebuild_mode_unconfirmed.reason());
    EXPECT_EQ(r.round_ids.size(), 4u) << "a failed round records only its failure";
    const auto seen = drain();
    const auto* mismatch = find(seen, "rebuild-mode", "mismatch");
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->observed_mode, "rule");
    const auto* outcome = find(seen, "rebuild-round", "mode-unconfirmed");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->attempted_flows, 1u);
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 1u) << "no round after a failed one";
}

TEST_F(RebuildRounds, AStoreLockTimeOutDuringARoundLeavesTheJournalForTheNextPass) {
    kernel_.open_flows(3);
    select(3);
    store();
    // Another process takes the store lock right after the first DELETE and
    // lets it go once a whole lock wait has timed out, early in the next wait.
    std::unique_ptr<testing::PipedProcess> holder;
    bool taken = false;
    std::chrono::nanoseconds waited{0};
    kernel_.on_delete = [&](const std::string&) {
        // Limits the lock to the first DELETE of the whole test, so the second step can finish
        // undisturbed.
        if (taken) return;
        taken = true;
        holder = std::make_unique<testing::PipedProcess>(testing::helper_executable("lock_holder"),
                                                         std::vector<std::string>{(dir_ / ".saved.lock").string()});
        // Waits for the helper's word that it has the lock. The DELETE is answered after that, so
        // the round can't get to the store first.
        ASSERT_EQ(holder->read_line(), "held");
    };
    // Adds up the simulated sleeps from the moment the lock is held. Releasing it 200 ms past the
    // timeout lets one full wait fail and the following one succeed, so a later attempt to write
    // the failure would get through and show in the file.
    time_.on_sleep = [&](std::chrono::nanoseconds d) {
        if (!holder) return;
        waited += d;
        if (waited > program_routing::kStoreLockTimeout + std::chrono::milliseconds(200)) {
            holder->finish();
            holder.reset();
        }
    };
    const std::string before = program_routing::test::slurp(dir_ / "hot-publication.json");
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 1u);
    // A lock that timed out is a passing condition, so the journal must not be marked with an
    // error. The bytes are the same and the rebuild is still open for the next step.
    EXPECT_EQ(program_routing::test::slurp(dir_ / "hot-publication.json"), before);
    const auto seen = drain();
    const auto* limited = find(seen, "rebuild-round", "operation-limited");
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(limited->limited, true);
    EXPECT_EQ(limited->attempted_flows, 1u);

    // The round may end before the waits add up to the release, so the lock is freed here before
    // the next step needs it.
    if (holder) {
        holder->finish();
        holder.reset();
    }
    time_.on_sleep = nullptr;
    ASSERT_TRUE(step());
    const RuleRebuild r = rebuild();
    // The first pass closed one connection but recorded nothing. The next listing no longer has
    // it, so it is skipped, and the other two are closed: 1 + 2 = 3.
    EXPECT_EQ(r.skipped, 1u) << "the connection closed before counts as gone";
    EXPECT_EQ(r.closed, 2u);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.pending.empty());
}

// The counterpart of the timeout: failing to open the lock file is taken as a lasting fault. The
// rebuild ends with lock_failed in the journal, though the observation uses the same word,
// "operation-limited".
TEST_F(RebuildRounds, AStoreLockThatCannotBeOpenedDuringARoundEndsTheRebuild) {
    kernel_.open_flows(3);
    select(3);
    store();
    bool injected = false;
    kernel_.on_delete = [&](const std::string&) {
        // One injection for the whole test; a second DELETE would otherwise set up another
        // failure.
        if (injected) return;
        injected = true;
        // Only the next open of the lock file fails: the recording then succeeds.
        testing::inject_fault(testing::fault("CreateFileW", platform::sim::FaultKind::Fail, 5,
                                             (dir_ / ".saved.lock").string())
                                  .next(1));
    };
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 1u);
    const RuleRebuild r = rebuild();
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.error, code::lock_failed.reason());
    const auto seen = drain();
    const auto* outcome = find(seen, "rebuild-round", "operation-limited");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->attempted_flows, 1u);
    EXPECT_EQ(outcome->limited, true);
}

// The lookup is by the whole text. A known code with a suffix, such as
// "program_rules_api_failed:x", gets the general word, as do the empty text and codes without a
// word of their own, such as the lock timeout. Two codes share "snapshot-limited".
TEST(RebuildErrorReason, EachCodeHasItsWordAndAnyOtherIsOperationLimited) {
    const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"program_rules_api_failed", "api-unavailable"},
        {"program_rules_api_read_failed", "response-limited"},
        {"program_rules_connections_limited", "snapshot-limited"},
        {"program_rules_rebuild_snapshot_limited", "snapshot-limited"},
        {"program_rules_rebuild_fence_unavailable", "fence-unavailable"},
        {"program_rules_owner_observation_limited", "owner-limited"},
        {"program_rules_context_changed", "context-superseded"},
        {"program_rules_rebuild_scope_limited", "scope-limited"},
        {"program_rules_rebuild_close_limited", "close-limited"},
        {"program_rules_rebuild_mode_unconfirmed", "mode-unconfirmed"},
        {"program_rules_rebuild_identity_limited", "identity-limited"},
        {"program_rules_core_observation_limited", "core-observation-limited"},
        {"program_rules_lock_timeout", "operation-limited"},
        {"program_rules_journal_read_failed:os=5", "operation-limited"},
        {"program_rules_api_failed:x", "operation-limited"},
        {"", "operation-limited"},
    };
    for (const auto& [failure, reason] : table) EXPECT_EQ(rebuild_error_reason(failure), reason) << failure;
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
