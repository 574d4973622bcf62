// The settings records: reading a settings file in its snapshot and older bare
// forms, the three writing forms, the request-rule reader of the commands and
// the patch that the settings commands apply.
#include "services/common/settings/settings_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "support/temp_machine.h"

namespace pyrrox::settings {
namespace {

// Every test gets a fresh machine; its user prefers English unless a test says otherwise.
class SettingsRecords : public ::testing::Test {
protected:
    pyrrox::testing::TempMachine machine_;
};

// Folds success and failure into one text, so a table needs a single expected column. The prefix
// keeps them apart, since a serialized snapshot starts with a brace.
std::string outcome(const Result<SettingsSnapshot>& read) {
    return read ? read->serialize() : "error: " + read.error();
}

// The same for a list of rules, whose compact form starts with a square bracket.
std::string outcome(const Result<std::vector<RequestRule>>& read) {
    return read ? RequestRule::serialize(*read) : "error: " + read.error();
}

// The all-default settings as the default (English) machine reports them.
const std::string kDefaults =
    R"({"language":"EN","proxyType":"tun","proxyMode":"global","killSwitchEnabled":false,"requestRules":[],)"
    R"("controlPlaneDirectDomains":[],"networkProfile":"stable","nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})";

// Settings at their defaults but for the language.
AppSettings settings_in(std::string language) {
    // A default-constructed AppSettings has an empty language, not the machine's, which is why the
    // caller has to name one.
    AppSettings settings;
    settings.language = std::move(language);
    return settings;
}

// The revision comes as text so that a case can give the largest u64 digit for digit. Both
// arguments are spliced in as they are, so the settings must already be valid JSON.
std::string snapshot(const std::string& revision, const std::string& settings) {
    return R"({"revision":)" + revision + R"(,"settings":)" + settings + "}";
}

// A snapshot with every member away from its default and texts that need escaping.
SettingsSnapshot rich_snapshot() {
    // The tests of the writers share this value; kRichRules and kRichSettings are its expected
    // texts and have to change along with it.
    SettingsSnapshot s;
    // The largest u64, 2^64 - 1. It fits neither a signed 64-bit integer nor a double exactly, so
    // a writer or reader that goes through one of those would change it.
    s.revision = 18446744073709551615ull;
    s.settings.language = "RU";
    s.settings.proxy_type = ProxyType::Proxy;
    s.settings.proxy_mode = ProxyMode::Rule;
    s.settings.kill_switch_enabled = true;
    // The three rules cover the three actions and both states of the enabled flag. The second
    // carries a quote, a backslash and a tab, which JSON has to escape; the third has a pattern
    // outside ASCII.
    s.settings.request_rules = {
        {"r1", "*.example.com", RequestRuleAction::ForceDirect, true},
        {"r\"2", "a\\b\tc", RequestRuleAction::Block, false},
        {"r3", "приклад.рф", RequestRuleAction::ForceProxy, true},
    };
    // The empty domain has to survive writing and reading; a writer that dropped empty entries
    // would fail the comparisons.
    s.settings.control_plane_direct_domains = {"api.example.net", ""};
    s.settings.network_profile = NetworkProfile::Throughput;
    s.settings.node_quality_sampling_enabled = false;
    s.settings.limited_mux_enabled = true;
    return s;
}

const std::string kRichRules =
    R"([{"id":"r1","pattern":"*.example.com","action":"forceDirect","enabled":true},)"
    R"({"id":"r\"2","pattern":"a\\b\tc","action":"block","enabled":false},)"
    R"({"id":"r3","pattern":"приклад.рф","action":"forceProxy","enabled":true}])";

// Built from kRichRules, which must stay above it: globals of one source file are initialized in
// the order of their definitions, and an earlier use would read a string not yet constructed.
const std::string kRichSettings =
    R"({"language":"RU","proxyType":"proxy","proxyMode":"rule","killSwitchEnabled":true,"requestRules":)" + kRichRules +
    R"(,"controlPlaneDirectDomains":["api.example.net",""],"networkProfile":"throughput",)"
    R"("nodeQualitySamplingEnabled":false,"limitedMuxEnabled":true})";

// Shared by three tables. In the one for request rules, the expected text is the compact rule list
// instead of a snapshot.
struct Case {
    std::string text;
    std::string expected;  // the compact snapshot, or "error: ..."
};

TEST_F(SettingsRecords, ReadsSnapshotAndBareForms) {
    // An object with `revision` or `settings` counts as a snapshot, others as bare settings at
    // revision 0. The array form lists the members in their written order and may stop early: `[7,
    // ["EN", "proxy"]]` sets revision 7, language and proxy type and leaves the other seven at
    // their defaults. An enum is taken as a text or as an object with the name as key and null as
    // value. Unknown keys are skipped along with whatever value they hold.
    const Case cases[] = {
        {"{}", snapshot("0", kDefaults)},
        {" \t\r\n{}\r\n", snapshot("0", kDefaults)},
        {R"({"revision": 4, "settings": {}})", snapshot("4", kDefaults)},
        {R"({"settings": [], "revision": 4, "theme": {"x": [1, null]}})", snapshot("4", kDefaults)},
        {R"({"revision": 18446744073709551615, "settings": {}})", snapshot("18446744073709551615", kDefaults)},
        {R"({"proxyType": "proxy", "language": "RU"})",
         snapshot("0", R"({"language":"RU","proxyType":"proxy","proxyMode":"global","killSwitchEnabled":false,)"
                       R"("requestRules":[],"controlPlaneDirectDomains":[],"networkProfile":"stable",)"
                       R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})")},
        {R"([7, ["EN", "proxy"]])",
         snapshot("7", R"({"language":"EN","proxyType":"proxy","proxyMode":"global","killSwitchEnabled":false,)"
                       R"("requestRules":[],"controlPlaneDirectDomains":[],"networkProfile":"stable",)"
                       R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})")},
        // An empty array is the bare form with every member at its default.
        {"[]", snapshot("0", kDefaults)},
        {R"({"revision": 1, "settings": {"proxyMode": {"rule": null}}})",
         snapshot("1", R"({"language":"EN","proxyType":"tun","proxyMode":"rule","killSwitchEnabled":false,)"
                       R"("requestRules":[],"controlPlaneDirectDomains":[],"networkProfile":"stable",)"
                       R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})")},
        {R"({"proxyMode": { "rule" : null }})",
         snapshot("0", R"({"language":"EN","proxyType":"tun","proxyMode":"rule","killSwitchEnabled":false,)"
                       R"("requestRules":[],"controlPlaneDirectDomains":[],"networkProfile":"stable",)"
                       R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})")},
        // Texts are kept as given; an unknown key on a rule is dropped; rules
        // come in either form.
        {R"({"language": " ru ", "requestRules": [)"
         R"({"id": "a", "pattern": " *.x ", "action": "block", "enabled": true, "note": [1]},)"
         R"(["b", "", {"forceProxy": null}, false]], "controlPlaneDirectDomains": ["cp.example"]})",
         snapshot("0", R"({"language":" ru ","proxyType":"tun","proxyMode":"global","killSwitchEnabled":false,)"
                       R"("requestRules":[{"id":"a","pattern":" *.x ","action":"block","enabled":true},)"
                       R"({"id":"b","pattern":"","action":"forceProxy","enabled":false}],)"
                       R"("controlPlaneDirectDomains":["cp.example"],"networkProfile":"stable",)"
                       R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false})")},
        {R"([3, ["RU", "proxy", "rule", true, [], ["d"], "throughput", false, true]])",
         snapshot("3", R"({"language":"RU","proxyType":"proxy","proxyMode":"rule","killSwitchEnabled":true,)"
                       R"("requestRules":[],"controlPlaneDirectDomains":["d"],"networkProfile":"throughput",)"
                       R"("nodeQualitySamplingEnabled":false,"limitedMuxEnabled":true})")},
    };
    // Each expectation is written in compact form with all nine members, so a default that goes
    // missing shows as well as a wrong value. The input is printed on failure because the table
    // rows have no names.
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_settings_snapshot(c.text)), c.expected) << c.text;
}

// Positions: the line from 1, the column counting bytes from the line start up
// to just past what the reader consumed (or onto the byte it peeked at).
TEST_F(SettingsRecords, FailuresNameTheFaultAndWhere) {
    const Case cases[] = {
        // Snapshot form with an upper-case name: never the default settings.
        {R"({"revision": 4, "settings": {"proxyType": "TUN"}})",
         "error: unknown variant `TUN`, expected `proxy` or `tun` at line 1 column 47"},
        {"{\n  \"revision\": 4,\n  \"settings\": {\"proxyType\": \"TUN\"}\n}\n",
         "error: unknown variant `TUN`, expected `proxy` or `tun` at line 3 column 33"},
        {R"({"proxyType": "TUN"})", "error: unknown variant `TUN`, expected `proxy` or `tun` at line 1 column 19"},
        {R"({"networkProfile": "Stable"})",
         "error: unknown variant `Stable`, expected `stable` or `throughput` at line 1 column 27"},
        {R"({"proxyMode": {"rule": 1}})", "error: invalid type: integer `1`, expected unit at line 1 column 24"},
        {R"({"proxyType": 5})", "error: expected value at line 1 column 15"},
        {R"({"killSwitchEnabled": null})", "error: invalid type: null, expected a boolean at line 1 column 26"},
        {R"({"requestRules": null})", "error: invalid type: null, expected a sequence at line 1 column 21"},
        // The same inside a snapshot: 28 bytes precede the settings object.
        {R"({"revision": 1, "settings": {"killSwitchEnabled": null}})",
         "error: invalid type: null, expected a boolean at line 1 column 54"},
        {R"({"revision": 1, "settings": {"requestRules": null}})",
         "error: invalid type: null, expected a sequence at line 1 column 49"},
        // A present language is never replaced by the machine's, not even when null.
        {R"({"language": null})", "error: invalid type: null, expected a string at line 1 column 17"},
        {R"({"controlPlaneDirectDomains": ["a", 1]})",
         "error: invalid type: integer `1`, expected a string at line 1 column 37"},
        // A tenth settings element: the reader stops after nine and finds a comma
        // where the array should close; it points at the element after it.
        {R"([0,["EN","tun","global",false,[],[],"stable",true,false,true]])",
         "error: trailing characters at line 1 column 57"},
        {R"(["EN","tun","global",false,[],[],"stable",true,false,true])",
         "error: trailing characters at line 1 column 54"},
        {"[7]", "error: invalid length 1, expected struct SettingsSnapshot with 2 elements at line 1 column 3"},
        {R"([7,{},{}])", "error: trailing characters at line 1 column 7"},
        // Rules: the missing member is reported once the rule's brace is read.
        {R"({"requestRules": [{"id": "r", "pattern": "p", "action": "block"}]})",
         "error: missing field `enabled` at line 1 column 64"},
        {R"({"revision": 2, "settings": {"requestRules": [{"id": "r", "pattern": "p", "action": "block"}]}})",
         "error: missing field `enabled` at line 1 column 92"},
        {R"({"requestRules": [["r", "p", "block"]]})",
         "error: invalid length 3, expected struct RequestRule with 4 elements at line 1 column 37"},
        {R"({"requestRules": [["r", "p", "block", true, 1]]})", "error: trailing characters at line 1 column 45"},
        {R"({"requestRules": [{"id": "r", "pattern": "p", "action": "Block", "enabled": true}]})",
         "error: unknown variant `Block`, expected one of `forceDirect`, `forceProxy`, `block` at line 1 column 63"},
        // `settings` given twice: reported just past the second key.
        {R"({"revision": 1, "settings": {}, "settings": {}})", "error: duplicate field `settings` at line 1 column 42"},
        {R"({"language": "EN", "language": "RU"})", "error: duplicate field `language` at line 1 column 29"},
        {R"({"revision": 4})", "error: missing field `settings` at line 1 column 15"},
        {R"({"settings": {}})", "error: missing field `revision` at line 1 column 16"},
        {R"({"revision": -1, "settings": {}})", "error: invalid value: integer `-1`, expected u64 at line 1 column 15"},
        {R"({"revision": "4", "settings": {}})",
         "error: invalid type: string \"4\", expected u64 at line 1 column 16"},
        // A byte-order mark is not white space.
        {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{\"revision\": 1, \"settings\": {}}", "error: expected value at line 1 column 1"},
        {R"({"revision": 4, "settings": {}} x)", "error: trailing characters at line 1 column 33"},
        {R"({"language": "RU"}})", "error: trailing characters at line 1 column 19"},
        {"{}\f", "error: trailing characters at line 1 column 3"},
        {"settings", "error: expected value at line 1 column 1"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"null", "error: invalid type: null, expected struct AppSettings at line 1 column 4"},
        {R"("RU")", "error: invalid type: string \"RU\", expected struct AppSettings at line 1 column 4"},
    };
    // Consumed and peeked values differ in their column. A `null` for `killSwitchEnabled` is read
    // whole, so column 26 is its last letter; the 5 given for `proxyType` is only looked at, so
    // column 15 is the digit itself. For an empty text nothing was read and the column is 0. White
    // space is what JSON allows: a form feed after `{}` is trailing text at column 3.
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_settings_snapshot(c.text)), c.expected) << c.text;
}

// A settings file in the snapshot form whose members do not read must stay
// unreadable: read as the bare form it would come out as the all-default
// settings at revision 0, and the next save would overwrite the user's file.
TEST_F(SettingsRecords, SnapshotFormThatDoesNotReadIsNeverTheDefaults) {
    // Two hundred nested arrays, placed under a key the settings do not know. Skipping that member
    // must not turn the text, whose revision is already out of range, into readable bare settings.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The ways a snapshot can fail: an unknown variant, either of its two members missing, a lone
    // surrogate escape, a byte that is not UTF-8, and a negative revision. In the bare form
    // `revision` and `settings` would be mere unknown keys to skip, which is how such a text could
    // pass for the defaults.
    const std::string texts[] = {
        R"({"revision": 4, "settings": {"proxyType": "TUN"}})",
        R"({"revision": 4})",
        R"({"settings": {"language": "RU"}})",
        R"({"revision": 5, "settings": {"language": "\udc00"}})",
        "{\"revision\": 5, \"settings\": {\"language\": \"\xFF\"}}",
        R"({"revision": -1, "settings": {"theme": )" + deep + "}}",
    };
    for (const auto& text : texts) {
        // The check does not stop the loop, so one run reports each text that was wrongly
        // accepted, together with what it was read as.
        auto read = parse_settings_snapshot(text);
        EXPECT_FALSE(read) << text << " read as " << outcome(read);
    }
}

TEST_F(SettingsRecords, DefaultLanguageComesFromTheMachineOnlyWhenMissing) {
    // A language other than the fixture's English, so that a detected value can be told from a
    // fixed `EN`. The region is dropped: `ru-RU` comes out as `RU`.
    machine_.set("preferredUiLanguages", nlohmann::json::array({"ru-RU"}));
    struct LanguageCase {
        std::string text;
        std::string language;
    };
    // Missing means that the key is absent or the array ends before it. An empty text is present
    // and stays empty, and `DE` stays although the machine prefers Russian.
    const LanguageCase cases[] = {
        {"{}", "RU"},
        {R"({"revision": 2, "settings": {"proxyType": "proxy"}})", "RU"},
        {"[2, []]", "RU"},
        {R"({"language": "EN"})", "EN"},
        {R"({"revision": 2, "settings": {"language": ""}})", ""},
        {R"([2, ["DE"]])", "DE"},
    };
    for (const auto& c : cases) {
        auto read = parse_settings_snapshot(c.text);
        // Fatal, because the next line reads the snapshot, which a failed result does not have.
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(read->settings.language, c.language) << c.text;
    }
    // The value reader of the records fills the language the same way.
    auto from_value = json::record_from_value<AppSettings>(json::Value::array());
    // The value is an empty array, so each member is missing and takes its default, the language
    // included.
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->language, "RU");

    // Written out because kDefaults is fixed to the English machine.
    const std::string ru_defaults =
        R"({"revision":0,"settings":{"language":"RU","proxyType":"tun","proxyMode":"global","killSwitchEnabled":false,)"
        R"("requestRules":[],"controlPlaneDirectDomains":[],"networkProfile":"stable",)"
        R"("nodeQualitySamplingEnabled":true,"limitedMuxEnabled":false}})";
    // The language is looked up when the defaults are made, so the preference set at the top of
    // this test already counts.
    EXPECT_EQ(default_settings_snapshot().serialize(), ru_defaults);
}

TEST_F(SettingsRecords, CompactForms) {
    // One value feeds the three writers, so the expected texts nest: the rules inside the
    // settings, the settings inside the snapshot.
    const SettingsSnapshot rich = rich_snapshot();
    // The compact form keeps the members in their fixed order, language first, in contrast to the
    // value form, which sorts them by key.
    EXPECT_EQ(rich.serialize(), snapshot("18446744073709551615", kRichSettings));
    EXPECT_EQ(rich.settings.serialize(), kRichSettings);
    EXPECT_EQ(RequestRule::serialize(rich.settings.request_rules), kRichRules);
    // No rules give an empty array, never an empty text or null, since the reader refuses a null
    // list.
    EXPECT_EQ(RequestRule::serialize({}), "[]");
    EXPECT_EQ(default_settings_snapshot().serialize(), snapshot("0", kDefaults));
}

TEST_F(SettingsRecords, FileFormIsThePrettyLayoutWithOneLineFeed) {
    // The layout indents by two spaces, puts a space after the colon and leaves empty lists as
    // `[]` on the line of their key. The text ends in a single line feed after the last brace.
    EXPECT_EQ(default_settings_snapshot().to_file_text(),
              "{\n"
              "  \"revision\": 0,\n"
              "  \"settings\": {\n"
              "    \"language\": \"EN\",\n"
              "    \"proxyType\": \"tun\",\n"
              "    \"proxyMode\": \"global\",\n"
              "    \"killSwitchEnabled\": false,\n"
              "    \"requestRules\": [],\n"
              "    \"controlPlaneDirectDomains\": [],\n"
              "    \"networkProfile\": \"stable\",\n"
              "    \"nodeQualitySamplingEnabled\": true,\n"
              "    \"limitedMuxEnabled\": false\n"
              "  }\n"
              "}\n");

    // The rich snapshot cut down to what the layout needs: two rules show the comma between
    // objects, one domain shows a list without a comma, and the second rule keeps its escapes.
    SettingsSnapshot s = rich_snapshot();
    s.revision = 3;
    s.settings.request_rules.resize(2);
    s.settings.control_plane_direct_domains = {"api.example.net"};
    // Lists with content are opened up, one element to a line, each level two spaces deeper. The
    // literal is escaped twice, once for C++ and once for JSON: `a\\\\b\\tc` here is `a\\b\tc` in
    // the file and a backslash and a tab in the pattern.
    EXPECT_EQ(s.to_file_text(),
              "{\n"
              "  \"revision\": 3,\n"
              "  \"settings\": {\n"
              "    \"language\": \"RU\",\n"
              "    \"proxyType\": \"proxy\",\n"
              "    \"proxyMode\": \"rule\",\n"
              "    \"killSwitchEnabled\": true,\n"
              "    \"requestRules\": [\n"
              "      {\n"
              "        \"id\": \"r1\",\n"
              "        \"pattern\": \"*.example.com\",\n"
              "        \"action\": \"forceDirect\",\n"
              "        \"enabled\": true\n"
              "      },\n"
              "      {\n"
              "        \"id\": \"r\\\"2\",\n"
              "        \"pattern\": \"a\\\\b\\tc\",\n"
              "        \"action\": \"block\",\n"
              "        \"enabled\": false\n"
              "      }\n"
              "    ],\n"
              "    \"controlPlaneDirectDomains\": [\n"
              "      \"api.example.net\"\n"
              "    ],\n"
              "    \"networkProfile\": \"throughput\",\n"
              "    \"nodeQualitySamplingEnabled\": false,\n"
              "    \"limitedMuxEnabled\": true\n"
              "  }\n"
              "}\n");
}

TEST_F(SettingsRecords, ValueFormKeepsMembersSortedByKey) {
    SettingsSnapshot s = rich_snapshot();
    // One rule is enough, as the rule's own members have to be sorted too.
    s.settings.request_rules.resize(1);
    const json::Value value = s.settings.to_value();
    ASSERT_TRUE(value.is_object());
    // Sorting goes by the bytes of the keys: `proxyMode` precedes `proxyType` because M is less
    // than T. In the rule, `action` comes first and `pattern` last, unlike in the compact form,
    // where `id` leads.
    EXPECT_EQ(json::to_compact(value),
              R"({"controlPlaneDirectDomains":["api.example.net",""],"killSwitchEnabled":true,"language":"RU",)"
              R"("limitedMuxEnabled":true,"networkProfile":"throughput","nodeQualitySamplingEnabled":false,)"
              R"("proxyMode":"rule","proxyType":"proxy",)"
              R"("requestRules":[{"action":"forceDirect","enabled":true,"id":"r1","pattern":"*.example.com"}]})");
    // At their defaults the members are written all the same; none is left out for being false or
    // empty.
    EXPECT_EQ(json::to_compact(settings_in("EN").to_value()),
              R"({"controlPlaneDirectDomains":[],"killSwitchEnabled":false,"language":"EN","limitedMuxEnabled":false,)"
              R"("networkProfile":"stable","nodeQualitySamplingEnabled":true,"proxyMode":"global","proxyType":"tun",)"
              R"("requestRules":[]})");
}

TEST_F(SettingsRecords, WrittenSnapshotsReadBackUnchanged) {
    SettingsSnapshot empty_texts;
    empty_texts.revision = 1;  // the language stays empty: an empty text is still present
    // The empty language is the telling case. A writer that skipped empty texts would make the
    // reader fill in the machine's `EN`, and the comparison would fail.
    const SettingsSnapshot snapshots[] = {rich_snapshot(), default_settings_snapshot(), empty_texts};
    for (const auto& s : snapshots) {
        // Both written forms have to read back to the same snapshot, the revision included; for
        // the rich one that is the largest u64.
        auto compact = parse_settings_snapshot(s.serialize());
        ASSERT_TRUE(compact) << compact.error();
        EXPECT_EQ(*compact, s) << s.serialize();
        // The file form is what the store puts on disk, so a loss here would change the user's
        // settings at the next load.
        auto file = parse_settings_snapshot(s.to_file_text());
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*file, s) << s.to_file_text();
    }
}

TEST_F(SettingsRecords, RequestRulesFromValue) {
    // The errors carry no line or column, since a parsed value no longer knows its place in the
    // text. Their wording can differ from the text reader's: a rule of five elements is `trailing
    // characters` there and `invalid length 5` here. A rule needs its four members in either form;
    // unlike the settings, it has no defaults to fall back on.
    const Case cases[] = {
        {"[]", "[]"},
        {R"([{"enabled": true, "action": "forceProxy", "pattern": "p", "id": "a", "extra": null},)"
         R"(["b", "q", {"block": null}, false]])",
         R"([{"id":"a","pattern":"p","action":"forceProxy","enabled":true},)"
         R"({"id":"b","pattern":"q","action":"block","enabled":false}])"},
        {"{}", "error: invalid type: map, expected a sequence"},
        {"null", "error: invalid type: null, expected a sequence"},
        {R"("rules")", "error: invalid type: string \"rules\", expected a sequence"},
        {R"([["a", "p", "block", true, 1]])", "error: invalid length 5, expected fewer elements in array"},
        {R"([["a", "p", "block"]])", "error: invalid length 3, expected struct RequestRule with 4 elements"},
        {R"([{"id": "a", "pattern": "p", "action": "block"}])", "error: missing field `enabled`"},
        {R"([{"id": "a", "pattern": "p", "enabled": true}])", "error: missing field `action`"},
        {R"([{"id": "a", "pattern": "p", "action": "Block", "enabled": true}])",
         "error: unknown variant `Block`, expected one of `forceDirect`, `forceProxy`, `block`"},
        {R"([{"id": "a", "pattern": "p", "action": "block", "enabled": null}])",
         "error: invalid type: null, expected a boolean"},
        {R"([{"id": 1, "pattern": "p", "action": "block", "enabled": true}])",
         "error: invalid type: integer `1`, expected a string"},
        {"[5]", "error: invalid type: integer `5`, expected struct RequestRule"},
    };
    for (const auto& c : cases) {
        // Parsing and reading are two steps here. The input has to be valid JSON in each case, so
        // that the expected error can only come from from_value.
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(outcome(RequestRule::from_value(*value)), c.expected) << c.text;
    }
}

TEST_F(SettingsRecords, PatchReplacesPresentMembersAndOnlyEverClearsTheKillSwitch) {
    // Starting away from the defaults makes a member that the patch wrongly resets visible; from
    // default settings such a reset would go unnoticed.
    AppSettings stored = rich_snapshot().settings;  // kill switch on, every member away from its default

    // With nothing in the patch the kill switch stays on: it is cleared when the patch names it,
    // not by patching as such.
    EXPECT_EQ(apply_settings_patch(stored, SettingsPatch{}), stored);

    // Asking for true clears the switch just as asking for false does. The expected value differs
    // from the stored one in that member alone, so the others must be left as they were.
    for (bool requested : {true, false}) {
        SettingsPatch patch;
        patch.kill_switch_enabled = requested;
        AppSettings expected = stored;
        expected.kill_switch_enabled = false;
        EXPECT_EQ(apply_settings_patch(stored, patch), expected) << "patch kill switch " << requested;
    }

    // Presence decides, not the value: the empty rule list replaces the three stored rules with
    // none, and false for `limited_mux_enabled` turns it off. Were empty or false values taken as
    // absent, the stored ones would remain.
    SettingsPatch patch;
    patch.language = "DE";
    patch.proxy_type = ProxyType::Tun;
    patch.proxy_mode = ProxyMode::Global;
    patch.request_rules = std::vector<RequestRule>{};
    patch.control_plane_direct_domains = std::vector<std::string>{"cp.example"};
    patch.network_profile = NetworkProfile::Stable;
    patch.node_quality_sampling_enabled = true;
    patch.limited_mux_enabled = false;
    // The patch sets the named members to their defaults, so default settings in German are the
    // starting point, and the two lines below add what differs.
    AppSettings expected = settings_in("DE");
    expected.kill_switch_enabled = true;  // absent from the patch: kept
    expected.control_plane_direct_domains = {"cp.example"};
    EXPECT_EQ(apply_settings_patch(stored, patch), expected);
}

}  // namespace
}  // namespace pyrrox::settings
