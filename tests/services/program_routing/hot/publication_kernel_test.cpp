// The content step and the rebuild rounds against the stand-in kernel of a
// real TUN launch, run once by `publication_kernel_probe`: a changed target
// moved through its stages by the kernel's own revalidations and recorded as
// applied, a flow of a program the new content proxies routed by the new rule
// set, a rule change on the connected session frozen, published, selected
// and closed for exactly the flows of the program whose rule changed, and
// rebuild rounds over synthetic flows closing them 16 at a time.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_machine.h"
#include "support/tun_kernel_probe.h"

namespace pyrrox::program_routing_hot {
namespace {

// Checks the JSON report of one probe run, shared by all the tests here. The suite setup runs the
// probe and parses its output into out_, with any failure described in error_; SetUp then stops a
// test before its body if that text is not empty. A test takes one part of the report and asserts
// that it is an object before reading its fields. The parts come from consecutive steps on a
// single kernel, so the later ones build on earlier state: the proxied flow opened for routing
// must still be open after the rule change and the forty-flow rounds.
class PublicationWithTheStandInKernel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::TempMachine machine;
        auto result = testing::run_tun_kernel_probe(machine, "publication_kernel_probe");
        // Parsing with exceptions off yields a discarded value for malformed output, which the
        // is_object check below turns into an ordinary failure message.
        out_ = new nlohmann::json(nlohmann::json::parse(result.out, nullptr, false));
        // The order matters: is_object must hold before the key lookup. The lookup is on a
        // non-const object, so an absent "error" is inserted as null and counts as no error.
        error_ = new std::string(result.exit_code == 0 && out_->is_object() && (*out_)["error"].is_null()
                                     ? ""
                                     : "probe: " + std::to_string(result.exit_code) + " " + result.out + result.err);
    }
    static void TearDownTestSuite() {
        delete out_;
        delete error_;
    }
    void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }

    // The lookup goes through the non-const document, so an absent part comes back as null and
    // fails the caller's is_object assertion. The result is const, though, and indexing a const
    // object needs an existing key; that is why optional fields are tested with contains.
    static const nlohmann::json& part(const char* name) { return (*out_)[name]; }

    static bool has(const nlohmann::json& seen, const std::string& wanted) {
        return std::find(seen.begin(), seen.end(), wanted) != seen.end();
    }
    // The ids of `ids` from `from` up to (not including) `to`.
    static nlohmann::json slice(const nlohmann::json& ids, std::size_t from, std::size_t to) {
        // Starting from an explicit array makes an empty range equal to [] rather than null, as in
        // slice(ids, 40, 40) after the last round.
        nlohmann::json out = nlohmann::json::array();
        for (std::size_t i = from; i < to; ++i) out.push_back(ids[i]);
        return out;
    }

    // Both are allocated once by the suite setup and freed by its teardown, so tests must treat
    // them as read-only shared state.
    static inline nlohmann::json* out_ = nullptr;
    static inline std::string* error_ = nullptr;
};

TEST_F(PublicationWithTheStandInKernel, TheKernelsRevalidationsMoveAChangedTargetThroughItsStagesToApplied) {
    const auto& c = part("content");
    ASSERT_TRUE(c.is_object()) << out_->dump();
    ASSERT_FALSE(c.contains("error")) << c.dump();
    EXPECT_EQ(c["launchAcknowledged"], true) << "the kernel fetched and revalidated both rule sets";
    EXPECT_TRUE(c["launchStep"].is_null()) << c.dump();
    EXPECT_EQ(c["launchApplied"], true);
    EXPECT_TRUE(has(c["launchObservations"], "content-load/whole-confirmed")) << c.dump();
    EXPECT_EQ(c["queued"], true);
    EXPECT_FALSE(c.contains("timedOut")) << c.dump();
    EXPECT_FALSE(c.contains("stepError")) << c.dump();
    // Counts calls that reported nothing although the journal read just before showed both slots
    // acknowledged. Idle calls while an acknowledgement is outstanding are expected and are not
    // counted here.
    EXPECT_EQ(c["idleWhileAcknowledged"], 0) << "a call with both slots revalidated moves the publication on";

    // The publication starts at phase 0, each stage moves it on, phase 3 is confirmed.
    const auto& calls = c["calls"];
    // The probe records a call just when it produced content observations; silent polls go into
    // idleBefore of the next recorded call. Five entries therefore mean four published stages and
    // one confirmation, however long the kernel took.
    ASSERT_EQ(calls.size(), 5u) << c.dump();
    // The phase is read after the call. The closing null is the confirmed publication, which
    // leaves no active one in the journal.
    const std::vector<nlohmann::json> phases = {0, 1, 2, 3, nullptr};
    int blocked_tags = 0, proxy_tags = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const auto& call = calls[i];
        EXPECT_EQ(call["phase"], phases[i]);
        EXPECT_EQ(call["observations"], nlohmann::json::array({i + 1 < calls.size() ? "content-load/stage-published"
                                                                                     : "content-load/whole-confirmed"}));
        const bool changed = call["blockedTag"] == true || call["proxyTag"] == true;
        EXPECT_FALSE(call["blockedTag"] == true && call["proxyTag"] == true) << "one slot per stage";
        if (changed) {
            EXPECT_EQ(call["acknowledgedAfter"], false);
            // Guards the i + 1 access below: a tag change in the last call would leave no later
            // call to wait for it.
            ASSERT_LT(i + 1, calls.size());
            // The next stage waited for the kernel to fetch the new set and
            // to revalidate it with its tag, at least a second later.
            EXPECT_GT(calls[i + 1]["idleBefore"], 0);
        }
        // The booleans add as 0 or 1. The totals are counted rather than fixed because the checks
        // below leave open which slot, if any, call 3 changes.
        blocked_tags += call["blockedTag"] == true;
        proxy_tags += call["proxyTag"] == true;
    }
    EXPECT_EQ(calls[0]["blockedTag"], false);
    EXPECT_EQ(calls[0]["proxyTag"], false);
    EXPECT_EQ(calls[1]["blockedTag"], true) << "the blocked set grows first";
    EXPECT_EQ(calls[2]["proxyTag"], true) << "then the proxy set changes";
    EXPECT_EQ(calls[4]["blockedTag"], false);
    EXPECT_EQ(calls[4]["proxyTag"], false);
    // Each new set was fetched by the kernel, taken with its 200, and then
    // revalidated with its tag.
    const auto count = [&](const char* fetch) {
        // The probe clears this list after the launch content is confirmed, so the launch's own
        // deliveries do not add to the totals.
        return std::count(c["fetches"].begin(), c["fetches"].end(), fetch);
    };
    EXPECT_EQ(count("source-blocked/body-offered"), blocked_tags) << c.dump();
    // Equality also demands that repeated revalidations of an unchanged tag add no further entry,
    // although the kernel polls once a second.
    EXPECT_EQ(count("source-blocked/conditional-ack"), blocked_tags) << c.dump();
    EXPECT_EQ(count("source-proxy/body-offered"), proxy_tags) << c.dump();
    EXPECT_EQ(count("source-proxy/conditional-ack"), proxy_tags) << c.dump();
    // A second witness: these are increases in the kernel log's update lines since before the
    // publication, independent of what the rule source reported.
    EXPECT_EQ(c["blockedUpdates"], blocked_tags);
    EXPECT_EQ(c["proxyUpdates"], proxy_tags);

    // True needs both the accepted target and the hash of freshly compiled content to match the
    // applied record.
    EXPECT_EQ(c["applied"], true);
    EXPECT_EQ(c["confirmedAtUtc"], true);
    EXPECT_EQ(c["active"], false);
    EXPECT_TRUE(c["contentError"].is_null());
    EXPECT_EQ(c["blockedHoldsContent"], true);
    EXPECT_EQ(c["acknowledged"], true);
}

TEST_F(PublicationWithTheStandInKernel, AFlowOpenedAfterConfirmationIsRoutedByTheNewRuleSet) {
    const auto& r = part("route");
    ASSERT_TRUE(r.is_object()) << out_->dump();
    EXPECT_TRUE(r["modeStep"].is_null()) << r.dump();
    EXPECT_EQ(r["confirmedOn"], true);
    EXPECT_EQ(r["proxied"]["outcome"], "route") << r.dump();
    EXPECT_EQ(r["proxied"]["outbound"], "selected-proxy");
    // The rule text just has to contain the set's name. Using value() with a default makes a flow
    // without a rule fail the check instead of indexing an absent key.
    EXPECT_NE(r["proxied"].value("rule", "").find("program-proxy"), std::string::npos) << r.dump();
    EXPECT_EQ(r["blocked"]["outcome"], "reject") << r.dump();
    EXPECT_NE(r["blocked"].value("rule", "").find("program-blocked"), std::string::npos) << r.dump();
}

TEST_F(PublicationWithTheStandInKernel, ARuleChangeClosesExactlyTheOpenFlowsOfTheProgramWhoseRuleChanged) {
    const auto& r = part("ruleChange");
    ASSERT_TRUE(r.is_object()) << out_->dump();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const auto& programs = r["programs"];
    const auto ids = [&](const char* program) { return programs[program]; };
    const auto beta = ids("C:\\Apps\\beta.exe");
    ASSERT_EQ(beta.size(), 2u) << r.dump();
    // Five ids must survive: the proxied flow from the routing part, plus two each of alpha.exe
    // and gamma.exe.
    std::vector<std::string> kept = {r["proxied"].get<std::string>()};
    for (const char* program : {"C:\\Apps\\alpha.exe", "C:\\Apps\\gamma.exe"}) {
        for (const auto& id : ids(program)) kept.push_back(id.get<std::string>());
    }
    const auto in = [](const nlohmann::json& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };

    // The freeze, before the new content reached the kernel, noted every open flow.
    EXPECT_TRUE(r["freeze"].is_null()) << r.dump();
    EXPECT_TRUE(r["frozenError"].is_null()) << r.dump();
    // The first two rules keep their list positions and so their ids; beta.exe's rule, third in
    // the list, is the one with a new id.
    EXPECT_EQ(r["changedRuleIds"].size(), 1u) << "only the added rule";
    for (const auto& id : beta) EXPECT_TRUE(in(r["frozen"], id)) << r.dump();
    for (const auto& id : kept) EXPECT_TRUE(in(r["frozen"], id)) << id << " " << r.dump();
    EXPECT_TRUE(has(r["freezeObservations"], "rebuild-freeze/frozen")) << r.dump();

    // The selection picked beta.exe's flows and nothing else.
    EXPECT_TRUE(r["selection"].is_null()) << r.dump();
    // Sorted copies are compared, so the check does not depend on the order in which the selection
    // lists the flows.
    nlohmann::json pending = r["pending"];
    std::sort(pending.begin(), pending.end());
    nlohmann::json wanted = beta;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(pending, wanted) << r.dump();
    EXPECT_EQ(r["matched"], 2);
    EXPECT_TRUE(has(r["selectionObservations"], "rebuild-selection/selected")) << r.dump();

    // One round closed them; the next passes have nothing to do.
    const auto& passes = r["passes"];
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_TRUE(passes[0]["result"].is_null()) << passes.dump();
    // Two flows fit in a single round of 16, so the first pass already finishes the rebuild.
    EXPECT_EQ(passes[0]["closed"], 2);
    EXPECT_EQ(passes[0]["attempted"], true);
    EXPECT_TRUE(passes[0]["error"].is_null()) << passes.dump();
    EXPECT_TRUE(has(passes[0]["observations"], "rebuild-round/complete")) << passes.dump();
    EXPECT_EQ(passes[2]["observations"], nlohmann::json::array());
    // An empty list would satisfy this check, and the probe also returns one when the listing
    // fails. The check on the kept ids after it rules that out.
    for (const auto& id : beta) EXPECT_FALSE(in(r["listedAfter"], id)) << r.dump();
    for (const auto& id : kept) EXPECT_TRUE(in(r["listedAfter"], id)) << id << " still open";
}

TEST_F(PublicationWithTheStandInKernel, FortyRoundIdsCloseInRoundsOfSixteenSixteenAndEightAndEndComplete) {
    const auto& r = part("rounds");
    ASSERT_TRUE(r.is_object()) << out_->dump();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // This flow, ids[2], was closed after its identity was captured but before the rebuild was
    // written, so the rebuild still names it.
    EXPECT_EQ(r["endedBefore"], true);
    const auto& ids = r["ids"];
    ASSERT_EQ(ids.size(), 40u);
    const auto& passes = r["passes"];
    ASSERT_EQ(passes.size(), 4u);
    // Ids left after each round: 40 - 16 = 24, 24 - 16 = 8, then 0.
    const std::vector<std::size_t> round_ids = {24, 8, 0};
    // Running totals. The first round handles 16 ids but closes 15, since ids[2] had already
    // ended; then 15 + 16 = 31 and 31 + 8 = 39.
    const std::vector<int> closed = {15, 31, 39};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        const auto& p = passes[i];
        EXPECT_TRUE(p["result"].is_null()) << p.dump();
        EXPECT_EQ(p["roundIds"], round_ids[i]);
        EXPECT_EQ(p["closed"], closed[i]);
        EXPECT_EQ(p["skipped"], 1) << "the flow that ended on its own";
        // The flag turns true with the round that empties the list, not with the first round.
        EXPECT_EQ(p["attempted"], i == 2);
        EXPECT_TRUE(p["error"].is_null()) << p.dump();
        // The bound is capped because the third round gives 16 * 3 = 48, past the 40 ids.
        EXPECT_EQ(p["stillOpen"], slice(ids, 16 * (i + 1) > 40 ? 40 : 16 * (i + 1), 40));
        EXPECT_TRUE(has(p["observations"], "rebuild-round/attempt")) << p.dump();
        EXPECT_TRUE(has(p["observations"], i == 2 ? "rebuild-round/complete" : "rebuild-round/round-confirmed"))
            << p.dump();
    }
    EXPECT_EQ(passes[2]["frozen"], nlohmann::json::array());
    EXPECT_EQ(passes[2]["pending"], nlohmann::json::array());
    // An ended rebuild runs no further round.
    EXPECT_TRUE(passes[3]["result"].is_null());
    EXPECT_EQ(passes[3]["observations"], nlohmann::json::array());
    // The total stays at the third round's value, showing that the extra pass did not count again.
    EXPECT_EQ(passes[3]["closed"], 39);
    EXPECT_EQ(r["proxiedStillOpen"], true) << "a connection outside the rebuild stays open";
}

TEST_F(PublicationWithTheStandInKernel, AFlowFrozenWithAnotherStartStaysOpenWhileLaterRoundsRun) {
    const auto& r = part("identity");
    ASSERT_TRUE(r.is_object()) << out_->dump();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const auto& ids = r["ids"];
    ASSERT_EQ(ids.size(), 20u);
    const auto& passes = r["passes"];
    ASSERT_EQ(passes.size(), 2u);
    nlohmann::json left = slice(ids, 16, 20);
    // ids[1] goes in front because the remaining flows keep their frozen order, and the
    // comparisons below are order-sensitive. The expected list is ids[1], then ids[16] to ids[19].
    left.insert(left.begin(), ids[1]);

    const auto& first = passes[0];
    EXPECT_TRUE(first["result"].is_null()) << first.dump();
    // The mismatch is recorded without ending the rebuild: of the first 16 ids, 15 are closed and
    // ids[1] is kept, as its recorded start differs from the listed connection's.
    EXPECT_EQ(first["error"], "program_rules_rebuild_identity_limited");
    EXPECT_EQ(first["attempted"], false);
    EXPECT_EQ(first["closed"], 15);
    EXPECT_EQ(first["pending"], left);
    EXPECT_EQ(first["stillOpen"], left);
    EXPECT_TRUE(has(first["observations"], "rebuild-round/identity-limited")) << first.dump();

    const auto& second = passes[1];
    EXPECT_TRUE(second["result"].is_null()) << second.dump();
    EXPECT_TRUE(has(second["observations"], "rebuild-round/attempt")) << second.dump();
    EXPECT_EQ(second["attempted"], true);
    // 15 from the first round plus the last four.
    EXPECT_EQ(second["closed"], 19);
    // The error outlives the successful second round, and ids[1] stays both pending and frozen,
    // unlike a rebuild that ends complete with both lists empty.
    EXPECT_EQ(second["error"], "program_rules_rebuild_identity_limited");
    EXPECT_EQ(second["pending"], nlohmann::json::array({ids[1]}));
    EXPECT_EQ(second["frozen"], nlohmann::json::array({ids[1]}));
    EXPECT_EQ(second["stillOpen"], nlohmann::json::array({ids[1]}));
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
