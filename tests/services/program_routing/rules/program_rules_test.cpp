// The rule model: paths and file names in their one normalised form, and the
// checks of a whole rule set with the code of the first failure.
#include "services/program_routing/rules/program_rules.h"

#include <gtest/gtest.h>

namespace pyrrox::program_routing {
namespace {

// The ids also cover the accepted spellings: kId3 has braces, and other tests use 32 digits
// without hyphens and a lower-case urn:uuid: prefix. The constants must stay distinct, since two
// rules with one id are refused.
constexpr const char* kId1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kId3 = "{16fd2706-8baf-433b-82eb-8c7fada847da}";

// Builds an enabled rule that leaves title, title source, primary executable and related list at
// their defaults. Nothing is checked here, so tests can pass bad ids and paths through it on
// purpose.
ProgramRule path_rule(std::string id, std::string path, ProgramRuleAction action = ProgramRuleAction::Proxy) {
    ProgramRule rule;
    rule.id = std::move(id);
    rule.enabled = true;
    rule.match_kind = ProgramMatchKind::ExecutablePath;
    rule.match_value = std::move(path);
    rule.action = action;
    return rule;
}

// Only the kind differs from path_rule; the action is the default Proxy.
ProgramRule directory_rule(std::string id, std::string directory) {
    ProgramRule rule = path_rule(std::move(id), std::move(directory));
    rule.match_kind = ProgramMatchKind::ExecutableDirectory;
    return rule;
}

ProgramRule name_rule(std::string id, std::string name) {
    ProgramRule rule = path_rule(std::move(id), std::move(name));
    rule.match_kind = ProgramMatchKind::ProcessName;
    return rule;
}

// Direct is used for unmatched programs because Reject in that place fails validation before any
// rule is looked at.
ProgramRoutingSettings settings_of(std::vector<ProgramRule> rules) {
    return ProgramRoutingSettings{true, ProgramRuleAction::Direct, std::move(rules)};
}

// Folds both outcomes into one string, so a table can list "accepted" beside the failure codes.
// The normalised settings are dropped; tests that need them call the validator themselves.
std::string failure_of(const ProgramRoutingSettings& settings) {
    auto out = validate_program_routing_settings(settings);
    return out ? std::string("accepted") : out.error();
}

TEST(ProgramPaths, NormalisedOrRefused) {
    struct Case {
        std::string input;
        bool strict;
        std::string expected;  // the path, or the failure code
    };
    // In the first case slashes turn into backslashes, the doubled one collapses, "." goes and
    // "bin/.." cancels out, which leaves c:\Tools\App\app.EXE with its letter case untouched. ".."
    // may not climb above the root: C:\..\a.exe fails, and on a network path the share is part of
    // the root, so \\srv\share\..\a.exe fails while \\srv\share\d\..\a.exe passes. The length
    // limit covers the whole path: 3 + 32764 = 32767 characters pass and one more is refused.
    const std::vector<Case> cases{
        {"c:/Tools//App/./bin/../app.EXE", true, R"(c:\Tools\App\app.EXE)"},
        {"  C:\\x\\a.exe\t", true, R"(C:\x\a.exe)"},
        {R"(\\?\C:\x\a.exe)", true, R"(C:\x\a.exe)"},
        {R"(\\?\UNC\srv\share\a.exe)", true, R"(\\srv\share\a.exe)"},
        {R"(\\?\unc\srv\share\a.exe)", true, "program_rules_invalid_path"},  // the prefix is case-exact
        {R"(\\.\pipe\x)", false, "program_rules_invalid_path"},
        {R"(C:\)", false, R"(C:\)"},
        {R"(C:\\\)", false, R"(C:\)"},
        {R"(C:\)", true, "program_rules_invalid_path"},
        {"C:", false, "program_rules_invalid_path"},
        {"C:x", false, "program_rules_invalid_path"},
        {R"(x\a.exe)", true, "program_rules_invalid_path"},
        {R"(\x\a.exe)", true, "program_rules_invalid_path"},
        {R"(\\srv\share\)", false, R"(\\srv\share)"},
        {R"(\\srv\share)", true, "program_rules_invalid_path"},
        {R"(\\srv)", false, "program_rules_invalid_path"},
        {R"(\\srv\share\..\a.exe)", true, "program_rules_invalid_path"},
        {R"(\\srv\share\d\..\a.exe)", true, R"(\\srv\share\a.exe)"},
        {R"(C:\..\a.exe)", true, "program_rules_invalid_path"},
        {R"(C:\a\..\b.exe)", true, R"(C:\b.exe)"},
        {R"(C:\dir.\a.exe)", true, "program_rules_invalid_path"},
        {R"(C:\dir \a.exe)", true, "program_rules_invalid_path"},
        {R"(C:\a:b\x.exe)", true, "program_rules_invalid_path"},
        {R"(C:\a.exe.)", true, "program_rules_invalid_path"},
        {R"(C:\a?.exe)", true, "program_rules_invalid_path"},
        {"C:\\a\x01\\b.exe", true, "program_rules_invalid_path"},
        {"C:\\a\xc2\x85\\b.exe", true, "program_rules_invalid_path"},  // U+0085
        {"", false, "program_rules_invalid_path"},
        {R"(C:\Apps\tool.com)", true, "program_rules_invalid_filename"},
        {R"(C:\Apps\tool.com)", false, R"(C:\Apps\tool.com)"},
        {R"(C:\Apps\TOOL.EXE)", true, R"(C:\Apps\TOOL.EXE)"},
        {"C:\\" + std::string(32764, 'a'), false, "C:\\" + std::string(32764, 'a')},
        {"C:\\" + std::string(32765, 'a'), false, "program_rules_invalid_path"},
    };
    for (const auto& c : cases) {
        auto out = normalize_program_path(c.input, c.strict);
        // Path and failure code share one string, so a wrong code fails the case just as a wrong
        // path does.
        EXPECT_EQ(out ? *out : out.error(), c.expected) << c.input << " strict=" << c.strict;
    }
}

TEST(ProgramPaths, FileNamesContainmentAndLastComponent) {
    // Outer blanks are trimmed and letter case is kept, but separators and colons are refused, and
    // so is a bare extension. The limit includes the extension: 251 + 4 = 255 characters pass, 256
    // do not.
    const std::vector<std::pair<std::string, std::string>> names{
        {" app.exe ", "app.exe"},
        {"a.exe", "a.exe"},
        {"A.ExE", "A.ExE"},
        {".exe", "program_rules_invalid_filename"},
        {"a/b.exe", "program_rules_invalid_filename"},
        {"a:b.exe", "program_rules_invalid_filename"},
        {std::string(251, 'a') + ".exe", std::string(251, 'a') + ".exe"},
        {std::string(252, 'a') + ".exe", "program_rules_invalid_filename"},
    };
    for (const auto& [input, expected] : names) {
        auto out = validate_program_file_name(input);
        EXPECT_EQ(out ? *out : out.error(), expected) << input;
    }

    // The directory may be given with or without its trailing separator.
    EXPECT_TRUE(path_is_within_directory(R"(C:\Apps\x.exe)", R"(C:\Apps\)"));
    EXPECT_TRUE(path_is_within_directory(R"(c:\apps\sub\x.exe)", R"(C:\APPS)"));
    // A path that has only the separator after the directory counts as inside, while the directory
    // without it, tested below, does not.
    EXPECT_TRUE(path_is_within_directory(R"(C:\Apps\)", R"(C:\Apps)"));
    EXPECT_TRUE(path_is_within_directory(R"(C:\x.exe)", R"(C:\)"));
    // A shared text prefix is not enough: the match has to end at a separator, or C:\AppsX would
    // fall under C:\Apps.
    EXPECT_FALSE(path_is_within_directory(R"(C:\AppsX\x.exe)", R"(C:\Apps)"));
    EXPECT_FALSE(path_is_within_directory(R"(C:\Apps)", R"(C:\Apps)"));
    // Letter case beyond ASCII.
    EXPECT_TRUE(path_is_within_directory("C:\\ÄPPS\\x.exe", "C:\\äpps"));

    // The raw string ends in two backslashes, and both are skipped before the last component is
    // taken.
    EXPECT_EQ(program_path_file_name(R"(D:\Games\Foo\\)"), "Foo");
    EXPECT_EQ(program_path_file_name("tool.exe"), "tool.exe");
}

TEST(ProgramRoutingSettings, ValidationNormalisesRulesAndKeepsTheRest) {
    ProgramRule custom = path_rule(kId1, "c:/Tools//App/./bin/../app.EXE", ProgramRuleAction::Reject);
    custom.title_source = ProgramTitleSource::Custom;
    custom.display_name = "  My tool  ";
    // The first two entries are one path in different letter case. The first spelling is kept and
    // the second dropped without an error, since repeats within a single rule are harmless.
    custom.related_executables = {R"(C:\A\x.exe)", R"(c:\a\X.EXE)", "D:/y.exe"};
    // A custom title of blanks counts as none: the rule falls back to an automatic title, taken
    // from the trimmed file name. The rule is disabled as well, which shows that disabled rules
    // are normalised too.
    ProgramRule blank_title = name_rule(kId2, " app.exe ");
    blank_title.enabled = false;
    blank_title.title_source = ProgramTitleSource::Custom;
    blank_title.display_name = "   ";
    // The trailing separator is removed, and the last component, "Foo", becomes the title.
    ProgramRule directory = directory_rule(kId3, R"(D:\Games\Foo\)");
    // With a primary executable set, the automatic title is that file's name, "bar.exe", and not
    // the directory's, "Bar".
    ProgramRule with_primary = directory_rule("6ba7b8109dad11d180b400c04fd430c8", R"(D:\Games\Bar)");
    with_primary.primary_exe_path = R"(D:\Games\Bar\bin\bar.exe)";

    auto out = validate_program_routing_settings(settings_of({custom, blank_title, directory, with_primary}));
    ASSERT_TRUE(out) << out.error();
    // Checked with ASSERT because the lines below index the rules. Their order must be that of the
    // input.
    ASSERT_EQ(out->rules.size(), 4u);
    EXPECT_EQ(out->rules[0].match_value, R"(c:\Tools\App\app.EXE)");
    EXPECT_EQ(out->rules[0].display_name, "My tool");
    EXPECT_EQ(out->rules[0].title_source, ProgramTitleSource::Custom);
    EXPECT_EQ(out->rules[0].related_executables, (std::vector<std::string>{R"(C:\A\x.exe)", R"(D:\y.exe)"}));
    EXPECT_EQ(out->rules[0].action, ProgramRuleAction::Reject);
    EXPECT_EQ(out->rules[1].match_value, "app.exe");
    EXPECT_EQ(out->rules[1].display_name, "app.exe");
    EXPECT_EQ(out->rules[1].title_source, ProgramTitleSource::Automatic);
    EXPECT_FALSE(out->rules[1].enabled);
    EXPECT_EQ(out->rules[2].match_value, R"(D:\Games\Foo)");
    EXPECT_EQ(out->rules[2].display_name, "Foo");
    EXPECT_EQ(out->rules[3].display_name, "bar.exe");
    // Normalised settings validate to themselves: that is what the store checks.
    auto again = validate_program_routing_settings(*out);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *out);
}

TEST(ProgramRoutingSettings, FirstFailedCheckGivesItsCode) {
    // Custom is the source under which the given text is kept as the title, so the title checks
    // apply to exactly this string.
    auto with_title = [](std::string title) {
        ProgramRule rule = path_rule(kId1, R"(C:\a.exe)");
        rule.title_source = ProgramTitleSource::Custom;
        rule.display_name = std::move(title);
        return settings_of({rule});
    };
    // The paths are all different, because repeats would be dropped and leave fewer entries than
    // count.
    auto with_related = [](ProgramRule rule, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            rule.related_executables.push_back("C:\\r\\" + std::to_string(i) + ".exe");
        return settings_of({rule});
    };
    // Ids and paths are unique for each rule, so only the number of rules can make such a set
    // fail.
    auto many_rules = [](std::size_t count) {
        std::vector<ProgramRule> rules;
        for (std::size_t i = 0; i < count; ++i) {
            // 32 hex digits and the terminating zero. Counting from i + 1, the first id is 31
            // zeros and a 1, a valid id in the form without hyphens.
            char id[33];
            std::snprintf(id, sizeof id, "%032zx", i + 1);
            rules.push_back(path_rule(id, "C:\\p\\" + std::to_string(i) + ".exe"));
        }
        return settings_of(std::move(rules));
    };
    // The set is disabled and has no rules, yet it is refused: the unmatched action is checked
    // whatever the enabled flag says.
    ProgramRoutingSettings reject_unmatched{false, ProgramRuleAction::Reject, {}};
    // The related path is valid in itself; it is refused because a process-name rule has no place
    // for related executables.
    ProgramRule related_on_name = name_rule(kId1, "a.exe");
    related_on_name.related_executables = {R"(C:\a.exe)"};
    // A drive root is a valid directory but no executable. The primary path is checked even on a
    // process-name rule, which matches by name alone.
    ProgramRule bad_primary = name_rule(kId1, "a.exe");
    bad_primary.primary_exe_path = R"(C:\)";

    // Limits are tested on both sides: 500 rules, 100 related executables and 120 title characters
    // pass, and one more of each fails. Selectors are compared without letter case but together
    // with their kind, so App.exe clashes with app.exe, while the name app.exe and the path
    // C:\x\app.exe can stand side by side. The URN prefix, in contrast, is case-exact.
    const std::vector<std::pair<ProgramRoutingSettings, std::string>> cases{
        {reject_unmatched, "program_rules_invalid_settings"},
        {many_rules(500), "accepted"},
        {many_rules(501), "program_rules_invalid_settings"},
        {settings_of({path_rule("not-a-uuid", R"(C:\a.exe)")}), "program_rules_invalid_id"},
        {settings_of({path_rule("URN:UUID:" + std::string(kId1), R"(C:\a.exe)")}), "program_rules_invalid_id"},
        {settings_of({path_rule("urn:uuid:" + std::string(kId1), R"(C:\a.exe)")}), "accepted"},
        {settings_of({path_rule(kId1, R"(C:\a.exe)"), path_rule(kId1, R"(C:\b.exe)")}), "program_rules_invalid_id"},
        {settings_of({path_rule(kId1, "C:")}), "program_rules_invalid_path"},
        {settings_of({name_rule(kId1, "a.com")}), "program_rules_invalid_filename"},
        {settings_of({name_rule(kId1, "App.exe"), name_rule(kId2, "app.exe")}), "program_rules_duplicate_selector"},
        {settings_of({name_rule(kId1, "app.exe"), path_rule(kId2, R"(C:\x\app.exe)")}), "accepted"},
        {settings_of({related_on_name}), "program_rules_invalid_related"},
        {settings_of({bad_primary}), "program_rules_invalid_path"},
        {with_related(path_rule(kId1, R"(C:\a.exe)"), 100), "accepted"},
        {with_related(path_rule(kId1, R"(C:\a.exe)"), 101), "program_rules_invalid_related"},
        {with_title(std::string(120, 'x')), "accepted"},
        {with_title(std::string(119, 'x') + "\xc3\xa9"), "accepted"},  // 120 characters, 121 bytes
        {with_title(std::string(121, 'x')), "program_rules_invalid_title"},
        {with_title("a\tb"), "program_rules_invalid_title"},
        {with_title("a\xc2\x85"
                    "b"),
         "program_rules_invalid_title"},  // U+0085 inside (at an end it is trimmed)
    };
    for (const auto& [settings, expected] : cases) {
        // The rule count is printed to help tell the failing case apart, as the settings
        // themselves are not.
        EXPECT_EQ(failure_of(settings), expected) << settings.rules.size();
    }
}

TEST(ProgramRoutingSettings, OneExecutableBelongsToOneRule) {
    ProgramRule first = path_rule(kId1, R"(C:\a.exe)");
    first.related_executables = {R"(C:\a.exe)"};  // its own executable again: no conflict
    ProgramRule second = path_rule(kId2, R"(C:\b.exe)");
    // This is the first rule's own executable in other letter case. A path claimed as a match
    // value by one rule cannot be related to another.
    second.related_executables = {R"(c:\A.EXE)"};
    EXPECT_EQ(failure_of(settings_of({first})), "accepted");
    EXPECT_EQ(failure_of(settings_of({first, second})), "program_rules_duplicate_related");

    // Related by two rules, outside both directories.
    ProgramRule dir_a = directory_rule(kId1, R"(C:\DirA)");
    dir_a.related_executables = {R"(C:\Shared\x.exe)"};
    ProgramRule dir_b = directory_rule(kId2, R"(C:\DirB)");
    dir_b.related_executables = {R"(C:\Shared\x.exe)"};
    // Neither rule matches x.exe by its directory, so both claims come from the related lists and
    // collide.
    EXPECT_EQ(failure_of(settings_of({dir_a, dir_b})), "program_rules_duplicate_related");
    // Inside the directory of its own rule it claims nothing.
    dir_a.related_executables = {R"(C:\DirA\bin\x.exe)"};
    dir_b.related_executables = {R"(C:\DirA\bin\x.exe)"};
    EXPECT_EQ(failure_of(settings_of({dir_a, dir_b})), "accepted");
    // Both orders pass because dir_b holds the only claim on the file: lying inside DirA is not
    // itself a claim by dir_a. The outcome must not depend on which rule is met first.
    EXPECT_EQ(failure_of(settings_of({dir_b, dir_a})), "accepted");
}

TEST(ProgramRoutingSettings, ReadersAndWriter) {
    ProgramRule rule = directory_rule(kId1, R"(D:\Games)");
    rule.display_name = "Games";
    ProgramRoutingSettings settings = settings_of({rule});
    const std::string text = settings.serialize();
    // Members are written in a fixed order, not alphabetically, and optional ones are always
    // present: a missing primary executable as null, an empty related list as [].
    EXPECT_EQ(
        text,
        R"({"enabled":true,"unmatchedAction":"direct","rules":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("enabled":true,"displayName":"Games","titleSource":"automatic","primaryExePath":null,)"
        R"("matchKind":"executableDirectory","matchValue":"D:\\Games","relatedExecutables":[],"action":"proxy"}]})");
    auto back = ProgramRoutingSettings::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    // The reader restores the settings as written, without deriving or normalising anything.
    EXPECT_EQ(*back, settings);

    // Optional members take their defaults; unknown members are skipped.
    auto minimal = ProgramRoutingSettings::deserialize(
        R"({"rules":[{"action":"reject","matchValue":"a.exe","matchKind":"processName","displayName":"",)"
        R"("enabled":false,"id":"x","comment":1}],"unmatchedAction":"proxy","enabled":false})");
    // The reader checks only the shape. The id "x" is accepted here although the validator would
    // refuse it, so settings that were just read still have to be validated.
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->rules[0].title_source, ProgramTitleSource::Automatic);
    EXPECT_FALSE(minimal->rules[0].primary_exe_path);
    EXPECT_TRUE(minimal->rules[0].related_executables.empty());

    // Each text has one flaw, named at its end. A null is refused for displayName although
    // primaryExePath is itself written as null when unset: only optional members may be null.
    const std::vector<std::string> refused{
        R"({"enabled":true,"unmatchedAction":"direct"})",                            // rules missing
        R"({"enabled":true,"enabled":true,"unmatchedAction":"direct","rules":[]})",  // twice
        R"({"enabled":true,"unmatchedAction":"Direct","rules":[]})",                 // letter case
        R"({"enabled":true,"unmatchedAction":"direct","rules":[]} x)",               // trailing text
        R"({"enabled":true,"unmatchedAction":"direct","rules":[{"id":"x","enabled":true,"displayName":"a",)"
        R"("matchKind":"processName","action":"proxy"}]})",  // matchValue missing
        R"({"enabled":true,"unmatchedAction":"direct","rules":[{"id":"x","enabled":true,"displayName":null,)"
        R"("matchKind":"processName","matchValue":"a.exe","action":"proxy"}]})",  // null where a text is due
    };
    for (const auto& text : refused) EXPECT_FALSE(ProgramRoutingSettings::deserialize(text)) << text;
    // The result is the member's position in the written order, counted from 0: id 0, enabled 1,
    // displayName 2, titleSource 3, primaryExePath 4, matchKind 5, matchValue 6. Adding or moving
    // a member before it changes this number.
    EXPECT_EQ(ProgramRule::deserialize_field("matchValue"), 6u);
    // Names are matched case-exactly, and an unknown one gives no index.
    EXPECT_FALSE(ProgramRule::deserialize_field("MatchValue"));
}

}  // namespace
}  // namespace pyrrox::program_routing
