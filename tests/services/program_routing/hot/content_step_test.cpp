// The content step over the journal a TUN launch's rule source writes, on a
// temporary machine, with the kernel's revalidations played by the test
// (both slots marked acknowledged between calls): the launch content
// applied, a target of the same content applied at once, a changed target
// published in three stages and confirmed, a publication that changes no
// slot, a frozen policy that cannot be read, and `queued` replaced between the
// compile and the lock. Each test in a process of its own (one observation
// queue each).
#include "services/program_routing/hot/content_step.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_files.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/routing_observation.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "program_rule_settings.h"
#include "rule_change_journal.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
namespace store = program_routing;
using store::Journal;
using store::ProgramPolicyTarget;
using store::ProgramRoutingSettings;
using store::ProgramRuleAction;

using testing_support::content_settings;

class ContentStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver_);
        auto resolved = store::resolve_program_routing_dir();
        ASSERT_TRUE(resolved) << resolved.error();
        dir_ = *resolved;
        first_ = freeze(content_settings({{R"(C:\Tools\tool.exe)", ProgramRuleAction::Proxy}}),
                        "a1b2c3d4-0000-4000-8000-000000000001", 4);
        same_ = freeze(content_settings({{R"(C:\Tools\tool.exe)", ProgramRuleAction::Proxy}}),
                       "a1b2c3d4-0000-4000-8000-000000000002", 5);
        // tool.exe moves from proxied to blocked, other.exe becomes proxied.
        other_ = freeze(content_settings({{R"(C:\Tools\tool.exe)", ProgramRuleAction::Reject},
                                          {R"(C:\Other\other.exe)", ProgramRuleAction::Proxy}}),
                        "a1b2c3d4-0000-4000-8000-000000000003", 6);
    }
    void TearDown() override {
        if (source_) kernel_launch::stop_rule_source_if_current(source_->token);
    }
    ProgramPolicyTarget freeze(const ProgramRoutingSettings& settings, std::string_view operation,
                               std::uint64_t revision) {
        return testing_support::freeze_rule_set(dir_, settings, operation, revision, time_);
    }
    void launch(const ProgramPolicyTarget& target, bool udp_supported = false) {
        auto source = kernel_launch::start_program_rule_source(target, 7, udp_supported, time_);
        ASSERT_TRUE(source) << source.error();
        source_ = std::move(source).value();
        pass_ = stored();
    }
    Journal stored() { return **store::read_hot_publication(dir_); }
    std::string bytes() { return store::test::slurp(dir_ / "hot-publication.json"); }
    void change(const std::function<void(Journal&)>& edit) {
        auto r = store::update_hot_publication(
            dir_, [&](Journal& j) -> Result<void> { edit(j); return {}; }, time_, time_);
        ASSERT_TRUE(r) << r.error();
    }
    // The kernel fetched both slots and revalidated them with their current tags.
    void revalidate() {
        change([](Journal& j) { j.blocked.offered = j.blocked.acknowledged = j.proxy.offered = j.proxy.acknowledged = true; });
    }
    void queue(const ProgramPolicyTarget& target) {
        change([&](Journal& j) { j.accepted = target; j.queued = target; });
    }
    Result<void> step() { return publish_content_step(dir_, pass_, time_, time_); }
    std::vector<store::RoutingObservation> drain() {
        std::vector<store::RoutingObservation> out;
        while (auto next = receiver_->try_receive()) out.push_back(std::move(*next));
        return out;
    }
    store::Content content_of(const ProgramPolicyTarget& target) {
        return store::compile_program_predicate(*store::read_frozen_policy(dir_, target), false);
    }

    std::optional<store::RoutingObservationReceiver> receiver_ = store::open_routing_observation_queue();
    testing::TempMachine machine_;
    testing::FakeTime time_;
    store::Path dir_;
    ProgramPolicyTarget first_, same_, other_;
    std::optional<kernel_launch::ProgramRuleSourceBinding> source_;
    Journal pass_;
};

// The one observation of a call, with its content fields.
void expect_content_load(const std::vector<store::RoutingObservation>& seen, std::string_view code_word,
                         std::optional<std::uint32_t> stage, bool ready, std::uint64_t applied_revision) {
    ASSERT_EQ(seen.size(), 1u);
    const auto& o = seen[0];
    EXPECT_EQ(o.phase, "content-load");
    EXPECT_EQ(o.code, code_word);
    EXPECT_EQ(o.content_stage, stage);
    EXPECT_EQ(o.content_ready, ready);
    EXPECT_EQ(o.applied_saved_revision, applied_revision);
    EXPECT_EQ(o.intent_revision, 7u);
    EXPECT_TRUE(o.saved_revision && o.mode_revision && o.desired_enabled);
    EXPECT_FALSE(o.http_status || o.api_port || o.core_pid || o.limited) << "only the listed fields";
}

TEST_F(ContentStep, TheContentMovesFromLaunchThroughThreeStagesToApplied) {
    launch(first_);
    Journal j = stored();
    ASSERT_FALSE(j.applied || j.active || j.queued);

    // Nothing while the kernel has not revalidated the slots.
    const std::string unacknowledged = bytes();
    ASSERT_TRUE(step());
    EXPECT_EQ(bytes(), unacknowledged);
    EXPECT_TRUE(drain().empty());

    revalidate();
    ASSERT_TRUE(step());
    j = stored();
    ASSERT_TRUE(j.applied);
    EXPECT_EQ(j.applied->target, first_);
    EXPECT_EQ(j.applied->content_hash, content_of(first_).hash);
    EXPECT_TRUE(j.applied->confirmed_at.ends_with("+00:00")) << j.applied->confirmed_at;
    expect_content_load(drain(), "whole-confirmed", std::nullopt, true, 4);

    // The same content under a new saved revision: applied at once, no slot touched.
    const auto blocked_tag = j.blocked.etag, proxy_tag = j.proxy.etag;
    queue(same_);
    ASSERT_TRUE(step());
    j = stored();
    EXPECT_EQ(j.applied->target, same_);
    EXPECT_FALSE(j.queued || j.active);
    EXPECT_EQ(j.blocked.etag, blocked_tag);
    EXPECT_EQ(j.proxy.etag, proxy_tag);
    expect_content_load(drain(), "whole-confirmed", std::nullopt, true, 5);

    // Changed content: a publication at phase 0, still no slot changed.
    queue(other_);
    change([](Journal& journal) { journal.content_error = "program_rules_policy_missing"; });
    ASSERT_TRUE(step());
    j = stored();
    ASSERT_TRUE(j.active);
    EXPECT_FALSE(j.queued);
    EXPECT_EQ(j.active->phase, 0u);
    EXPECT_EQ(j.active->target, other_);
    EXPECT_EQ(j.active->content, content_of(other_));
    EXPECT_EQ(j.blocked.etag, blocked_tag);
    EXPECT_EQ(j.proxy.etag, proxy_tag);
    expect_content_load(drain(), "stage-published", 0u, false, 5);

    // Stage 0 widens the blocked set, stage 1 changes the proxy set, stage 2
    // narrows the blocked set back to what stage 0 already holds here.
    const std::vector<bool> changes_slot = {true, true, false};
    for (std::uint64_t stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const Journal before = stored();
        const store::Stage published = before.active->stages[stage];
        const bool blocked_slot = published.slot == store::SlotName::Blocked;
        ASSERT_TRUE(step());
        Journal after = stored();
        ASSERT_EQ(after.active->phase, stage + 1);
        EXPECT_EQ((blocked_slot ? after.blocked : after.proxy).predicate, published.predicate);
        EXPECT_EQ((blocked_slot ? after.blocked : after.proxy).etag != (blocked_slot ? before.blocked : before.proxy).etag,
                  changes_slot[stage]);
        EXPECT_EQ((blocked_slot ? after.proxy : after.blocked).etag, (blocked_slot ? before.proxy : before.blocked).etag);
        EXPECT_EQ(after.active->offered_any, true);
        expect_content_load(drain(), "stage-published", static_cast<std::uint32_t>(stage + 1), false, 5);
        if (changes_slot[stage]) {
            // The next stage waits for the kernel to fetch the new tag.
            const std::string waiting = bytes();
            ASSERT_TRUE(step());
            EXPECT_EQ(bytes(), waiting);
            EXPECT_TRUE(drain().empty());
            revalidate();
        }
    }

    const Journal published = stored();
    ASSERT_TRUE(step());
    j = stored();
    EXPECT_FALSE(j.active);
    EXPECT_FALSE(j.content_error);
    ASSERT_TRUE(j.applied);
    EXPECT_EQ(j.applied->target, other_);
    EXPECT_EQ(j.applied->content_hash, content_of(other_).hash);
    EXPECT_EQ(j.blocked.predicate, content_of(other_).blocked);
    // The proxy set keeps what the blocked set now decides first.
    EXPECT_EQ(j.proxy.predicate, published.active->stages[1].predicate);
    expect_content_load(drain(), "whole-confirmed", std::nullopt, true, 6);

    // Confirmed content leaves nothing to do.
    const std::string settled = bytes();
    ASSERT_TRUE(step());
    EXPECT_EQ(bytes(), settled);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ContentStep, APublicationWhoseStagesChangeNoSlotIsConfirmedInFourCallsWithoutANewTag) {
    // With UDP carried nothing is blocked, so every stage equals its slot.
    launch(first_, true);
    revalidate();
    ASSERT_TRUE(step());
    // The slots already hold the content, but the applied record names other content.
    change([](Journal& j) { j.applied->content_hash = std::string(64, '0'); });
    queue(same_);
    const Journal before = stored();
    ASSERT_TRUE(step());
    ASSERT_TRUE(stored().active);
    for (int call = 1; call <= 4; ++call) ASSERT_TRUE(step()) << call;
    const Journal after = stored();
    EXPECT_FALSE(after.active);
    ASSERT_TRUE(after.applied);
    EXPECT_EQ(after.applied->target, same_);
    EXPECT_EQ(after.blocked.etag, before.blocked.etag);
    EXPECT_EQ(after.proxy.etag, before.proxy.etag);
}

TEST_F(ContentStep, WithoutTheAcceptedPolicyTheLaunchContentIsUnavailableOnEveryCall) {
    launch(first_);
    revalidate();
    std::filesystem::remove(store::frozen_policy_path(dir_, first_.policy_ref));
    const std::string unchanged = bytes();
    for (int call = 0; call < 2; ++call) {
        auto r = step();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.code(), code::initial_content_unavailable);
        EXPECT_EQ(bytes(), unchanged);
    }
    EXPECT_TRUE(drain().empty());
}

TEST_F(ContentStep, AQueuedTargetReplacedAfterTheCompileWritesNothing) {
    launch(first_);
    revalidate();
    ASSERT_TRUE(step());
    queue(other_);
    drain();
    std::string replaced;
    auto r = publish_content_step(dir_, pass_, time_, time_, [&] {
        queue(same_);
        replaced = bytes();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), code::saved_version_unavailable);
    EXPECT_EQ(bytes(), replaced);
    EXPECT_EQ(stored().queued, same_);
    EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
