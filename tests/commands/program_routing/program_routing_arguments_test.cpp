// The save request and the rule records it carries, read from the page's JSON
// in both forms: one table of texts to the value read or the exact failure,
// and the dispatcher's wording around a reader's failure.
#include "commands/program_routing/program_routing_arguments.h"

#include <gtest/gtest.h>

#include "app/dispatcher/arguments.h"
#include "app/dispatcher/command_table.h"

namespace pyrrox::commands::program_routing {
namespace {

using pyrrox::program_routing::ProgramMatchKind;
using pyrrox::program_routing::ProgramRuleAction;
using pyrrox::program_routing::ProgramTitleSource;

// The object form with only the required keys. Title source, primary path and related programs are
// left out, so the first case can check their defaults.
const std::string kRule =
    R"({"id":"r1","enabled":true,"displayName":"Tool","matchKind":"processName","matchValue":"tool.exe",)"
    R"("action":"proxy"})";
// The array form goes by position: id, enabled, display name, title source, primary path, match
// kind, match value, related programs, action. The inner array counts as one element, which makes
// nine.
const std::string kRuleArray =
    R"(["r1",true,"Tool","custom","C:\\Tools\\tool.exe","executablePath","C:\\Tools\\tool.exe",)"
    R"(["C:\\Tools\\helper.exe"],"direct"])";

// `rules` is spliced in as raw JSON, so a case can pass a wrong shape such as `{"0":{}}`.
std::string settings_with(const std::string& rules) {
    return R"({"enabled":true,"unmatchedAction":"direct","rules":)" + rules + "}";
}
// `more` lands before "settings" and must end with its own comma when not empty. The revisions 3
// and 5 differ so that a reader mixing up the two fields is caught.
std::string request_with(const std::string& settings, const std::string& more = "") {
    return R"({"operationId":"op","editorSessionId":"ed","localRevision":3,"expectedSavedRevision":5,)" + more +
           R"("settings":)" + settings + "}";
}
// `action` is raw JSON too: a name must bring its own quotes, while `3` arrives as a number and
// `{"reject":null}` as an object.
std::string rule_with_action(const std::string& action) {
    return R"({"id":"r1","enabled":true,"displayName":"Tool","matchKind":"processName","matchValue":"tool.exe",)"
           R"("action":)" +
           action + "}";
}

TEST(SaveRequestReader, FormsDefaultsAndExactFailures) {
    // A case either names its exact failure or leaves it empty and may bring a check of the value
    // read. `check` is ignored when a failure is given.
    struct Case {
        std::string what;
        std::string text;
        std::string failure;  // empty: reads
        std::function<void(const SaveRequest&)> check = nullptr;
    };
    const std::string settings = settings_with("[" + kRule + "]");
    // In "invalid length N" for a short array, N is the position of the first required element
    // that is absent, counted from 0, and not always the array's size. A rule of 4 elements
    // reports 5: the primary path at position 4 may be absent, so reading goes on to the match
    // kind at position 5. A rule of 8 reports 8, the action. For arrays that are too long, N is
    // the full count, such as 10 or 7.
    const std::vector<Case> cases = {
        {"object without freezeForApply, an unknown key skipped", request_with(settings, R"("comment":[1,{}],)"), "",
         [](const SaveRequest& r) {
             EXPECT_EQ(r.operation_id, "op");
             EXPECT_EQ(r.editor_session_id, "ed");
             EXPECT_EQ(r.local_revision, 3u);
             EXPECT_EQ(r.expected_saved_revision, 5u);
             EXPECT_FALSE(r.freeze_for_apply);
             // Guards `rules[0]` below. A fatal assertion leaves only this lambda, so the loop
             // still goes on to the later cases.
             ASSERT_EQ(r.settings.rules.size(), 1u);
             const auto& rule = r.settings.rules[0];
             // From here on, the values for keys that the rule's text leaves out.
             EXPECT_EQ(rule.title_source, ProgramTitleSource::Automatic);
             EXPECT_FALSE(rule.primary_exe_path);
             EXPECT_TRUE(rule.related_executables.empty());
             EXPECT_EQ(rule.match_kind, ProgramMatchKind::ProcessName);
         }},
        {"missing localRevision and settings",
         R"({"operationId":"op","editorSessionId":"ed","expectedSavedRevision":5})", "missing field `localRevision`"},
        {"negative localRevision",
         R"({"operationId":"op","editorSessionId":"ed","localRevision":-1,"expectedSavedRevision":5,"settings":)" +
             settings + "}",
         "invalid value: integer `-1`, expected u64"},
        {"localRevision with a fraction",
         R"({"operationId":"op","editorSessionId":"ed","localRevision":1.5,"expectedSavedRevision":5,"settings":)" +
             settings + "}",
         "invalid type: floating point `1.5`, expected u64"},
        {"operationId null", R"({"operationId":null})", "invalid type: null, expected a string"},
        {"primaryExePath null reads as none",
         request_with(
             settings_with(R"([{"id":"r1","enabled":false,"displayName":"","primaryExePath":null,)"
                           R"("matchKind":"executableDirectory","matchValue":"D:\\Games","action":"direct"}])")),
         "", [](const SaveRequest& r) { EXPECT_FALSE(r.settings.rules.at(0).primary_exe_path); }},
        {"rule array of 9", request_with(settings_with("[" + kRuleArray + "]")), "",
         [](const SaveRequest& r) {
             // `at(0)` throws on an empty list, where `[0]` would be undefined behaviour.
             const auto& rule = r.settings.rules.at(0);
             EXPECT_EQ(rule.title_source, ProgramTitleSource::Custom);
             // The doubled backslashes of the JSON text are single ones once read. Comparing the
             // optional directly means an absent path fails the check rather than being
             // dereferenced.
             EXPECT_EQ(rule.primary_exe_path, R"(C:\Tools\tool.exe)");
             EXPECT_EQ(rule.related_executables, std::vector<std::string>{R"(C:\Tools\helper.exe)"});
             EXPECT_EQ(rule.action, ProgramRuleAction::Direct);
         }},
        {"rule array of 8 lacks action",
         request_with(settings_with(R"([["r1",true,"Tool","custom",null,"processName","tool.exe",[]]])")),
         "invalid length 8, expected struct ProgramRule with 9 elements"},
        {"rule array of 4 lacks matchKind", request_with(settings_with(R"([["r1",true,"Tool","custom"]])")),
         "invalid length 5, expected struct ProgramRule with 9 elements"},
        {"rule array of 10",
         request_with(settings_with(R"([["r1",true,"T","custom",null,"processName","a",[],"proxy",1]])")),
         "invalid length 10, expected fewer elements in array"},
        {"action as a one-key object", request_with(settings_with("[" + rule_with_action(R"({"reject":null})") + "]")),
         "", [](const SaveRequest& r) { EXPECT_EQ(r.settings.rules.at(0).action, ProgramRuleAction::Reject); }},
        {"action as a two-key object",
         request_with(settings_with("[" + rule_with_action(R"({"reject":null,"proxy":null})") + "]")),
         "invalid value: map, expected map with a single key"},
        {"action with a capital letter", request_with(settings_with("[" + rule_with_action(R"("Reject")") + "]")),
         "unknown variant `Reject`, expected one of `proxy`, `direct`, `reject`"},
        {"action as a number", request_with(settings_with("[" + rule_with_action("3") + "]")),
         "invalid type: integer `3`, expected string or map"},
        {"rules as an object", request_with(settings_with(R"({"0":{}})")), "invalid type: map, expected a sequence"},
        {"settings array of 3", request_with(R"([false,"reject",[]])"), "",
         [](const SaveRequest& r) {
             // Positions are enabled, unmatched action, rules. Both values differ from those in
             // `settings_with`, so neither can pass by coincidence with the other cases.
             EXPECT_FALSE(r.settings.enabled);
             EXPECT_EQ(r.settings.unmatched_action, ProgramRuleAction::Reject);
         }},
        {"settings array of 2", request_with(R"([false,"reject"])"),
         "invalid length 2, expected struct ProgramRoutingSettings with 3 elements"},
        {"request array of 5", R"(["op","ed",3,5,)" + settings + "]", "",
         [](const SaveRequest& r) {
             // The sixth element, `freeze_for_apply`, may be absent and reads as false, even
             // though the message for a short array speaks of 6 elements. The first required
             // element missing from an array of 4 is the settings.
             EXPECT_EQ(r.expected_saved_revision, 5u);
             EXPECT_FALSE(r.freeze_for_apply);
         }},
        {"request array of 6", R"(["op","ed",3,5,)" + settings + ",true]", "",
         [](const SaveRequest& r) { EXPECT_TRUE(r.freeze_for_apply); }},
        {"request array of 7", R"(["op","ed",3,5,)" + settings + ",true,null]",
         "invalid length 7, expected fewer elements in array"},
        {"request array of 4", R"(["op","ed",3,5])", "invalid length 4, expected struct SaveRequest with 6 elements"},
        {"request as a text", R"("op")", "invalid type: string \"op\", expected struct SaveRequest"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to every failure in this pass, including those raised inside
        // `check`.
        SCOPED_TRACE(c.what);
        // The text becomes a JSON value first, so the failures in the table are about shape and
        // type, not about JSON syntax.
        auto read = SaveRequest::from_value(pyrrox::json::Value::parse(c.text));
        if (c.failure.empty()) {
            // Fatal, because `*read` must not be touched after a failure. It ends the whole test,
            // so later cases do not run.
            ASSERT_TRUE(read) << read.error();
            if (c.check) c.check(*read);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.failure);
        }
    }
}

TEST(SaveRequestReader, DispatcherNamesTheArgumentAndTheTextReaderRefusesARepeatedKey) {
    // Takes the argument's description from the command table itself, so the test covers the
    // registered reader and not a copy of it.
    const auto* save = app::dispatcher::find_command("save_program_routing");
    ASSERT_NE(save, nullptr);
    ASSERT_EQ(save->args.size(), 1u);
    // The payload is keyed by argument name, so the request sits one level down under "request".
    // Several fields are absent, and the first one, `localRevision`, is reported.
    auto read = app::dispatcher::read_argument(
        "save_program_routing", save->args[0],
        platform::InvokePayload(pyrrox::json::Value::parse(R"({"request":{"operationId":"op","editorSessionId":"ed"}})")));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid args `request` for command `save_program_routing`: missing field `localRevision`");

    const auto* freeze = app::dispatcher::find_command("freeze_program_routing_target");
    ASSERT_NE(freeze, nullptr);
    // Only `settings` is in the payload, since one argument is read at a time. The faulty rule
    // sits inside the rules array inside the settings, and its message comes up unchanged behind
    // the dispatcher's prefix. The rule has 2 elements, so the display name at position 2 is the
    // first one absent.
    read = app::dispatcher::read_argument(
        "freeze_program_routing_target", freeze->args[1],
        platform::InvokePayload(pyrrox::json::Value::parse(R"({"settings":[true,"direct",[["r1",true]]]})")));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid args `settings` for command `freeze_program_routing_target`: "
              "invalid length 2, expected struct ProgramRule with 9 elements");

    // This entry point takes text rather than a parsed value, so it sees both occurrences of the
    // key. Only the start of the message is fixed.
    auto repeated = SaveRequest::deserialize(R"({"operationId":"a","operationId":"b"})");
    ASSERT_FALSE(repeated);
    EXPECT_TRUE(repeated.error().starts_with("duplicate field `operationId`")) << repeated.error();
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
