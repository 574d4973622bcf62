// The invariants, the history repair and the target, id and owner rules, as
// tables over small changes to the full store.
#include "services/cache_clear/store/state_validation.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "platform/file_security.h"
#include "services/cache_clear/store/target_rules.h"
#include "store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

using pyrrox::testing::TempMachine;
using testing::edited;
using testing::full_store;
using testing::test_environment;

// Folds success and failure into one string, so a table row can name either outcome. On failure
// the error code itself comes back, and a row therefore pins the exact code, not just the fact of
// a refusal.
std::string invariants_outcome(const Store& store, const CacheClearEnvironment& environment) {
    auto checked = check_cache_clear_store_invariants(store, environment);
    return checked ? "ok" : checked.error();
}

// Results differ only in their generation id; the operation id and the last argument are fixed. A
// list built from these can therefore be made longer without bringing in another difference.
RetiredTarget retired_generation(std::string id) {
    return testing::retired(Target::generation(std::move(id)), testing::kOperationId, 0);
}

// Gives a different well-formed lower-case id for each n, zero-padded to twelve digits: 7 becomes
// 00000000-0000-4000-8000-000000000007.
std::string numbered_uuid(int n) {
    // Room for 36 characters (8, 4, 4, 4 and 12 digits with four hyphens) and the terminating
    // null. Any int fits the twelve-character field, so nothing is cut off.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// Rows that break one rule pin that rule's code. The row that breaks two pins the order, because
// only the earlier check's code may come out.
TEST(CacheClearInvariants, NineStepsFirstFailureWins) {
    TempMachine machine;
    const CacheClearEnvironment environment = test_environment();
    // The change is stored as a function and runs later, in the loop, on that row's own store.
    struct InvariantCase {
        const char* what;
        std::function<void(Store&)> change;
        std::string outcome;
    };
    // The product row differs from the valid id only in the case of its last letter, and the SID
    // row only in the case of its first. Both must fail, so these comparisons are exact and do not
    // fold case.
    const InvariantCase cases[] = {
        {"the full store", [](Store&) {}, "ok"},
        {"a new store", [](Store& s) { s = new_cache_clear_store(testing::kSid); }, "ok"},
        {"schema version 2", [](Store& s) { s.schema_version = 2; }, "cache_clear_state_identity_invalid"},
        {"another product", [](Store& s) { s.product_id = "cc.mirrowind.desktoP"; }, "cache_clear_state_identity_invalid"},
        {"the SID in other letter case", [](Store& s) { s.owner_sid = "s-1-5-21-1000-2000-3000-1001"; },
         "cache_clear_state_identity_invalid"},
        // Identity comes before everything else.
        {"another user and 33 retired targets", [](Store& s) {
             // Breaks two rules at once: the SID ends in 1002 instead of 1001, and the list is
             // over its limit. The 33-target row further down gives cache_clear_queue_full by
             // itself, so getting the identity code here shows which check runs first.
             s.owner_sid = "S-1-5-21-1000-2000-3000-1002";
             s.retired_targets.resize(33);
         }, "cache_clear_state_identity_invalid"},
        {"activeProfile in upper case", [](Store& s) { s.active_profile = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"; },
         "cache_clear_invalid_generation"},
        {"activeProfile in braces", [](Store& s) { s.active_profile = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"; },
         "cache_clear_invalid_generation"},
        {"activeProfile without hyphens", [](Store& s) { s.active_profile = "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"; },
         "cache_clear_invalid_generation"},
        {"32 retired targets", [](Store& s) {
             // Clearing first makes the count exactly 32. The ids are valid, distinct and unlike
             // the active profile, so the count is the only thing under test, and 32 is still
             // allowed.
             s.retired_targets.clear();
             for (int i = 0; i < 32; ++i) s.retired_targets.push_back(retired_generation(numbered_uuid(i)));
         }, "ok"},
        {"33 retired targets", [](Store& s) {
             // Built like the row above with one entry more, so the refusal can only come from the
             // count passing 32.
             s.retired_targets.clear();
             for (int i = 0; i < 33; ++i) s.retired_targets.push_back(retired_generation(numbered_uuid(i)));
         }, "cache_clear_queue_full"},
        {"a retired target's operationId in upper case",
         [](Store& s) { s.retired_targets[1].operation_id = "5F0C8A2E-3B1D-4C7E-9A6F-2D8B1E4C7A90"; },
         "cache_clear_invalid_generation"},
        {"a retired owner with pid 0", [](Store& s) { s.retired_targets[0].owners[1].pid = 0; },
         "cache_clear_process_owner_invalid"},
        {"a retired owner with a zero creation time", [](Store& s) { s.retired_targets[0].owners[0].creation_time = 0; },
         "cache_clear_process_owner_invalid"},
        {"a retired generation with an id in braces",
         [](Store& s) { s.retired_targets[1].target.id = "{11111111-2222-4333-8444-555555555555}"; },
         "cache_clear_invalid_generation"},
        {"a retired generation with a path for an id", [](Store& s) { s.retired_targets[1].target.id = "..\\..\\x"; },
         "cache_clear_invalid_generation"},
        {"the active profile retired", [](Store& s) { s.retired_targets[1].target.id = testing::kActiveProfile; },
         "cache_clear_active_profile_is_retired"},
        {"no operation", [](Store& s) { s.operation.reset(); }, "ok"},
        {"an operation id in braces", [](Store& s) { s.operation->id = "{5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90}"; },
         "cache_clear_invalid_generation"},
        {"an owner with pid 0", [](Store& s) { s.operation->owner.pid = 0; }, "cache_clear_process_owner_invalid"},
        {"a child with a zero creation time", [](Store& s) { s.operation->child->creation_time = 0; },
         "cache_clear_process_owner_invalid"},
        {"no child", [](Store& s) { s.operation->child.reset(); }, "ok"},
        {"4 planned targets", [](Store& s) {
             // The full store already plans three targets, so this one makes four. It is given the
             // operation id so that the count decides, not cache_clear_target_owner_changed.
             s.operation->planned_targets.push_back(testing::retired(Target::of(TargetKind::OriginalWebview),
                                                                     testing::kOperationId, 0));
         }, "cache_clear_planned_targets_invalid"},
        {"no planned targets", [](Store& s) { s.operation->planned_targets.clear(); }, "ok"},
        {"a planned owner with pid 0", [](Store& s) { s.operation->planned_targets[2].owners[0].pid = 0; },
         "cache_clear_process_owner_invalid"},
        {"a planned target of the operation's id in upper case",
         [](Store& s) { s.operation->planned_targets[0].operation_id = "5F0C8A2E-3B1D-4C7E-9A6F-2D8B1E4C7A90"; },
         "cache_clear_target_owner_changed"},
        {"a planned generation with an upper-case id",
         [](Store& s) { s.operation->planned_targets[2].target.id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"; },
         "cache_clear_invalid_generation"},
    };
    for (const InvariantCase& c : cases) {
        // A fresh store for each row keeps one change from leaking into the next. The rows index
        // without checking, so the full store must keep an operation with a child, three planned
        // targets with an owner on the third, and two retired targets with two owners on the
        // first.
        Store store = full_store();
        c.change(store);
        EXPECT_EQ(invariants_outcome(store, environment), c.outcome) << c.what;
    }
}

TEST(CacheClearTargets, ResolveUnderTheLocalFolderAwayFromTheMaintenanceFolder) {
    TempMachine machine;
    const CacheClearEnvironment environment = test_environment();
    auto webview = resolve_cache_clear_target_path(environment, Target::of(TargetKind::OriginalWebview));
    ASSERT_TRUE(webview) << webview.error();
    EXPECT_EQ(*webview, environment.local_app_data / "cc.mirrowind.desktop");
    // Resolving succeeds for a folder that is not there, and must not create it.
    EXPECT_FALSE(std::filesystem::exists(*webview));
    auto generation = resolve_cache_clear_target_path(environment, Target::generation(testing::kActiveProfile));
    ASSERT_TRUE(generation) << generation.error();
    // The id becomes the last component of the path, which is why the invariants refuse an id such
    // as ..\..\x.
    EXPECT_EQ(*generation, environment.local_app_data / "cc.mirrowind.desktop-cache" / testing::kActiveProfile);
    EXPECT_EQ(*resolve_cache_clear_target_path(environment, Target::of(TargetKind::AppCache)),
              environment.local_app_data / "pyrrox-desktop");

    // Both known folders one folder: appCache holds the maintenance folder.
    const CacheClearEnvironment same{environment.roaming_app_data, environment.roaming_app_data, testing::kSid};
    // With one folder in both roles, appCache would be the pyrrox-desktop folder under it.
    EXPECT_EQ(resolve_cache_clear_target_path(same, Target::of(TargetKind::AppCache)).error(),
              "cache_clear_target_overlaps_metadata");
    // The refusal is for each target, not for the environment: cc.mirrowind.desktop is a sibling
    // of the maintenance folder, so it still resolves in the same layout.
    EXPECT_TRUE(resolve_cache_clear_target_path(same, Target::of(TargetKind::OriginalWebview)));
    // The roaming folder inside a target: the maintenance folder lies in it.
    const CacheClearEnvironment nested{environment.local_app_data / "zarodeduv-desktop" / "Roaming",
                                       environment.local_app_data, testing::kSid};
    // The overlap is found at depth too. The legacy folder is zarodeduv-desktop, and the
    // maintenance folder sits below its Roaming subfolder.
    EXPECT_EQ(resolve_cache_clear_target_path(nested, Target::of(TargetKind::LegacyAppCache)).error(),
              "cache_clear_target_overlaps_metadata");

    // The scope check's codes pass through: a link where a target lies.
    std::filesystem::create_directories(environment.local_app_data);
    // Must come after the appCache check above, which expects the same path to resolve. From here
    // to the end of the test the link stays in place.
    std::filesystem::create_directory_symlink(machine.root(), environment.local_app_data / "pyrrox-desktop");
    EXPECT_EQ(resolve_cache_clear_target_path(environment, Target::of(TargetKind::AppCache)).error(),
              "cache_clear_reparse_target_rejected");
    // A stored record is held to its words: the invariants take the target,
    // whose folder is refused by the step that would act on it.
    EXPECT_EQ(cache_clear_target_folder(environment, Target::of(TargetKind::AppCache)).value(),
              environment.local_app_data / "pyrrox-desktop");
    Store store = full_store();
    // Relies on the link still being there: the invariants accept the store at the very moment
    // when resolving appCache is refused.
    EXPECT_EQ(invariants_outcome(store, environment), "ok");
    // The overlap follows from the paths alone, so this function refuses it as resolving does,
    // though it let the link pass.
    EXPECT_EQ(cache_clear_target_folder(same, Target::of(TargetKind::AppCache)).error(),
              "cache_clear_target_overlaps_metadata");
}

TEST(CacheClearTargets, GenerationIdsAndOwners) {
    // The first five rows spell the same UUID, and only the lower-case hyphenated form passes.
    // With one spelling for each id, equal ids are equal strings.
    const struct {
        const char* id;
        bool valid;
    } ids[] = {
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true},
        {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", false},
        {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false},
        {"urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
        {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", false},
        {" 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
        {"", false},
    };
    // Compares only success or failure; the error code for a bad id is pinned by the invariants
    // table.
    for (const auto& c : ids) EXPECT_EQ(static_cast<bool>(check_cache_clear_generation_id(c.id)), c.valid) << c.id;
    // One is the smallest value accepted for either argument. The next two lines set each to zero
    // in turn while the other stays valid, so each is seen to be checked.
    EXPECT_TRUE(check_cache_clear_process_owner(1, 1));
    EXPECT_EQ(check_cache_clear_process_owner(0, 1).error(), "cache_clear_process_owner_invalid");
    EXPECT_EQ(check_cache_clear_process_owner(1, 0).error(), "cache_clear_process_owner_invalid");
}


// Of the three kinds of outcome, "repaired" is a success: a store came back, but part of its
// history was replaced. The flag can be read only once the error case has returned.
std::string validation_outcome(std::string_view bytes, const CacheClearEnvironment& environment) {
    auto validated = validate_cache_clear_state(bytes, environment);
    if (!validated) return validated.error();
    return validated->repaired ? "repaired" : "ok";
}

// Damage confined to retiredTargets or lastPurge is repaired, while damage elsewhere is an error.
// Rows often come in pairs, with and without a damaged history, to show that taking the repair
// path does not soften the other checks.
TEST(CacheClearValidation, StrictReadThenTheHistoryRepair) {
    TempMachine machine;
    const CacheClearEnvironment environment = test_environment();
    // A well-formed object whose kind is unknown, so the row using it fails on meaning and not on
    // JSON syntax.
    const json::Value bad_target = json::Value::object({{"kind", "elsewhere"}});
    // Unlike the invariants table, the text is complete when the table is built; the loop only
    // validates it.
    struct RepairCase {
        const char* what;
        std::string text;
        std::string outcome;
    };
    // A damaged history beside a repeated key, which the strict reader refuses:
    // the repair must refuse it too, never keep the last of the two.
    const std::string damaged_history = edited([](json::Value& v) { v["retiredTargets"] = 5; });
    // Puts the member right after the first occurrence of the anchor: for "{" that is position 1,
    // so the text begins {"operation":null, and the real operation key follows later. The anchor
    // must match the serialized text exactly, without a space after the colon, because a failed
    // find would give a meaningless position.
    auto inserted_after = [&](std::string_view anchor, std::string_view member) {
        // Works on a copy, so each call starts from the same damaged text. The deduced return type
        // is a plain string, not a reference to this local.
        std::string text = damaged_history;
        return text.insert(text.find(anchor) + anchor.size(), member);
    };
    // Null is treated differently in the two history keys: a null lastPurge is a normal state and
    // gives "ok", while a null retiredTargets counts as damage and gives "repaired".
    const RepairCase cases[] = {
        {"the full store", full_store().serialize(), "ok"},
        {"a null lastPurge", edited([](json::Value& v) { v["lastPurge"] = nullptr; }), "ok"},
        {"no activeProfile key, otherwise well formed", edited([](json::Value& v) { v.erase("activeProfile"); }), "ok"},
        // Damaged history.
        {"no retiredTargets", edited([](json::Value& v) { v.erase("retiredTargets"); }), "repaired"},
        {"null retiredTargets", edited([](json::Value& v) { v["retiredTargets"] = nullptr; }), "repaired"},
        {"one retired target of an unknown kind", edited([&](json::Value& v) { v["retiredTargets"][0]["target"] = bad_target; }),
         "repaired"},
        {"a negative round", edited([](json::Value& v) { v["lastPurge"]["round"] = -1; }), "repaired"},
        {"a purge status without round", edited([](json::Value& v) { v["lastPurge"].erase("round"); }), "repaired"},
        {"a purge status that is a string", edited([](json::Value& v) { v["lastPurge"] = "x"; }), "repaired"},
        // Identity, by either path.
        {"schema version 2", edited([](json::Value& v) { v["schemaVersion"] = 2; }), "cache_clear_state_identity_invalid"},
        {"schema version 2 and no retiredTargets", edited([](json::Value& v) {
             // The missing list keeps the strict read from succeeding, so the identity code has to
             // come from the repair path. It must match the row above, where only the version is
             // wrong.
             v["schemaVersion"] = 2;
             v.erase("retiredTargets");
         }), "cache_clear_state_identity_invalid"},
        {"schema version 1.0 and no retiredTargets", edited([](json::Value& v) {
             // 1.0 equals 1 as a number and is still refused, so the repair path must not compare
             // the version by numeric value alone.
             v["schemaVersion"] = 1.0;
             v.erase("retiredTargets");
         }), "cache_clear_state_identity_invalid"},
        {"another user", edited([](json::Value& v) { v["ownerSid"] = "S-1-5-21-9"; }), "cache_clear_state_identity_invalid"},
        {"another user and no retiredTargets", edited([](json::Value& v) {
             // A damaged history must not turn another user's store into a repaired one.
             v["ownerSid"] = "S-1-5-21-9";
             v.erase("retiredTargets");
         }), "cache_clear_state_identity_invalid"},
        {"another product and a bad purge status", edited([](json::Value& v) {
             // Damages lastPurge instead of retiredTargets, so that both ways into the repair are
             // seen to check identity.
             v["productId"] = "other";
             v["lastPurge"] = 5;
         }), "cache_clear_state_identity_invalid"},
        {"no activeProfile key and no retiredTargets", edited([](json::Value& v) {
             // A missing activeProfile key alone is accepted, as an earlier row shows. Once the
             // history needs repair, the same gap is refused with the identity code.
             v.erase("activeProfile");
             v.erase("retiredTargets");
         }), "cache_clear_state_identity_invalid"},
        {"no operation key and a bad purge status", edited([](json::Value& v) {
             // A missing key is not the same as having no operation: a store whose operation is
             // reset passes the invariants, but a repair needs the key itself.
             v.erase("operation");
             v["lastPurge"] = 5;
         }), "cache_clear_state_identity_invalid"},
        // Damage outside the history.
        {"an unknown top-level key", edited([](json::Value& v) { v["extra"] = 1; }), "cache_clear_state_invalid"},
        {"a malformed operation", edited([](json::Value& v) { v["operation"]["phase"] = "Failed"; }),
         "cache_clear_state_invalid"},
        {"a malformed operation and no retiredTargets", edited([](json::Value& v) {
             // The operation is outside what a repair may replace, so a bad phase gives the same
             // code as it does with a sound history.
             v["operation"]["phase"] = "Failed";
             v.erase("retiredTargets");
         }), "cache_clear_state_invalid"},
        {"a repeated key", "{\"stateRevision\":1," + edited([](json::Value&) {}).substr(1), "cache_clear_state_invalid"},
        {"a repeated operation and a damaged history", inserted_after("{", "\"operation\":null,"),
         "cache_clear_state_invalid"},
        {"a key repeated inside the operation and a damaged history",
         inserted_after("\"operation\":{", "\"id\":\"not-an-id\","), "cache_clear_state_invalid"},
        {"text after the object", full_store().serialize() + "x", "cache_clear_state_invalid"},
        {"an array", "[]", "cache_clear_state_invalid"},
        {"null", "null", "cache_clear_state_invalid"},
        {"empty", "", "cache_clear_state_invalid"},
        {"white space", " \r\n\t", "cache_clear_state_invalid"},
        // The invariants hold after a repair too.
        {"33 retired targets and a bad purge status", edited([](json::Value& v) {
             // Copied out before the list is replaced, since the loop below fills the new array
             // from it.
             json::Value one = v["retiredTargets"][0];
             v["retiredTargets"] = json::Value::array();
             for (int i = 0; i < 33; ++i) v["retiredTargets"].push_back(one);
             // Forces the repair. The 33 targets must survive it to be counted, so a sound list is
             // kept when only lastPurge is damaged.
             v["lastPurge"] = 5;
         }), "cache_clear_queue_full"},
        {"the active profile retired and a bad purge status", edited([](json::Value& v) {
             // The next row makes the same change with a sound lastPurge and expects the same
             // code, so the invariants run on both paths.
             v["retiredTargets"][1]["target"]["id"] = testing::kActiveProfile;
             v["lastPurge"] = 5;
         }), "cache_clear_active_profile_is_retired"},
        {"the active profile retired", edited([](json::Value& v) {
             v["retiredTargets"][1]["target"]["id"] = testing::kActiveProfile;
         }), "cache_clear_active_profile_is_retired"},
    };
    for (const RepairCase& c : cases) {
        EXPECT_EQ(validation_outcome(c.text, environment), c.outcome) << c.what;
    }
}

TEST(CacheClearValidation, ARepairedStoreCarriesTheMarkerAndKeepsItsRevision) {
    TempMachine machine;
    const CacheClearEnvironment environment = test_environment();

    // Only lastPurge is damaged, so the retired targets should come through untouched.
    auto kept = validate_cache_clear_state(edited([](json::Value& v) { v["lastPurge"]["round"] = -1; }), environment);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->repaired);
    // Starting from the full store and replacing one field makes the comparison below cover
    // everything else: any other change made by the repair would show.
    Store expected = full_store();
    expected.last_purge = cache_clear_history_marker(2);
    EXPECT_EQ(kept->store, expected);
    // Pinned as a number as well, so that a repair which raised the revision would be plain to
    // see.
    EXPECT_EQ(kept->store.state_revision, 7u);
    EXPECT_EQ(kept->store.last_purge->last_error, "startup_history_limited");

    // One unknown key in one owner of the second target is enough to lose the whole list; the
    // sound first target is not kept.
    auto emptied = validate_cache_clear_state(
        edited([](json::Value& v) { v["retiredTargets"][1]["owners"][0]["x"] = 1; }), environment);
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_TRUE(emptied->repaired);
    EXPECT_TRUE(emptied->store.retired_targets.empty());
    // The marker replaces last_purge even though the purge status in this text was sound. It is
    // built with 0 here, for the emptied list, and with 2 above.
    EXPECT_EQ(emptied->store.last_purge, cache_clear_history_marker(0));
    EXPECT_EQ(emptied->store.operation, full_store().operation);
}

TEST(CacheClearValidation, WrittenValidatedAndWrittenAgainGivesTheSameBytes) {
    TempMachine machine;
    const CacheClearEnvironment environment = test_environment();
    // The braced list lives as long as the loop, so the reference stays valid.
    for (const Store& store : {full_store(), new_cache_clear_store(testing::kSid)}) {
        const std::string text = store.serialize();
        auto validated = validate_cache_clear_state(text, environment);
        ASSERT_TRUE(validated) << validated.error();
        // Checked separately because a repair also counts as success, and would mean the writer's
        // own output failed the strict read.
        EXPECT_FALSE(validated->repaired);
        EXPECT_EQ(validated->store, store);
        // Equal stores do not prove equal text, so the bytes are compared too; a difference in key
        // order or number format would show only here.
        EXPECT_EQ(validated->store.serialize(), text);
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear
