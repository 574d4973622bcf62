// The role dispatch, run against the real executable on a fresh machine. Roles
// that this build does not have say so on standard error, which tells the
// roles apart; a role that is refused prints nothing (a declined elevation
// says so). The runtime host prints
// nothing either: its failure is the one line of its run log.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/sim/command_line.h"
#include "platform/single_instance.h"
#include "services/gui/app_context/app_context.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

using Args = std::vector<std::string>;

// Without a display the GUI's shell cannot open: a fault of the start (101),
// whose report names the desktop shell.
constexpr const char* kGui = "desktop shell";
// Without its arguments the host fails at its first check.
constexpr const char* kRuntimeHost = "runtime host failed: runtime host expected caller SID argument is missing";
constexpr const char* kSilent = "";

struct Row {
    const char* name;
    Args args;
    bool elevated;
    int exit_code;
    const char* role;  // the role that reported, kSilent when none did
    bool relaunched;
    // Network recovery's one line or the diagnostic document begins so;
    // nothing else writes to standard output.
    const char* line = "";
    // A client runs (the test holds the instance's key): how many starts it is handed.
    bool client_running = false;
    std::size_t handed_over = 0;
};

// A deep link as the registered open command "<exe>" "%1" gives it: the
// link's text between quotes, split as Windows splits a command line.
Args opened_link(const std::string& link) { return platform::sim::split_windows_parameters("\"" + link + "\""); }

const std::string kLongLink = "pyrrox://x/?" + std::string(8 * 1024, 'a');
// The refusal names the switch; nothing else is written.
#define REFUSED(key) "pyrrox: a deep link cannot mix process modes: switch=" key "\n"

// The running client as the single-instance key's holder: the starts handed to it.
class RunningClient {
public:
    RunningClient() {
        auto claim = platform::claim_single_instance(app_context::kApplicationIdentifier, {"/", {"pyrrox"}},
                                                     [this](platform::SecondStart start) {
                                                         std::lock_guard lock(mutex_);
                                                         starts_.push_back(std::move(start));
                                                     });
        if (claim && claim->first) instance_ = std::move(claim->first);
    }
    bool holds() const { return instance_ != nullptr; }
    std::vector<platform::SecondStart> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::vector<platform::SecondStart> starts_;
    std::unique_ptr<platform::SingleInstance> instance_;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// What the runtime host's run logs hold, all of them.
std::string runtime_host_log(const TempMachine& machine) {
    std::string text;
    std::filesystem::path logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (!entry.path().filename().string().starts_with("runtime-host-")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

// The roles run without a display: a GUI start (a relaunched one too) ends
// at once instead of opening a window that the test would wait on.
Environment without_display(Environment env) {
    env.emplace_back("DISPLAY", "");
    return env;
}

class ProcessEntry : public ::testing::TestWithParam<Row> {};

TEST_P(ProcessEntry, ChoosesTheRole) {
    const Row& row = GetParam();
    TempMachine machine;
    std::optional<RunningClient> client;
    if (row.client_running) {
        client.emplace();
        ASSERT_TRUE(client->holds());
    }
    auto result = run_process(pyrrox_executable(), row.args,
                              without_display(row.elevated ? machine.elevated_environment() : machine.environment()));
    if (client) {
        // A start is confirmed to the second process once taken: it is here by its end.
        ASSERT_EQ(client->starts().size(), row.handed_over);
        for (const auto& start : client->starts()) {
            EXPECT_EQ(Args(start.arguments.begin() + 1, start.arguments.end()), row.args);
        }
    }
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    std::string host_log = runtime_host_log(machine);
    if (row.role == kRuntimeHost) {
        EXPECT_EQ(result.err, "");
        EXPECT_NE(host_log.find(row.role), std::string::npos) << host_log;
    } else if (*row.role == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(row.role), std::string::npos) << result.err;
    }
    if (row.role != kRuntimeHost) {
        EXPECT_EQ(host_log, "");
    }
    if (*row.line == '\0') {
        EXPECT_EQ(result.out, "");  // the entry never writes to a console
    } else {
        EXPECT_TRUE(result.out.starts_with(row.line)) << result.out;
    }
    EXPECT_EQ(machine.store("shell")["launches"].size(), row.relaunched ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ProcessEntry,
    ::testing::Values(
        Row{"InstallerWithRuntimeHost", {"--installer-maintenance", "--runtime-host"}, true, 1, kSilent, false},
        Row{"InstallerValueWithRuntimeHost", {"--installer-maintenance=4242", "--runtime-host"}, true, 1, kSilent, false},
        Row{"InstallerWithNoStartupElevation", {"--installer-maintenance", "--no-startup-elevation"}, false, 1, kSilent, false},
        Row{"InstallerWithDiagnosticValue", {"--installer-maintenance=1", "--diagnostic-cli=x", "--network-recovery", "clear", "--uninstall"}, true, 1, kSilent, false},
        Row{"InstallerAlone", {"--installer-maintenance"}, true, 1, kSilent, false},
        Row{"InstallerWithoutAction", {"--installer-maintenance=4242", "--uninstall"}, true, 1, kSilent, false},
        Row{"InstallerWithExtraArgument", {"--installer-maintenance=4242", "--network-recovery", "clear", "--uninstall", "extra"}, true, 1, kSilent, false},
        // A well-formed installer command line reaches installer maintenance,
        // which refuses 4242 as not the process that started it (43), silently.
        Row{"InstallerRunsRecovery", {"--installer-maintenance=4242", "--network-recovery", "clear", "--uninstall"}, true, 43, kSilent, false},
        Row{"RuntimeHostLosesToRecovery", {"--runtime-host", "--network-recovery", "status"}, false, 0, kSilent, false,
            R"({"action":"status","success":true,)"},
        Row{"RecoveryWithValue", {"--network-recovery=status"}, false, 0, kSilent, false,
            R"({"action":"status","success":true,)"},
        Row{"RecoveryMalformed", {"--network-recovery"}, false, 1, kSilent, false},
        Row{"RuntimeHost", {"--runtime-host"}, false, 1, kRuntimeHost, false},
        // The diagnostic command line answers on standard output, unelevated.
        Row{"DiagnosticCli", {"--diagnostic-cli"}, false, 0, kSilent, false,
            "{\n  \"command\": \"diagnostic-cli\",\n  \"status\": \"limited\","},
        Row{"DiagnosticCliWithValue", {"--diagnostic-cli=report"}, false, 0, kSilent, false,
            "{\n  \"command\": \"report\",\n  \"status\": \"limited\","},
        // Not started by the service manager: the dispatcher cannot connect.
        Row{"RuntimeServiceFromConsole", {"--runtime-service"}, false, 1, kSilent, false},
        // The relaunched copy runs elevated and opens the GUI; it shares our
        // standard error, so its report shows that it got there.
        Row{"NormalStartRelaunches", {}, false, 0, kGui, true},
        Row{"MiscasedSwitchRelaunches", {"--RUNTIME-HOST"}, false, 0, kGui, true},
        Row{"MiscasedSwitchElevatedOpensGui", {"--RUNTIME-HOST"}, true, 101, kGui, false},
        Row{"ElevatedStartOpensGui", {"deep://x"}, true, 101, kGui, false},
        Row{"NoStartupElevationOpensGuiUnelevated", {"--no-startup-elevation"}, false, 101, kGui, false},
        // No service registered a hook for the name, so the start ends there.
        Row{"UnknownTestSettingRefused", {"--test-automation", "--test-setting", "nope=1"}, true, 1,
            "pyrrox: test setting refused: nope\n", false},
        // The service endpoint's settings are registered; a value its hook
        // refuses ends the start, one it takes lets the GUI start go on.
        Row{"EndpointTestSettingRefused",
            {"--test-automation", "--test-setting", "service.endpoint=https://example.com/"}, true, 1,
            "pyrrox: test setting refused: service.endpoint: the service endpoint for tests must be https on "
            "127.0.0.1: https://example.com/\n",
            false},
        Row{"EndpointTestSettingTaken",
            {"--test-automation", "--test-setting", "service.endpoint=https://127.0.0.1:8443/"}, true, 101, kGui, false},
        Row{"InvalidTextRefused", {"bad\xff"}, false, 1, kSilent, false},
        // A deep link is a GUI start whatever its text brought along: a role
        // or test switch beside it, before or after it, is refused by name.
        Row{"LinkWithRecoverySplitAsWindowsSplitsIt", opened_link("pyrrox://x\" --network-recovery clear \""), true, 1,
            REFUSED("--network-recovery"), false},
        Row{"LinkWithRecoveryUnelevated", opened_link("pyrrox://x\" --network-recovery clear \""), false, 1,
            REFUSED("--network-recovery"), false},
        Row{"RecoveryBeforeLink", {"--network-recovery", "clear", "zarodeduv://x"}, true, 1,
            REFUSED("--network-recovery"), false},
        Row{"LinkBeforeRecoveryValue", {"PYRROX://x", "--network-recovery=status"}, false, 1,
            REFUSED("--network-recovery"), false},
        Row{"LinkWithRuntimeHost", {"pyrrox://x", "--runtime-host"}, false, 1, REFUSED("--runtime-host"), false},
        Row{"LinkWithNoStartupElevation", {"pyrrox://x", "--no-startup-elevation"}, false, 1,
            REFUSED("--no-startup-elevation"), false},
        Row{"LinkWithInstallerMaintenance",
            {"pyrrox://x", "--installer-maintenance=4242", "--network-recovery", "clear", "--uninstall"}, true, 1,
            REFUSED("--installer-maintenance"), false},
        Row{"LinkWithTestAutomation", {"--test-automation", "pyrrox://x"}, true, 1, REFUSED("--test-automation"), false},
        Row{"LongLinkWithDiagnosticCli", {kLongLink, "--diagnostic-cli=report"}, false, 1, REFUSED("--diagnostic-cli"),
            false},
        // Any switch, also one that only completes a role or is unknown.
        Row{"LinkWithCacheClearOperation", {"pyrrox://x", "--cache-clear-operation=7"}, true, 1,
            REFUSED("--cache-clear-operation"), false},
        Row{"LinkWithHostParent", {"--runtime-host-parent=4242", "pyrrox://x"}, true, 1,
            REFUSED("--runtime-host-parent"), false},
        Row{"LinkWithUnknownSwitch", {"pyrrox://x", "--later-role"}, false, 1, REFUSED("--later-role"), false},
        // A link is one by its scheme, whether or not the rest parses.
        Row{"UnparsedLinkWithRecoverySplitAsWindowsSplitsIt", opened_link("pyrrox://[\" --network-recovery=status \""),
            true, 1, REFUSED("--network-recovery"), false},
        Row{"LinkWithBadPortWithRuntimeHost", {"pyrrox://a:x", "--runtime-host"}, false, 1, REFUSED("--runtime-host"),
            false},
        Row{"BlankLedMiscasedLinkWithRecovery", {" \t\x01PYRROX://a^b", "--network-recovery=status"}, true, 1,
            REFUSED("--network-recovery"), false},
        Row{"SchemeOnlyLinkWithRuntimeHost", {"pyrrox:", "--runtime-host"}, false, 1, REFUSED("--runtime-host"), false},
        // Links alone, or with what is no switch: the GUI, elevated first.
        Row{"LinkWithQuoteEscapesOpensGui", {"pyrrox://x%22%20--network-recovery%20clear%20%22"}, true, 101, kGui, false},
        Row{"LinkWithQuoteEscapesRelaunches", {"pyrrox://x%22%20--network-recovery%20clear%20%22"}, false, 0, kGui, true},
        Row{"LongLinkOpensGui", {kLongLink}, true, 101, kGui, false},
        Row{"TwoLinksOpenGui", {"pyrrox://a", "pyrrox://b"}, true, 101, kGui, false},
        Row{"LinkWithPlainArgumentsOpensGui", opened_link("pyrrox://x\" clear \""), true, 101, kGui, false},
        // A client runs: the link is handed over to it; a link with a switch
        // is refused before anything reaches it.
        Row{"LinkHandedToTheRunningClient", {"pyrrox://plans/"}, true, 0, kSilent, false, "", true, 1},
        Row{"LinkWithRecoveryWhileTheClientRuns", opened_link("pyrrox://x\" --network-recovery clear \""), true, 1,
            REFUSED("--network-recovery"), false, "", true, 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ProcessEntryRelaunch, ForwardsTheUserArgumentsQuoted) {
    TempMachine machine;
    auto result = run_process(pyrrox_executable(),
                              {"--RUNTIME-HOST", "deep://open?x=1", "--test-automation", "two words", "--test-setting",
                               "service.endpoint=https://127.0.0.1:1/", ""},
                              without_display(machine.environment()));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto launch = machine.store("shell")["launches"].at(0);
    EXPECT_EQ(launch["verb"], "runas");
    EXPECT_EQ(launch["file"], std::filesystem::canonical(pyrrox_executable()).string());
    EXPECT_EQ(launch["parameters"], "deep://open?x=1 \"two words\" \"\"");
    EXPECT_EQ(launch["outcome"], "started");
}

TEST(ProcessEntryRelaunch, DeclinedPromptEndsWithOneAndSaysSo) {
    TempMachine machine;
    machine.set("elevationPrompt", "decline");
    auto result = run_process(pyrrox_executable(), {}, without_display(machine.environment()));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("pyrrox: the elevation was declined: Pyrrox needs administrator rights and did not start"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(machine.store("shell")["launches"].at(0)["outcome"], "declined");
}

// The non-elevated start hands over and ends without waiting for its copy;
// the copy, sharing its standard error, then opens the GUI role (which without
// a display ends at once and says why).
TEST(ProcessEntryRelaunch, TheStartEndsOnceItsElevatedCopyStartedAndTheCopyOpensTheGui) {
    TempMachine machine;
    TempDir dir;
    const std::string err = (dir.path() / "err.txt").string();
    BackgroundProcess start(pyrrox_executable(), {}, without_display(machine.environment()), dir.path().string(), "",
                            err);
    ASSERT_EQ(start.wait(), 0) << read_file(err);
    EXPECT_EQ(machine.store("shell")["launches"].at(0)["outcome"], "started");
    EXPECT_TRUE(wait_until([&] { return read_file(err).find("the desktop shell cannot open the display") != std::string::npos; }))
        << read_file(err);
}

}  // namespace
}  // namespace pyrrox::testing
