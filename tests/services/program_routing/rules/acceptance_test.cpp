// The acceptance control: its envelope digest over the re-encoded record, the
// checks a stored control must pass, the writes that change nothing, and the
// preparation that continues or restarts a control.
#include "services/program_routing/rules/acceptance.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing {
namespace {

using test::slurp;
using test::spill;
using test::target_named;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Control sample_control() {
    Control c;
    c.anchor_ref = "e9cbbb52-484e-5e76-98d4-405abe944101";
    c.anchor = target_named(c.anchor_ref);
    c.target = c.anchor;
    c.context_revision = 3;
    c.desired_enabled = true;
    c.updated_at = "2025-03-04T05:06:07.123456700+00:00";
    return c;
}

struct ControlFolder {
    testing::TempMachine machine;
    testing::FakeTime time;
    Path dir = machine.root() / "program-routing";
    Path file = join_program_routing_control_paths(dir)[0];
};

TEST(AcceptanceControl, WritesThePrettyEnvelopeAndOnlyWhenSomethingChanged) {
    ControlFolder f;
    Control control = sample_control();
    control.revision = 40;  // whatever the caller passes
    ASSERT_TRUE(write_acceptance_control(f.dir, control));
    EXPECT_EQ(control.revision, 1u);
    const std::string text = slurp(f.file);
    EXPECT_TRUE(text.starts_with("{\n  \"hash\": \"" + sha256_hex(control.serialize()) + "\",\n  \"data\": {\n    \"schema\": 1,"))
        << text;
    EXPECT_TRUE(text.ends_with("\"confirmed\": null\n  }\n}\n")) << text;

    Control same = sample_control();
    same.revision = 9;
    ASSERT_TRUE(write_acceptance_control(f.dir, same));
    EXPECT_EQ(same.revision, 1u);
    const auto written = fs::last_write_time(f.file);
    fs::last_write_time(f.file, written - 1h);
    ASSERT_TRUE(write_acceptance_control(f.dir, same));
    EXPECT_EQ(fs::last_write_time(f.file), written - 1h) << "an equal control writes nothing";

    Control stamped = sample_control();
    stamped.updated_at = "2025-03-04T05:06:08+00:00";
    ASSERT_TRUE(write_acceptance_control(f.dir, stamped));
    EXPECT_EQ(stamped.revision, 2u);
    auto read = read_acceptance_control(f.dir);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
    EXPECT_EQ(**read, stamped);
}

TEST(AcceptanceControl, DigestCoversTheRecordNotItsLayout) {
    ControlFolder f;
    Control control = sample_control();
    const std::string hash = sha256_hex(control.serialize());
    // Other key order and layout inside `data`, `confirmed` left out.
    std::string data = control.serialize();
    std::string reordered = data;
    reordered.erase(reordered.find(",\"confirmed\":null"), std::string(",\"confirmed\":null").size());
    spill(f.file, "{ \"data\" :\n" + reordered + ",\n\t\"hash\":\"" + hash + "\"}\n");
    auto read = read_acceptance_control(f.dir);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
    EXPECT_FALSE((*read)->confirmed);

    struct Case {
        const char* name;
        std::string text;
    };
    auto with_data = [&](Control c) { return R"({"hash":")" + sha256_hex(c.serialize()) + R"(","data":)" + c.serialize() + "}"; };
    Control mode_zero = control, schema_two = control, other_anchor = control, not_uuid = control;
    mode_zero.mode_revision = 0;
    schema_two.schema_version = 2;
    other_anchor.anchor_ref = "f9cbbb52-484e-5e76-98d4-405abe944101";
    not_uuid.anchor_ref = not_uuid.anchor.policy_ref = "anchor";
    std::string edited = with_data(control);
    edited.replace(edited.find("\"contextRevision\":3"), 19, "\"contextRevision\":4");
    std::string extra_key = R"({"hash":")" + sha256_hex(data.substr(0, data.size() - 1) + R"(,"x":1})") + R"(","data":)" +
                            data.substr(0, data.size() - 1) + R"(,"x":1}})";
    const std::vector<Case> cases = {
        {"edited value", edited},
        {"digest over unknown keys", extra_key},
        {"modeRevision 0", with_data(mode_zero)},
        {"schema 2", with_data(schema_two)},
        {"anchorRef not the anchor's", with_data(other_anchor)},
        {"anchorRef not a uuid", with_data(not_uuid)},
        {"array form", "[\"" + hash + "\"," + data + "]"},
        {"duplicated key", R"({"hash":"x",)" + with_data(control).substr(1)},
        {"not json", "{"},
    };
    for (const auto& c : cases) {
        spill(f.file, c.text);
        auto r = read_acceptance_control(f.dir);
        EXPECT_EQ(r ? std::string("accepted") : r.error(), "program_rules_acceptance_invalid") << c.name;
        Control attempt = sample_control();
        EXPECT_FALSE(write_acceptance_control(f.dir, attempt)) << c.name << ": a bad file blocks writes";
        EXPECT_EQ(slurp(f.file), c.text) << c.name;
    }
}

TEST(AcceptanceControl, SizeLimitRevisionOverflowAndAbsence) {
    ControlFolder f;
    EXPECT_FALSE(*load_acceptance_control(f.dir, f.time, f.time));
    EXPECT_FALSE(fs::exists(f.dir)) << "loading creates nothing";

    Control control = sample_control();
    const std::string body = R"({"hash":")" + sha256_hex(control.serialize()) + R"(","data":)" + control.serialize() + "}";
    spill(f.file, body + std::string(kMaxAcceptanceControlBytes - body.size(), ' '));
    auto at_limit = load_acceptance_control(f.dir, f.time, f.time);
    ASSERT_TRUE(at_limit && *at_limit) << (at_limit ? "none" : at_limit.error());
    spill(f.file, body + std::string(kMaxAcceptanceControlBytes + 1 - body.size(), ' '));
    EXPECT_EQ(read_acceptance_control(f.dir).error(), "program_rules_acceptance_invalid");

    control.revision = UINT64_MAX;
    spill(f.file, R"({"hash":")" + sha256_hex(control.serialize()) + R"(","data":)" + control.serialize() + "}");
    Control changed = sample_control();
    changed.desired_enabled = false;
    EXPECT_EQ(write_acceptance_control(f.dir, changed).error(), "program_rules_revision_overflow");
    Control same = sample_control();
    EXPECT_TRUE(write_acceptance_control(f.dir, same));
    EXPECT_EQ(same.revision, UINT64_MAX);
}

TEST(AcceptanceControlPreparation, ContinuesTheSameAnchorAndStartsAfreshForAnother) {
    ControlFolder f;
    ProgramRule rule{"0f8fad5b-d9cb-469f-a165-70867728950e", true, "tool.exe", ProgramTitleSource::Automatic,
                     std::nullopt, ProgramMatchKind::ProcessName, "tool.exe", {}, ProgramRuleAction::Proxy};
    SavedSnapshot snapshot;
    snapshot.revision = 2;
    snapshot.settings = {true, ProgramRuleAction::Direct, {rule}};
    snapshot.policy_hash = compute_policy_hash(snapshot.settings);
    auto first = save_program_rule_policies(f.dir, snapshot, "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90", f.time, f.time);
    auto second = save_program_rule_policies(f.dir, snapshot, "6f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90", f.time, f.time);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(prepare_acceptance_control(f.dir, target_named(policy_ref_for_operation("x")), 1, f.time).error(),
              "program_rules_policy_missing");

    auto fresh = prepare_acceptance_control(f.dir, *first, 5, f.time);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->anchor_ref, first->policy_ref);
    EXPECT_EQ(fresh->anchor, *first);
    EXPECT_EQ(fresh->target, *first);
    EXPECT_TRUE(fresh->desired_enabled);
    EXPECT_EQ(fresh->mode_revision, 1u);
    EXPECT_EQ(fresh->context_revision, 5u);
    EXPECT_EQ(fresh->updated_at, "2025-03-04T05:06:07+00:00");
    fresh->mode_revision = 7;
    fresh->target = *second;
    ASSERT_TRUE(write_acceptance_control(f.dir, *fresh));
    fresh->desired_enabled = false;
    ASSERT_TRUE(write_acceptance_control(f.dir, *fresh));
    ASSERT_EQ(fresh->revision, 2u);

    EXPECT_EQ(prepare_acceptance_control(f.dir, *first, 4, f.time).error(), "program_rules_context_changed");
    auto continued = prepare_acceptance_control(f.dir, *first, 6, f.time);
    ASSERT_TRUE(continued) << continued.error();
    Control expected = *fresh;
    expected.context_revision = 6;
    EXPECT_EQ(*continued, expected);

    auto other = prepare_acceptance_control(f.dir, *second, 1, f.time);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->revision, 1u);
    EXPECT_EQ(other->mode_revision, 1u);
    ASSERT_TRUE(write_acceptance_control(f.dir, *other));
    EXPECT_EQ(other->revision, 3u) << "the revision continues from the file";
}

}  // namespace
}  // namespace pyrrox::program_routing
