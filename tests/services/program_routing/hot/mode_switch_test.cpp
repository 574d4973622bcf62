// The mode step and the old-flow clean-up against a scripted control API on
// 127.0.0.1 that keeps a mode and a list of connections, and fails where a
// case says: the read-back that still shows the old mode, a capture that
// cannot be read, DELETEs answered 500, connections that never close, the
// kernel leaving the mode during a round, a newer mode revision accepted
// meanwhile, the confirmation the journal cannot take. The stored journal and
// acceptance control are the files of a temporary machine; every test runs in
// a process of its own (one observation queue each).
#include "services/program_routing/hot/mode_switch.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/policy_files.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "connected_state.h"
#include "rule_change_journal.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ApiOwnerVerdict;
using program_routing::Cleanup;
using program_routing::ModeConfirmation;

// ScriptedKernel compares each request's bearer token with this value, and passing_ops hands the
// same value to the mode step. A request that carried anything else would be answered 401 and
// counted in unauthorised.
const std::string kKernelSecret(64, 'd');
constexpr std::string_view kInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
constexpr std::string_view kAnchor = "e9cbbb52-484e-5e76-98d4-405abe944101";

// The fixed prefix is 24 characters and the padded number 12, so the text is 36 characters and the
// buffer holds them with the terminator: flow_id(1) ends in 000000000001. The shape matters,
// because the step sends no DELETE for an id that does not look like a connection id.
std::string flow_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "5f0c2a4e-8b1d-4c3a-9e7f-%012d", n);
    return text;
}

// A kernel's control API as far as the mode step uses it: a mode that a
// PATCH changes to an entry of its list, connections that a DELETE closes,
// and the faults a case scripts. Every request is counted by method.
class ScriptedKernel {
public:
    ScriptedKernel()
        : server_([this](httplib::Server& s) {
              // Each answer closes its connection, so that stopping the
              // server never waits out a kept-alive one.
              s.set_post_routing_handler(
                  [](const httplib::Request&, httplib::Response& r) { r.set_header("Connection", "close"); });
              s.Get("/configs", [this](const httplib::Request& q, httplib::Response& r) { configs(q, r); });
              s.Patch("/configs", [this](const httplib::Request& q, httplib::Response& r) { patch(q, r); });
              s.Get("/connections", [this](const httplib::Request& q, httplib::Response& r) { listing(q, r); });
              // The pattern takes any text after the slash, so an odd id that reached the server
              // would show up in deletes rather than vanish as a 404.
              s.Delete(R"(/connections/(.+))",
                       [this](const httplib::Request& q, httplib::Response& r) { remove(q, r); });
          }) {}

    std::uint16_t port() const { return server_.port(); }

    // Each handler holds this while it reads or changes the state below. It is not recursive: code
    // that already holds it must not call open_flows, and remove lets go of it before it runs the
    // hook.
    std::mutex mutex;
    std::string mode = "program_off";
    std::vector<std::string> open;
    // With false, a PATCH is still counted and answered 204 but the mode stays, so only the
    // read-back can show that the switch did not happen.
    bool patch_changes_mode = true;
    int listing_status = 200;          // of every GET /connections
    std::optional<std::string> body;   // a GET /connections answered with this text instead
    // Independent of whether the flow closes: with 500 the connection is still taken off the list
    // unless never_close names it.
    int delete_status = 204;
    std::set<std::string> never_close;
    // Called from remove after the flow is off the list and before the answer goes out, so
    // whatever it changes is in place when the step sees the DELETE answered.
    std::function<void(const std::string& id)> on_delete;
    std::optional<std::string> configs_body;  // a GET /configs answered with this text instead
    int patches = 0;
    // Ids of the authorised DELETEs in arrival order, including those whose flow stays open.
    std::vector<std::string> deletes;
    std::vector<std::string> requests;  // method, path (and a PATCH's body), in arrival order
    int unauthorised = 0;

    // Adds the ids first to first + count - 1, so open_flows(3) opens flow_id(1) to flow_id(3).
    // Nothing checks for duplicates; a second call needs another first, or a cleared list.
    void open_flows(int count, int first = 1) {
        std::lock_guard lock(mutex);
        for (int i = first; i < first + count; ++i) open.push_back(flow_id(i));
    }

private:
    // The caller holds the mutex, which also covers the counter. On false the 401 is already set
    // and the handler has to return without touching the state.
    bool authorised(const httplib::Request& q, httplib::Response& r) {
        if (q.get_header_value("Authorization") == "Bearer " + kKernelSecret) return true;
        ++unauthorised;
        r.status = 401;
        return false;
    }
    void configs(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex);
        requests.push_back("GET /configs");
        if (!authorised(q, r)) return;
        r.set_content(configs_body ? *configs_body : nlohmann::json{{"mode", mode}}.dump(), "application/json");
    }
    void patch(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex);
        requests.push_back("PATCH /configs " + q.body);
        if (!authorised(q, r)) return;
        ++patches;
        // Parsed without exceptions: a body that is not JSON gives a discarded value, fails
        // is_object and leaves the mode alone.
        auto wanted = nlohmann::json::parse(q.body, nullptr, false);
        if (patch_changes_mode && wanted.is_object() && wanted["mode"].is_string()) {
            const std::string m = wanted["mode"];
            // A mode outside the kernel's list is ignored and still answered 204, so the status
            // alone proves nothing about the mode.
            if (m == "program_on" || m == "program_off") mode = m;
        }
        r.status = 204;
    }
    void listing(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex);
        requests.push_back("GET /connections");
        if (!authorised(q, r)) return;
        r.status = listing_status;
        if (body) {
            r.set_content(*body, "application/json");
            return;
        }
        // Made an array explicitly, because a default json value would be written as null when no
        // flow is open, and the step treats a null list as a listing it cannot read, not as an
        // empty one.
        nlohmann::json connections = nlohmann::json::array();
        for (const auto& id : open) {
            connections.push_back({{"id", id},
                                   {"metadata",
                                    {{"network", "tcp"},
                                     {"type", "tun/tun-in"},
                                     {"destinationPort", "443"},
                                     {"processPath", "C:\\Apps\\app.exe"}}},
                                   {"chains", {"selected-proxy"}},
                                   {"rule", "final"},
                                   {"start", "2025-03-04T05:06:07.123+00:00"}});
        }
        r.set_content(nlohmann::json{{"connections", connections}}.dump(), "application/json");
    }
    void remove(const httplib::Request& q, httplib::Response& r) {
        // The hook is copied under the lock and called after it. It can therefore lock the mutex
        // itself, and can clear on_delete without destroying the function that is running.
        std::function<void(const std::string&)> hook;
        const std::string id = q.matches[1];
        {
            std::lock_guard lock(mutex);
            requests.push_back("DELETE /connections/" + id);
            if (!authorised(q, r)) return;
            deletes.push_back(id);
            if (!never_close.contains(id)) std::erase(open, id);
            r.status = delete_status;
            hook = on_delete;
        }
        if (hook) hook(id);
    }

    // Declared last, so the state its handlers use through this is constructed before the server
    // and destroyed after it.
    testing::LocalHttpServer server_;
};

// The owner of the port always the journal's kernel; the secret readable.
ControlApiOps passing_ops(std::uint16_t port) { return testing_support::owner_confirmed_ops(port, kKernelSecret); }

// An observation cut down to the two fields that name the event, so that whole sequences can be
// compared without ports, times and counts.
struct PhaseCode {
    std::string phase;
    std::string code;
    bool operator==(const PhaseCode&) const = default;
};

// Keeps the journal and the control twice: journal_ and control_ in memory are what a step is
// given, the files under dir_ are what it is checked against. A test scripts kernel_, adjusts the
// two members, calls store(), runs step() and then looks at stored(), confirmation() and drain().
class ModeSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver_);
        auto made = routing_observer::kernel_control_api_client();
        ASSERT_TRUE(made) << made.error();
        client_ = *made;

        const auto anchor = program_routing::test::target_named(std::string(kAnchor));
        journal_ = testing_support::confirmed_rule_journal(kInstance, kAnchor, anchor, anchor, kernel_.port(), time_);
        journal_.port = 40123;
        // The journal starts with mode revision 1 confirmed; want(false, 2) at the end of SetUp
        // then leaves revision 2 open, so each test begins with one confirmation due.
        journal_.applied.reset();
        journal_.desired_enabled = false;
        journal_.mode_revision = 1;
        journal_.confirmed_mode_revision = 1;

        control_.anchor_ref = std::string(kAnchor);
        control_.anchor = control_.target = program_routing::test::target_named(std::string(kAnchor));
        // The clean-up round's observation is expected to give this 7 back as its intent_revision.
        control_.context_revision = 7;
        control_.updated_at = "2025-03-04T05:06:07+00:00";
        want(false, 2);
    }

    // The user asks for program routing on or off under a new mode revision:
    // the control says so, and the journal carries it (as the sync would).
    void want(bool enabled, std::uint64_t mode_revision) {
        control_.desired_enabled = enabled;
        control_.mode_revision = mode_revision;
        journal_.desired_enabled = enabled;
        journal_.mode_revision = mode_revision;
    }
    // Has to run after the last change to journal_ or control_ and before step(), which works
    // against the files as well. The lock is a local that lives until the return; a hook that
    // writes the control during a round takes the same lock.
    void store() {
        ASSERT_TRUE(program_routing::write_hot_publication(dir_, journal_));
        auto lock = program_routing::lock_program_routing_dir(dir_, time_, time_);
        ASSERT_TRUE(lock);
        Control written = control_;
        ASSERT_TRUE(program_routing::write_acceptance_control(dir_, written));
        // The copy that went through the write becomes control_, so the step is given the control
        // as it was written.
        control_ = written;
    }
    // The first dereference opens the result, the second the optional journal inside it, so this
    // needs a store() before it.
    Journal stored() { return **program_routing::read_hot_publication(dir_); }
    // Empty until a step has confirmed a mode for the stored control.
    std::optional<ModeConfirmation> confirmation() {
        return (*program_routing::read_acceptance_control(dir_))->confirmed;
    }
    Result<void> step() { return switch_kernel_mode(*client_, dir_, journal_, control_, ops_, time_, time_); }
    // The next pass's view: the stored journal with the stored control applied.
    Result<void> cleanup_call() {
        // Read anew from the file, so the call continues with the ids and the round the previous
        // call left there. No control goes along, unlike in step().
        Journal pass = stored();
        return run_old_flow_cleanup(*client_, pass, pass.mode_revision, dir_, ops_, time_, time_);
    }
    // Empties the queue: a second call returns just what was sent since the first. Tests that look
    // for several events keep the result in a local.
    std::vector<program_routing::RoutingObservation> drain() {
        std::vector<program_routing::RoutingObservation> out;
        while (auto next = receiver_->try_receive()) out.push_back(std::move(*next));
        return out;
    }
    static std::vector<PhaseCode> seen(const std::vector<program_routing::RoutingObservation>& all) {
        std::vector<PhaseCode> out;
        for (const auto& o : all) out.push_back({o.phase, o.code});
        return out;
    }
    static bool has(const std::vector<program_routing::RoutingObservation>& all, PhaseCode wanted) {
        auto s = seen(all);
        return std::find(s.begin(), s.end(), wanted) != s.end();
    }
    // The pointer leads into the given vector, so the vector must outlive each use of the fields;
    // a temporary will do only for a null check.
    static const program_routing::RoutingObservation* find(const std::vector<program_routing::RoutingObservation>& all,
                                                           PhaseCode wanted) {
        for (const auto& o : all) {
            if (PhaseCode{o.phase, o.code} == wanted) return &o;
        }
        return nullptr;
    }

    // Opened before the other members, so the queue is there before anything can report to it.
    std::optional<program_routing::RoutingObservationReceiver> receiver_ =
        program_routing::open_routing_observation_queue();
    testing::TempMachine machine_;
    testing::FakeTime time_;
    Path dir_ = machine_.root() / "program-routing";
    ScriptedKernel kernel_;
    // Needs the port of the running server, as dir_ needs machine_; the declaration order of these
    // members is their construction order and has to stay.
    ControlApiOps ops_ = passing_ops(kernel_.port());
    std::shared_ptr<http::Client> client_;
    Journal journal_;
    Control control_;
};

// The wanted mode is program_off and the PATCH is answered 204, yet GET /configs goes on showing
// program_on. The step must believe the read-back, so revision 1 stays the confirmed one and the
// control gets no confirmation.
TEST_F(ModeSwitch, AReadBackOfTheOldModeConfirmsNothing) {
    kernel_.mode = "program_on";
    kernel_.patch_changes_mode = false;
    store();
    auto r = step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::mode_unknown);
    EXPECT_EQ(kernel_.patches, 1);
    const auto observed = drain();
    const auto* mismatch = find(observed, {"mode-readback", "mismatch"});
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->observed_mode, "program_on");
    EXPECT_EQ(mismatch->http_status, 200);
    EXPECT_EQ(stored().confirmed_mode_revision, 1u);
    EXPECT_FALSE(confirmation());
    EXPECT_EQ(kernel_.unauthorised, 0);
}

// The mode is read before anything is changed; an answer without a usable mode stops the step
// there, so no PATCH is sent.
TEST_F(ModeSwitch, AModeThatIsNoTextIsUnknown) {
    kernel_.configs_body = R"({"mode":7})";
    store();
    auto r = step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::mode_unknown);
    const auto observed = drain();
    const auto* missing = find(observed, {"mode-readback", "mode-missing"});
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->observed_mode, "unknown");
    EXPECT_EQ(kernel_.patches, 0);
    EXPECT_EQ(stored(), journal_) << "nothing recorded";
}

// The flows of the old mode are listed before the switch. When that listing fails there are no ids
// to close, so the record goes straight to attempted and limited with 0 rounds, while the new mode
// is still confirmed.
TEST_F(ModeSwitch, ACaptureThatCannotBeReadLeavesTheCleanupLimitedAndPending) {
    kernel_.mode = "program_on";
    kernel_.open_flows(3);
    kernel_.listing_status = 500;
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.mode, "program_off") << "the switch goes on";
    const Journal after = stored();
    EXPECT_EQ(after.cleanup, (Cleanup{2, {}, true, true, true, 0, {}}));
    EXPECT_EQ(after.confirmed_mode_revision, 2u);
    EXPECT_EQ(after.confirmed_enabled, false);
    // Pending is true although the id list is empty: flows of the old mode may be open that the
    // capture could not name.
    EXPECT_EQ(confirmation(), (ModeConfirmation{{}, std::string(kInstance), 2, false, true}));
    EXPECT_TRUE(kernel_.deletes.empty());
    EXPECT_TRUE(has(drain(), {"hot-error", "flow-capture-limited"}));
}

// What counts as closed comes from the listing read after the DELETEs, not from their status. Both
// flows are gone from it, so 2 of 2 are closed and 0 pending; the failed answers show only in the
// code retry-pending and the hot-error.
TEST_F(ModeSwitch, ADeleteAnswered500ThatClosedTheFlowCountsAsClosedAndRetries) {
    kernel_.mode = "program_on";
    kernel_.open_flows(2);
    kernel_.delete_status = 500;
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes, (std::vector<std::string>{flow_id(1), flow_id(2)}));
    const auto observed = drain();
    EXPECT_TRUE(has(observed, {"hot-error", "flow-cleanup-limited"}));
    const auto* round = find(observed, {"mode-cleanup", "retry-pending"});
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->attempted_flows, 2u);
    EXPECT_EQ(round->closed_flows, 2u);
    EXPECT_EQ(round->pending_flows, 0u);
    EXPECT_EQ(round->intent_revision, 7u);
    EXPECT_EQ(round->mode_revision, 2u);
    EXPECT_EQ(round->limited, false);
    EXPECT_FALSE(round->api_port) << "only the round's own fields";
    EXPECT_FALSE(round->saved_revision);
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {}, true, false, false, 1, {}}));
    EXPECT_EQ(confirmation()->cleanup_pending, false);
}

// Flow 2 stays listed whatever is sent. The step's round deletes both flows, the two further calls
// delete flow 2 once each: 2 + 1 + 1 = 4 DELETEs. After the third round the record turns attempted
// and limited but keeps the id.
TEST_F(ModeSwitch, FlowsStillOpenAfterThreeRoundsEndTheCleanupLimited) {
    kernel_.mode = "program_on";
    kernel_.open_flows(2);
    kernel_.never_close = {flow_id(2)};
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {flow_id(2)}, false, false, false, 1, {}}));
    EXPECT_TRUE(confirmation()->cleanup_pending);
    ASSERT_TRUE(cleanup_call());
    ASSERT_TRUE(cleanup_call());
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {flow_id(2)}, true, true, false, 3, {}}));
    EXPECT_EQ(kernel_.deletes.size(), 4u) << "both in the first round, the one left in two more";
    ASSERT_TRUE(cleanup_call());
    ASSERT_TRUE(step()) << "a later step of the same mode revision";
    EXPECT_EQ(kernel_.deletes.size(), 4u) << "no fourth round";
    EXPECT_EQ(kernel_.patches, 1);
    EXPECT_EQ(stored().cleanup.rounds, 3u);
}

// The hook puts the kernel back to program_on while the first DELETE is being answered. The mode
// is looked at again before the next one, since flows opened under a mode that is no longer
// confirmed are not this round's to close.
TEST_F(ModeSwitch, TheKernelLeavingTheModeDuringARoundStopsIt) {
    kernel_.mode = "program_on";
    kernel_.open_flows(3);
    kernel_.on_delete = [this](const std::string&) {
        std::lock_guard lock(kernel_.mutex);
        kernel_.mode = "program_on";
    };
    store();
    auto r = step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::mode_unknown);
    EXPECT_EQ(kernel_.deletes.size(), 1u);
    const auto observed = drain();
    const auto* changed = find(observed, {"mode-cleanup", "mode-changed"});
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->observed_mode, "program_on");
    EXPECT_EQ(changed->http_status, 200);
    EXPECT_FALSE(find(observed, {"mode-cleanup", "round-confirmed"}));
    // All three ids remain, flow 1 included although it has closed, because an interrupted round
    // records no result.
    EXPECT_EQ(stored().cleanup.round_ids.size(), 3u) << "the round is left as it was";
}

TEST_F(ModeSwitch, ANewerModeRevisionAcceptedDuringARoundEndsItAtTheNextId) {
    kernel_.mode = "program_on";
    kernel_.open_flows(3);
    kernel_.on_delete = [this](const std::string&) {
        // The hook runs once, on the server's thread while the step waits for its answer. It can
        // take the directory lock because the step does not hold it during a DELETE.
        kernel_.on_delete = nullptr;
        auto lock = program_routing::lock_program_routing_dir(dir_, time_, time_);
        ASSERT_TRUE(lock);
        Control newer = **program_routing::read_acceptance_control(dir_);
        newer.desired_enabled = true;
        newer.mode_revision = 3;
        ASSERT_TRUE(program_routing::write_acceptance_control(dir_, newer));
    };
    store();
    auto r = step();
    // The round ends quietly; the confirmation of revision 2 no longer
    // matches the stored control, so the step ends there.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::context_changed);
    EXPECT_EQ(kernel_.deletes, (std::vector<std::string>{flow_id(1)}));
    EXPECT_FALSE(find(drain(), {"mode-cleanup", "round-confirmed"}));
    EXPECT_EQ(stored().cleanup.round_ids.size(), 3u);

    // Without a held control the same supersession is a plain success.
    kernel_.on_delete = nullptr;
    // The journal still carries revision 2 while the stored control says 3, and that difference is
    // what ends this call before its first request.
    Journal pass = stored();
    ASSERT_TRUE(run_old_flow_cleanup(*client_, pass, 2, dir_, ops_, time_, time_));
    EXPECT_EQ(kernel_.deletes.size(), 1u) << "no DELETE for a superseded mode revision";
}

// One call sends at most 16 DELETEs here, so 20 flows leave 4 in both ids and round_ids. The next
// call finishes those under the same round number; counting it as a new round would use up the
// three rounds on a long list.
TEST_F(ModeSwitch, TwentyOldFlowsCloseInOneRoundOverTwoCalls) {
    kernel_.mode = "program_on";
    kernel_.open_flows(20);
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes.size(), 16u);
    Journal after = stored();
    EXPECT_EQ(after.cleanup.ids.size(), 4u);
    EXPECT_EQ(after.cleanup.round_ids.size(), 4u);
    EXPECT_EQ(after.cleanup.rounds, 1u);
    EXPECT_TRUE(confirmation()->cleanup_pending);
    ASSERT_TRUE(cleanup_call());
    EXPECT_EQ(kernel_.deletes.size(), 20u);
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {}, true, false, false, 1, {}})) << "no second round";
    EXPECT_TRUE(kernel_.open.empty());
}

// One owner answer kept for the pass serves the whole step: the owner tables
// are read by its first guard only, and the kernel sees the same requests in
// the same order, the journal and the observations the same, as when every
// guard reads them.
TEST_F(ModeSwitch, OneOwnerAnswerServesTheWholeStepAndTheKernelSeesTheSame) {
    // Both runs must start from the same journal and control for their requests to be comparable,
    // so the lambda restores these copies first.
    const Journal initial = journal_;
    const Control initial_control = control_;
    struct Seen {
        std::vector<std::string> requests;
        std::vector<PhaseCode> observations;
        Cleanup cleanup;
        int table_reads = 0;
    };
    auto switch_off = [&](std::shared_ptr<PassOwnerProof> proof) {
        journal_ = initial;
        control_ = initial_control;
        {
            std::lock_guard lock(kernel_.mutex);
            kernel_.mode = "program_on";
            kernel_.open.clear();
            kernel_.requests.clear();
        }
        // Takes the kernel's mutex itself, so the block above has to end before this call.
        kernel_.open_flows(16);
        store();
        Seen seen_now;
        ops_ = passing_ops(kernel_.port());
        // Replaces only the look at the port's owner, to count it. The lambda refers to seen_now
        // and is good for this one run; the next run installs its own before stepping.
        ops_.observe_api_port_owner = [&](std::uint32_t, std::uint16_t) {
            ++seen_now.table_reads;
            return ApiOwnerVerdict::confirmed;
        };
        // A null proof makes every guard read the owner tables again; an object keeps the first
        // answer for the later guards of the same step.
        ops_.pass_owner_proof = std::move(proof);
        // EXPECT rather than ASSERT, because the lambda returns a value and a fatal assertion
        // needs a void function.
        EXPECT_TRUE(step());
        seen_now.requests = kernel_.requests;
        seen_now.observations = seen(drain());
        seen_now.cleanup = stored().cleanup;
        return seen_now;
    };
    const Seen every_guard = switch_off(nullptr);
    const Seen kept = switch_off(std::make_shared<PassOwnerProof>());

    EXPECT_EQ(std::count_if(every_guard.requests.begin(), every_guard.requests.end(),
                            [](const std::string& r) { return r.starts_with("DELETE "); }),
              16);
    EXPECT_EQ(kept.requests, every_guard.requests);
    EXPECT_EQ(kept.observations, every_guard.observations);
    EXPECT_EQ(kept.cleanup, every_guard.cleanup);
    EXPECT_TRUE(kept.cleanup.attempted);
    // 16 DELETEs with 3 guards of 2 looks make 96 reads. It is a lower bound, as guards elsewhere
    // in the step may read too.
    EXPECT_GE(every_guard.table_reads, 16 * 3 * 2) << "three guards of two looks before each DELETE";
    EXPECT_EQ(kept.table_reads, 2) << "one guard's two looks";
}

TEST_F(ModeSwitch, IdsThatAreNoConnectionIdsGetNoRequestAndAreDroppedByTheListing) {
    kernel_.mode = "program_off";
    kernel_.open_flows(1);
    // The record already belongs to the wanted revision 2, so the step goes on with these ids
    // instead of starting a new record.
    journal_.cleanup = Cleanup{2, {"../configs", flow_id(1)}, false, false, false, 0, {}};
    journal_.confirmed_mode_revision = 1;
    store();
    ASSERT_TRUE(step());
    EXPECT_EQ(kernel_.deletes, (std::vector<std::string>{flow_id(1)}));
    EXPECT_EQ(kernel_.patches, 0) << "already in the wanted mode";
    const auto observed = drain();
    EXPECT_TRUE(has(observed, {"mode-readback", "confirmed"}));
    const auto* round = find(observed, {"mode-cleanup", "retry-pending"});
    ASSERT_NE(round, nullptr);
    // Two closed after a single DELETE: an attempted id counts as closed once the listing lacks
    // it, and "../configs" is not listed. The id that got no request still makes the round
    // retry-pending.
    EXPECT_EQ(round->closed_flows, 2u);
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {}, true, false, false, 1, {}}));
}

// The DELETE does close the flow, but without a readable listing nothing proves it, so the id is
// kept for another round and 0 count as closed. The step still succeeds, since the mode itself is
// confirmed.
TEST_F(ModeSwitch, AListingThatIsNoIdListFailsTheVerify) {
    kernel_.mode = "program_off";
    kernel_.open_flows(1);
    journal_.cleanup = Cleanup{2, {flow_id(1)}, false, false, false, 0, {}};
    store();
    kernel_.body = R"({"connections":null})";
    ASSERT_TRUE(step());
    const auto observed = drain();
    EXPECT_TRUE(has(observed, {"hot-error", "flow-cleanup-limited"}));
    const auto* round = find(observed, {"mode-cleanup", "retry-pending"});
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->closed_flows, 0u);
    EXPECT_EQ(stored().cleanup, (Cleanup{2, {flow_id(1)}, false, false, false, 1, {}})) << "ids kept";
    EXPECT_TRUE(confirmation()->cleanup_pending);
}

TEST_F(ModeSwitch, AJournalThatCannotTakeTheConfirmationFailsTheStep) {
    kernel_.mode = "program_off";
    // The highest value the counter can hold, so the write that should record the confirmation has
    // no next revision to take.
    journal_.revision = UINT64_MAX;
    store();
    auto r = step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::revision_overflow);
    EXPECT_EQ(confirmation(), (ModeConfirmation{{}, std::string(kInstance), 2, false, false}))
        << "the control took it first";
    EXPECT_EQ(stored().confirmed_mode_revision, 1u);
}

TEST_F(ModeSwitch, RoundResultRows) {
    // One call of record_cleanup_round_result: the stored record before, the ids the listing still
    // shows (or its failure), the ids this call attempted, and the record and observation expected
    // after. With ids a, b, c, a attempted and b, c still listed, one is closed and b, c remain in
    // the same round.
    struct Case {
        const char* what;
        Cleanup before;
        Result<std::vector<std::string>> verified;
        // Set when something failed on the way, such as a DELETE; the round then reports
        // retry-pending even if the listing shows every flow gone.
        bool failure_mark;
        std::vector<std::string> attempted;
        Cleanup after;
        std::string code;
        // Counts attempted ids missing from the listing. Ids that disappeared without being
        // attempted leave the record but do not count, hence 0 where b and c are gone and a is
        // still open.
        std::uint32_t closed;
        // The revision the round ran for. The last row passes 1 against a stored 2: the record
        // must stay untouched, while the observation still reports what the round closed.
        std::uint64_t mode_revision = 2;
    };
    const std::string a = flow_id(1), b = flow_id(2), c = flow_id(3);
    const std::vector<Case> cases = {
        {"all closed", {2, {a, b}, false, false, false, 1, {a, b}}, std::vector<std::string>{}, false, {a, b},
         {2, {}, true, false, false, 1, {}}, "round-confirmed", 2},
        {"part of a round", {2, {a, b, c}, false, false, false, 1, {a, b, c}}, std::vector<std::string>{b, c}, false,
         {a}, {2, {b, c}, false, false, false, 1, {b, c}}, "round-confirmed", 1},
        {"a round id no longer listed leaves the round", {2, {a, b, c}, false, false, false, 2, {a, b, c}},
         std::vector<std::string>{a}, false, {a}, {2, {a}, false, false, false, 2, {}}, "round-confirmed", 0},
        {"third round spent", {2, {a}, false, false, false, 3, {a}}, std::vector<std::string>{a}, false, {a},
         {2, {a}, true, true, false, 3, {}}, "round-confirmed", 0},
        {"verify failed", {2, {a}, false, false, false, 1, {a}}, Result<std::vector<std::string>>(fail_code(code::api_failed)),
         false, {a}, {2, {a}, false, false, false, 1, {}}, "retry-pending", 0},
        {"capture limited stays limited", {2, {a}, false, true, true, 1, {a}}, std::vector<std::string>{}, true, {a},
         {2, {}, true, true, true, 1, {}}, "retry-pending", 1},
        {"a superseded mode revision", {2, {a}, false, false, false, 1, {a}}, std::vector<std::string>{}, false, {a},
         {2, {a}, false, false, false, 1, {a}}, "round-confirmed", 1, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        journal_.cleanup = row.before;
        // Written anew for every row, so no row starts from the record the previous one left.
        store();
        auto observation = record_cleanup_round_result(dir_, journal_, row.mode_revision, row.verified, row.failure_mark,
                                                       row.attempted, time_, time_);
        ASSERT_TRUE(observation) << observation.error();
        EXPECT_EQ(stored().cleanup, row.after);
        EXPECT_EQ(observation->phase, "mode-cleanup");
        EXPECT_EQ(observation->code, row.code);
        EXPECT_EQ(observation->closed_flows, row.closed);
        EXPECT_EQ(observation->attempted_flows, row.attempted.size());
        EXPECT_EQ(observation->pending_flows, row.after.ids.size());
        EXPECT_EQ(observation->limited, row.after.limited);
    }
    Journal other = journal_;
    // Differs from the context revision of the stored journal, so a result worked out for another
    // context is refused instead of merged.
    other.context_revision = 8;
    auto refused = record_cleanup_round_result(dir_, other, 2, std::vector<std::string>{}, false, {}, time_, time_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.code(), code::context_changed);
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
