#include "services/common/network_recovery/process_mode_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vocabulary/uuid.h"

namespace pyrrox::network_recovery {
namespace {

using Action = NetworkRecoveryAction;

constexpr const char* kExe = R"(C:\Program Files\Pyrrox\pyrrox.exe)";
constexpr const char* kOperationText = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kOperationArg = std::string("--cache-clear-operation=") + kOperationText;
constexpr const char* kUnsupportedTail = "; expected status, repair, or clear";

uuid::Uuid operation_id() { return *uuid::parse_uuid(kOperationText); }

std::string unsupported(const std::string& word) {
    return "unsupported network recovery action: " + word + kUnsupportedTail;
}

struct NoMode {};
using Expected = std::variant<std::string, NoMode, ProcessModeArgs>;

struct Case {
    const char* name;
    std::vector<std::string> args;  // after the executable path
    Expected expected;
};

std::string describe(const Result<std::optional<ProcessModeArgs>>& r) {
    if (!r) return "failure: " + r.error();
    if (!r.value()) return "no process mode";
    return "parsed args";
}

void check(const std::vector<std::string>& args, const Expected& expected) {
    auto result = parse_process_mode_args(args);
    if (auto* message = std::get_if<std::string>(&expected)) {
        ASSERT_FALSE(result.ok()) << "expected failure \"" << *message << "\", got " << describe(result);
        EXPECT_EQ(result.error(), *message);
    } else if (std::holds_alternative<NoMode>(expected)) {
        ASSERT_TRUE(result.ok() && !result.value().has_value()) << "expected no process mode, got " << describe(result);
    } else {
        ASSERT_TRUE(result.ok() && result.value().has_value()) << "expected parsed args, got " << describe(result);
        const ProcessModeArgs& want = std::get<ProcessModeArgs>(expected);
        const ProcessModeArgs& got = **result;
        EXPECT_EQ(got.action, want.action);
        EXPECT_EQ(got.uninstall, want.uninstall);
        EXPECT_EQ(got.recovery_parent, want.recovery_parent);
        EXPECT_EQ(got.runtime_host_parent, want.runtime_host_parent);
        EXPECT_EQ(got.cache_clear_revision, want.cache_clear_revision);
        EXPECT_EQ(got.cache_clear_operation, want.cache_clear_operation);
        EXPECT_EQ(got.installation_root, want.installation_root);
        EXPECT_EQ(got.installer_parent_pid, want.installer_parent_pid);
        EXPECT_EQ(got.has_extra_argument, want.has_extra_argument);
    }
}

TEST(ProcessModeArgs, CommandLineTable) {
    const std::vector<Case> cases = {
        // No process mode, and what the grammar ignores.
        {"only the executable", {}, NoMode{}},
        {"unknown and no-equals forms are extra arguments",
         {"--verbose", "--network-recovery-parent", "--cache-clear-revision", "--cache-clear-operation",
          "--runtime-host-parent", "--Network-Recovery", "clear"},
         NoMode{}},
        {"uninstall alone", {"--uninstall"}, std::string("network recovery action is missing")},
        {"installer maintenance alone", {"--installer-maintenance=42"}, std::string("network recovery action is missing")},
        {"empty installation root alone", {"--installation-root", ""}, std::string("network recovery action is missing")},

        // The action word.
        {"action needs a following argument", {"--network-recovery"}, std::string("--network-recovery requires an action")},
        {"next argument is taken as the action whatever it is", {"--network-recovery", "--uninstall"},
         unsupported("--uninstall")},
        {"action trimmed and case-folded", {"--network-recovery", "  CLEAR\t"}, ProcessModeArgs{.action = Action::Clear}},
        {"action after equals", {"--network-recovery= Repair "}, ProcessModeArgs{.action = Action::Repair}},
        {"unsupported action is reported trimmed and lower-cased", {"--network-recovery= Reboot "}, unsupported("reboot")},
        {"empty action after equals", {"--network-recovery="}, unsupported("")},
        {"switch name in other case is ignored",
         {"--Network-Recovery", "clear", "--network-recovery", "status"},
         ProcessModeArgs{.action = Action::Status, .has_extra_argument = true}},
        {"same action twice in both forms", {"--network-recovery", "clear", "--network-recovery=clear"},
         std::string("duplicate --network-recovery action")},
        {"bad second action is reported before the duplicate", {"--network-recovery=status", "--network-recovery", "x"},
         unsupported("x")},

        // Installation root.
        {"empty separate root is accepted", {"--network-recovery", "clear", "--uninstall", "--installation-root", ""},
         ProcessModeArgs{.action = Action::Clear, .uninstall = true, .installation_root = ""}},
        {"separate root consumes a switch-like value",
         {"--network-recovery", "clear", "--uninstall", "--installation-root", "--uninstall"},
         ProcessModeArgs{.action = Action::Clear, .uninstall = true, .installation_root = "--uninstall"}},
        {"root after equals kept verbatim", {"--network-recovery=clear", "--uninstall", "--installation-root= D:\\a=b "},
         ProcessModeArgs{.action = Action::Clear, .uninstall = true, .installation_root = " D:\\a=b "}},
        {"empty root after equals", {"--network-recovery", "clear", "--uninstall", "--installation-root="},
         std::string("invalid or duplicate installation root")},
        {"root needs a following argument", {"--network-recovery", "clear", "--installation-root"},
         std::string("--installation-root requires a directory")},
        {"separate root twice", {"--installation-root", "a", "--installation-root", "a"},
         std::string("duplicate installation root")},
        {"root after equals following a separate root", {"--installation-root", "a", "--installation-root=b"},
         std::string("invalid or duplicate installation root")},

        // Installer maintenance.
        {"installer maintenance shape",
         {"--installer-maintenance=+4321", "--network-recovery", "clear", "--uninstall", "--installation-root", "C:\\P"},
         ProcessModeArgs{.action = Action::Clear, .uninstall = true, .installation_root = "C:\\P",
                         .installer_parent_pid = 4321u}},
        {"installer maintenance refuses an extra argument",
         {"--installer-maintenance=4321", "--network-recovery", "clear", "--uninstall", "--quiet"},
         std::string("installer maintenance requires standalone uninstall clear")},
        {"installer maintenance refuses a parent identity",
         {"--installer-maintenance=4321", "--network-recovery", "clear", "--uninstall", "--runtime-host-parent=1:2"},
         std::string("installer maintenance requires standalone uninstall clear")},
        {"installer maintenance needs uninstall", {"--installer-maintenance=4321", "--network-recovery", "clear"},
         std::string("installer maintenance requires standalone uninstall clear")},
        {"installer pid 0", {"--installer-maintenance=0"}, std::string("invalid or duplicate installer parent identity")},
        {"installer pid twice", {"--installer-maintenance=7", "--installer-maintenance=7"},
         std::string("invalid or duplicate installer parent identity")},
        {"negative installer pid", {"--installer-maintenance=-5"}, std::string("invalid installer parent identity")},
        {"installer pid beyond 32 bits", {"--installer-maintenance=4294967296"},
         std::string("invalid installer parent identity")},
        {"bare installer switch", {"--network-recovery", "clear", "--installer-maintenance"},
         std::string("installer maintenance requires a parent pid")},
        {"first offending argument decides", {"--network-recovery", "bogus", "--installer-maintenance"},
         unsupported("bogus")},

        // Uninstall and the recovery parent.
        {"uninstall twice", {"--network-recovery", "clear", "--uninstall", "--uninstall"},
         std::string("duplicate --uninstall flag")},
        {"uninstall clean-up with both parents and an ignored extra",
         {"--network-recovery", "clear", "--uninstall", "--network-recovery-parent=+10:+20", "--x",
          "--runtime-host-parent=30:40"},
         ProcessModeArgs{.action = Action::Clear, .uninstall = true, .recovery_parent = ParentIdentity{10, 20},
                         .runtime_host_parent = ParentIdentity{30, 40}, .has_extra_argument = true}},
        {"repair with uninstall", {"--network-recovery", "repair", "--uninstall"},
         std::string("--uninstall is only valid with network recovery clear")},
        {"recovery parent without uninstall", {"--network-recovery", "clear", "--network-recovery-parent=1:2"},
         std::string("elevated recovery parent identity requires --uninstall")},
        {"recovery parent without colon", {"--network-recovery-parent=12345"},
         std::string("invalid elevated recovery parent identity")},
        {"recovery parent without creation time", {"--network-recovery-parent=12:"},
         std::string("invalid elevated recovery parent creation time")},
        {"recovery parent pid 0", {"--network-recovery-parent=0:5"}, std::string("invalid elevated recovery parent identity")},
        {"recovery parent creation time 0", {"--network-recovery-parent=5:0"},
         std::string("invalid elevated recovery parent identity")},
        {"recovery parent pid judged first", {"--network-recovery-parent=x:"},
         std::string("invalid elevated recovery parent pid")},
        {"recovery parent bad pid before zero time", {"--network-recovery-parent=4294967296:0"},
         std::string("invalid elevated recovery parent pid")},
        {"recovery parent twice", {"--network-recovery-parent=1:2", "--network-recovery-parent=1:2"},
         std::string("duplicate elevated recovery parent identity")},
        {"installation root with a parent identity",
         {"--network-recovery", "clear", "--uninstall", "--installation-root", "C:\\P", "--network-recovery-parent=1:2"},
         std::string("installation root requires standalone uninstall clear")},
        {"installation root without uninstall", {"--network-recovery", "clear", "--installation-root", "C:\\P"},
         std::string("installation root requires standalone uninstall clear")},

        // Cache-clear child.
        {"cache-clear child with revision 0",
         {"--network-recovery", "clear", "--cache-clear-revision=0", kOperationArg, "--runtime-host-parent=1234:5678"},
         ProcessModeArgs{.action = Action::Clear, .runtime_host_parent = ParentIdentity{1234, 5678},
                         .cache_clear_revision = 0u, .cache_clear_operation = operation_id()}},
        {"largest revision with a plus sign",
         {"--network-recovery", "clear", "--cache-clear-revision=+18446744073709551615", kOperationArg,
          "--runtime-host-parent=1:2"},
         ProcessModeArgs{.action = Action::Clear, .runtime_host_parent = ParentIdentity{1, 2},
                         .cache_clear_revision = UINT64_MAX, .cache_clear_operation = operation_id()}},
        {"revision beyond 64 bits", {"--cache-clear-revision=18446744073709551616"},
         std::string("invalid cache clear revision")},
        {"empty revision", {"--cache-clear-revision="}, std::string("invalid cache clear revision")},
        {"revision twice", {"--cache-clear-revision=5", "--cache-clear-revision=5"},
         std::string("duplicate cache clear revision")},
        {"upper-case operation", {"--cache-clear-operation=3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
         std::string("invalid or duplicate cache clear operation")},
        {"operation in braces", {"--cache-clear-operation={3f2504e0-4f89-41d3-9a0c-0305e82c3301}"},
         std::string("invalid or duplicate cache clear operation")},
        {"operation that is no UUID", {"--cache-clear-operation=3f2504e0-4f89-41d3-9a0c"},
         std::string("invalid cache clear operation")},
        {"operation twice", {kOperationArg, kOperationArg}, std::string("invalid or duplicate cache clear operation")},
        {"runtime host parent text passes through", {"--runtime-host-parent=1:x"},
         std::string("invalid runtime host parent creation time")},
        {"runtime host parent twice", {"--runtime-host-parent=1:2", "--runtime-host-parent=1:2"},
         std::string("duplicate runtime host parent identity")},
        {"status with runtime host parent and extra", {"--network-recovery=status", "--runtime-host-parent=9:8", "x"},
         ProcessModeArgs{.action = Action::Status, .runtime_host_parent = ParentIdentity{9, 8},
                         .has_extra_argument = true}},
        {"revision alone", {"--network-recovery", "clear", "--cache-clear-revision=3"},
         std::string("cache clear requires operation, revision and parent identity")},
        {"revision with uninstall fails earlier", {"--network-recovery", "clear", "--uninstall", "--cache-clear-revision=3"},
         std::string("cache clear revision requires clear without uninstall")},
        {"revision with repair", {"--network-recovery", "repair", "--cache-clear-revision=3"},
         std::string("cache clear revision requires clear without uninstall")},
        {"operation and parent without revision", {"--network-recovery", "clear", kOperationArg, "--runtime-host-parent=1:2"},
         std::string("cache clear requires operation, revision and parent identity")},
        {"revision and operation without parent", {"--network-recovery", "clear", "--cache-clear-revision=3", kOperationArg},
         std::string("cache clear requires operation, revision and parent identity")},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{kExe};
        args.insert(args.end(), c.args.begin(), c.args.end());
        check(args, c.expected);
    }
}

TEST(ProcessModeArgs, ExecutablePathPosition) {
    // An empty command line is no process mode rather than a fault.
    check({}, NoMode{});
    // The executable path is visited like any argument but never counts as an
    // extra argument (the installer maintenance case above relies on that too).
    check({"--uninstall"}, std::string("network recovery action is missing"));
    check({"--network-recovery", "clear"}, ProcessModeArgs{.action = Action::Clear});
}

TEST(ParentIdentity, ParseTable) {
    struct Row {
        const char* text;
        std::optional<ParentIdentity> identity;  // nullopt: expect `error`
        const char* error;
    };
    const char* kIdentity = "invalid runtime host parent identity";
    const char* kPid = "invalid runtime host parent pid";
    const char* kTime = "invalid runtime host parent creation time";
    const Row rows[] = {
        {"1234:5678", ParentIdentity{1234, 5678}, nullptr},
        {"+1:+2", ParentIdentity{1, 2}, nullptr},
        {"4294967295:18446744073709551615", ParentIdentity{UINT32_MAX, UINT64_MAX}, nullptr},
        {"", std::nullopt, kIdentity},
        {"12", std::nullopt, kIdentity},
        {"0:5", std::nullopt, kIdentity},
        {"5:0", std::nullopt, kIdentity},
        {":5", std::nullopt, kPid},
        {"-1:5", std::nullopt, kPid},
        {" 1:5", std::nullopt, kPid},
        {"4294967296:5", std::nullopt, kPid},
        {"x:0", std::nullopt, kPid},
        {"5:", std::nullopt, kTime},
        {"1:2:3", std::nullopt, kTime},
        {"1:18446744073709551616", std::nullopt, kTime},
        {"0:x", std::nullopt, kTime},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto result = parse_parent_identity(row.text);
        if (row.identity) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(*result, *row.identity);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), row.error);
        }
    }
}

TEST(ParentIdentity, TextFormRoundTrips) {
    ParentIdentity identity{UINT32_MAX, 133500000000000000ull};
    EXPECT_EQ(identity.to_text(), "4294967295:133500000000000000");
    auto back = parse_parent_identity(identity.to_text());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, identity);
}

TEST(Uuid, ParseTable) {
    const std::string canonical = "123e4567-e89b-12d3-a456-426614174000";
    struct Row {
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {canonical, true},
        {"123E4567-E89B-12D3-A456-426614174000", true},
        {"123e4567e89b12d3a456426614174000", true},
        {"{" + canonical + "}", true},
        {"urn:uuid:" + canonical, true},
        {"URN:UUID:" + canonical, true},
        {"", false},
        {canonical.substr(1), false},
        {canonical + "0", false},
        {" " + canonical, false},
        {"123e4567e-89b-12d3-a456-426614174000", false},   // hyphen one place late
        {"123e4567-e89b-12d3-a456-42661417400g", false},   // not hex
        {"123e4567-e89b-12d3-a456+426614174000", false},
        {"{" + canonical, false},
        {"(" + canonical + ")", false},
        {"{123e4567e89b12d3a456426614174000}", false},
        {"urn:uuid:123e4567e89b12d3a456426614174000", false},
        {"123e4567-e89b-12d3-a456-4266141740-0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = uuid::parse_uuid(row.text);
        ASSERT_EQ(parsed.has_value(), row.accepted);
        if (parsed) {
            EXPECT_EQ(uuid::to_canonical_text(*parsed), canonical);
        }
    }
}

TEST(Uuid, BytesFollowTextOrder) {
    auto parsed = uuid::parse_uuid("00112233-4455-6677-8899-AaBbCcDdEeFf");
    ASSERT_TRUE(parsed.has_value());
    const uuid::Uuid expected{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                               0xee, 0xff}};
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(uuid::to_canonical_text(expected), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace pyrrox::network_recovery
