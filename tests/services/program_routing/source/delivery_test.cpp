// The delivery record: how each authorised request moves a slot from new to
// offered to acknowledged, writing the journal only on a transition, and the
// refusals that leave the file as it was.
#include "services/program_routing/source/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/program_routing/source/journal_fixture.h"
#include "support/fake_time.h"

namespace pyrrox::program_rule_source {
namespace {

using program_routing::Journal;
using program_routing::Predicate;
using test::kToken;
using test::PublishedFolder;

// A delivery request is run against a published folder, and both the answer and the journal on
// disk are checked afterwards. The journal is the only state carried from one call to the next, so
// the steps of a sequence depend on their order. Tests reach special states by editing the journal
// and publishing it again before the request. Each call gets its own fake clock, and the token
// defaults to the one the fixture accepts.
Result<RuleSourceDelivery> deliver(const PublishedFolder& f, SlotName slot, std::optional<std::string> if_none_match,
                                   std::string_view token = kToken) {
    testing::FakeTime time;
    return record_rule_source_delivery(f.dir, token, slot, if_none_match, time, time);
}

TEST(RuleSourceDelivery, MovesASlotFromOfferedToAcknowledgedWritingOnlyTransitions) {
    PublishedFolder f;
    const Journal start = f.journal();
    const std::string etag = start.proxy.etag;
    struct Step {
        const char* what;
        std::optional<std::string> if_none_match;
        bool not_modified;
        std::uint64_t revision;  // after the step
        const char* observed;    // code of a first transition, or nullptr
    };
    // All rows share one folder, so each starts from the state the row before it left. The first
    // row offers the body and brings the revision to 2, and the exact tag then acknowledges it and
    // brings it to 3. Only the tag exactly as issued counts, with its quotes and nothing around
    // it. A request without a tag after the acknowledgement gets the body again but does not undo
    // the acknowledgement.
    const Step steps[] = {
        {"a matching tag before any offer is no acknowledgement", etag, false, 2, "body-offered"},
        {"repeated without a tag", std::nullopt, false, 2, nullptr},
        {"a tag without its quotes", etag.substr(1, etag.size() - 2), false, 2, nullptr},
        {"a weak tag", "W/" + etag, false, 2, nullptr},
        {"the tag in a list", etag + ", \"x\"", false, 2, nullptr},
        {"the exact tag", etag, true, 3, "conditional-ack"},
        {"the exact tag again", etag, true, 3, nullptr},
        {"no tag after the acknowledgement", std::nullopt, false, 3, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        auto delivery = deliver(f, SlotName::Proxy, step.if_none_match);
        ASSERT_TRUE(delivery) << delivery.error();
        EXPECT_EQ(delivery->etag, etag);
        EXPECT_EQ(delivery->predicate, Predicate::network("tcp"));
        EXPECT_EQ(delivery->not_modified, step.not_modified);
        const Journal now = f.journal();
        EXPECT_EQ(now.revision, step.revision);
        EXPECT_TRUE(now.proxy.offered);
        // Revision 3 is reached only by the acknowledgement, so it also serves as the expected
        // value of the flag.
        EXPECT_EQ(now.proxy.acknowledged, step.revision == 3);
        EXPECT_EQ(now.blocked, start.blocked) << "the other slot is untouched";
        // A row without a transition must report nothing, and the loop moves on before the
        // observation is read.
        if (step.observed == nullptr) {
            EXPECT_FALSE(delivery->observation);
            continue;
        }
        ASSERT_TRUE(delivery->observation);
        EXPECT_EQ(delivery->observation->phase, "source-proxy");
        EXPECT_EQ(delivery->observation->code, step.observed);
        EXPECT_EQ(delivery->observation->intent_revision, 7u);
        EXPECT_EQ(delivery->observation->saved_revision, start.accepted.source_saved_revision);
        EXPECT_FALSE(delivery->observation->content_stage) << "no publication is under way";
    }
}

TEST(RuleSourceDelivery, ObservesTheStageOfAPublicationUnderWay) {
    PublishedFolder f;
    Journal journal = f.journal();
    journal.active = program_routing::Publication{{}, journal.accepted, {}, {}, 2, true};
    // Entry 2, counted from zero, belongs to the blocked slot that is requested below, and stage 2
    // is what the observation has to report.
    journal.active->stages = {{SlotName::Blocked, Predicate::never()},
                              {SlotName::Proxy, Predicate::always()},
                              {SlotName::Blocked, Predicate::never()}};
    f.publish(journal);
    auto delivery = deliver(f, SlotName::Blocked, std::nullopt);
    ASSERT_TRUE(delivery && delivery->observation);
    EXPECT_EQ(delivery->observation->phase, "source-blocked");
    EXPECT_EQ(delivery->observation->content_stage, 2u);
    EXPECT_TRUE(f.journal().blocked.offered);
}

TEST(RuleSourceDelivery, RefusalsLeaveTheFileAsItWas) {
    PublishedFolder f;
    Journal journal = f.journal();
    // An offer would have to raise the revision, and from the largest value it would wrap to 0.
    // The transition is refused instead.
    journal.revision = UINT64_MAX;
    f.publish(journal);
    const std::string before = f.file_bytes();

    auto overflow = deliver(f, SlotName::Blocked, std::nullopt);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "program_rules_revision_overflow");

    // The blocked slot still needs an offer here, so both refusals could apply. The result shows
    // that a token that is not the current one is reported ahead of the overflow.
    auto superseded = deliver(f, SlotName::Blocked, std::nullopt, "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");
    ASSERT_FALSE(superseded);
    EXPECT_EQ(superseded.error(), "program_rules_source_superseded");
    EXPECT_EQ(f.file_bytes(), before);

    // Nothing to change writes nothing, so even at the largest revision a
    // delivery of an acknowledged slot succeeds.
    journal.blocked.offered = journal.blocked.acknowledged = true;
    f.publish(journal);
    auto repeat = deliver(f, SlotName::Blocked, journal.blocked.etag);
    ASSERT_TRUE(repeat) << repeat.error();
    EXPECT_TRUE(repeat->not_modified);
}

TEST(RuleSourceDelivery, WithoutAJournalCreatesTheFolderAndRefuses) {
    PublishedFolder f;
    // The fixture publishes a journal, so the whole folder is removed to get a path where nothing
    // exists yet.
    std::filesystem::remove_all(f.dir);
    auto delivery = deliver(f, SlotName::Proxy, std::nullopt);
    ASSERT_FALSE(delivery);
    EXPECT_EQ(delivery.error(), "program_rules_hot_not_preloaded");
    EXPECT_TRUE(std::filesystem::is_directory(f.dir));
    // Index 1 is the hot-publication file. The refusal may leave the folder behind but must not
    // create an empty journal in it.
    EXPECT_FALSE(std::filesystem::exists(program_routing::join_program_routing_control_paths(f.dir)[1]));
}

}  // namespace
}  // namespace pyrrox::program_rule_source
