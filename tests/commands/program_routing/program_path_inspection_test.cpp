// `inspect_program_path` on a temporary machine's drive C: a program and its
// folder, a folder, missing paths, refused names and paths, and a walk that
// hits its program limit, meets a link, or runs out of time.
#include "commands/program_routing/program_path_inspection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatcher/dispatcher.h"
#include "platform/file_dialog.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::program_routing {
namespace {

using nlohmann::json;

// Each test builds its own fixture object and so its own machine. The base is written
// `::testing::Test` because plain `testing` in here finds `pyrrox::testing`, the namespace of the
// fakes, and hides the global one.
class PathInspection : public ::testing::Test {
protected:
    // The host folder that stands behind the inspected paths on C:, so `C:\Tools` is `drive_c() /
    // "Tools"` on disk.
    std::filesystem::path drive_c() { return machine.root() / "drive_c"; }
    // The path must be relative, since joining an absolute one would drop `drive_c()`. Parent
    // folders are made first because an output stream creates a file but never its folder.
    void file(const std::filesystem::path& relative) {
        std::filesystem::create_directories((drive_c() / relative).parent_path());
        std::ofstream(drive_c() / relative) << "MZ";
    }
    // Folds success and failure into one text, so a single table can hold both. A failure reads
    // "failed: " and the error code.
    std::string inspect(const std::string& path) {
        auto inspection = inspect_program_path_at(path);
        return inspection ? serialize_program_path_inspection(*inspection) : "failed: " + inspection.error();
    }
    // For inspections expected to succeed: a "failed: ..." text is not JSON, so the parse throws
    // and the test fails there.
    json inspect_json(const std::string& path) { return json::parse(inspect(path)); }

    pyrrox::testing::TempMachine machine;
};

TEST_F(PathInspection, ProgramsFoldersMissingAndRefusedPaths) {
    // The mixed letter cases pin the order of the list: alpha, app, Sub\deep, Zeta holds only when
    // case is ignored, since a byte order would put Sub and Zeta first. readme.txt must stay out,
    // while deep.EXE shows that the extension counts in any case.
    file("Tools/app.exe");
    file("Tools/Zeta.exe");
    file("Tools/alpha.exe");
    file("Tools/readme.txt");
    file("Tools/Sub/deep.EXE");
    file("app.exe");
    file("notes.txt");
    // Neighbouring literals join into one JSON text. A path that is not on disk is judged by its
    // ending: `New.EXE` is a program whose folder is its parent, `Gone` is itself a folder, and
    // both answer "missing" rather than fail, as does an unknown drive Q:. notes.txt exists but is
    // neither folder nor program, so it is refused. `c:\tools` comes back spelled as on disk.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:/Tools/app.exe",
         R"({"directory":"C:\\Tools","executablePath":"C:\\Tools\\app.exe","executables":["C:\\Tools\\alpha.exe",)"
         R"("C:\\Tools\\app.exe","C:\\Tools\\Sub\\deep.EXE","C:\\Tools\\Zeta.exe"],"availability":"present","truncated":false})"},
        {"c:\\tools",
         R"({"directory":"C:\\Tools","executablePath":null,"executables":["C:\\Tools\\alpha.exe","C:\\Tools\\app.exe",)"
         R"("C:\\Tools\\Sub\\deep.EXE","C:\\Tools\\Zeta.exe"],"availability":"present","truncated":false})"},
        {"C:\\Tools\\Gone\\New.EXE",
         R"({"directory":"C:\\Tools\\Gone","executablePath":"C:\\Tools\\Gone\\New.EXE","executables":[],)"
         R"("availability":"missing","truncated":false})"},
        {"C:\\Tools\\Gone",
         R"({"directory":"C:\\Tools\\Gone","executablePath":null,"executables":[],"availability":"missing","truncated":false})"},
        {"Q:\\Elsewhere\\x.exe",
         R"({"directory":"Q:\\Elsewhere","executablePath":"Q:\\Elsewhere\\x.exe","executables":[],"availability":"missing","truncated":false})"},
        {"C:\\notes.txt", "failed: program_rules_invalid_filename"},
        {"app.exe", "failed: program_rules_invalid_path"},
        {"C:\\a?b", "failed: program_rules_invalid_path"},
    };
    // Whole texts are compared, so the order of the keys and the null for a folder's
    // `executablePath` are part of what is checked.
    for (const auto& [path, expected] : cases) EXPECT_EQ(inspect(path), expected) << path;
    // A program in the drive's root keeps the root's backslash.
    const json root = inspect_json("C:\\app.exe");
    EXPECT_EQ(root["directory"], "C:\\");
    EXPECT_EQ(root["executablePath"], "C:\\app.exe");
    EXPECT_EQ(root["availability"], "present");
}

TEST_F(PathInspection, AccessDeniedIsLimited) {
    file("Locked/app.exe");
    // Status 5 is the Windows code for access denied. The key is the host path of the file, not
    // its `C:\` spelling.
    platform::sim::FaultSpec denied;
    denied.call = "CreateFileW";
    denied.status = 5;
    denied.key = (drive_c() / "Locked" / "app.exe").string();
    ASSERT_TRUE(platform::sim::add_fault(denied));
    // The path and its folder are still named, but the list stays empty although app.exe is there.
    // "limited" keeps this apart from "missing", and `truncated` stays false because no walk was
    // cut short.
    EXPECT_EQ(inspect("C:\\Locked\\app.exe"),
              R"({"directory":"C:\\Locked","executablePath":"C:\\Locked\\app.exe","executables":[],)"
              R"("availability":"limited","truncated":false})");
}

TEST_F(PathInspection, TheWalkStopsAtItsLimitsAndNeverFollowsALink) {
    // Files are made from p249 down to p000, so a sorted answer cannot come from the order of
    // creation. The three-digit padding makes text order equal number order.
    for (int i = 0; i < 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Many/p%03d.exe", 249 - i);
        file(name);
    }
    const json many = inspect_json("C:\\Many");
    // 250 programs against a limit of 200: the list holds exactly 200 and the flag reports the
    // rest. This is an assertion because the order check below means little on a list of the wrong
    // size.
    ASSERT_EQ(many["executables"].size(), 200u);
    EXPECT_EQ(many["truncated"], true);
    EXPECT_TRUE(std::is_sorted(many["executables"].begin(), many["executables"].end()));

    file("Tree/a.exe");
    file("Tree/Inner/b.exe");
    // Loop points at Inner, so following it would list b.exe a second time under `Tree\Loop`. Two
    // programs are far below the limit, so `truncated` is true here on account of the skipped
    // link.
    std::filesystem::create_directory_symlink(drive_c() / "Tree" / "Inner", drive_c() / "Tree" / "Loop");
    const json tree = inspect_json("C:\\Tree");
    EXPECT_EQ(tree["executables"], json::array({"C:\\Tree\\a.exe", "C:\\Tree\\Inner\\b.exe"}));
    EXPECT_EQ(tree["truncated"], true);

    // Folders 17 levels deep: the deepest is never read.
    std::filesystem::path deep = "Deep";
    // Writes one program per level, level0.exe in Deep itself to level17.exe seventeen folders
    // down, 18 in all. The expected 17 are levels 0 to 16.
    for (int level = 0; level <= 17; ++level) {
        file(deep / ("level" + std::to_string(level) + ".exe"));
        deep /= "d";
    }
    const json deep_walk = inspect_json("C:\\Deep");
    EXPECT_EQ(deep_walk["executables"].size(), 17u);
    EXPECT_EQ(deep_walk["truncated"], true);

    // Time: a walk whose clock passes 2 s stops.
    testing::FakeTime time;
    platform::sim::FaultSpec slow;
    slow.call = "FindFirstFileW";
    slow.kind = platform::sim::FaultKind::ChangeAfter;
    // Every matching FindFirstFileW moves the fake clock on by 1.5 s: after one call the walk is
    // still under 2 s, after a second it stands at 3 s. No real time passes.
    ASSERT_TRUE(platform::sim::add_change_hook(slow, [&] { time.advance(std::chrono::milliseconds(1500)); }));
    auto timed = inspect_program_path_at("C:\\Tree", time);
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->truncated);
    // Running out of time is not an error: the programs found so far are returned, and Inner's
    // b.exe is absent.
    EXPECT_EQ(timed->executables, std::vector<std::string>({"C:\\Tree\\a.exe"}));
}

TEST_F(PathInspection, CommandPassesTheGateAndTheDispatcherChecksTypes) {
    // The command runs through the real dispatcher here. The handler is installed before the shell
    // runs, and the window must exist before the first call, because `call` invokes by its label,
    // "main".
    testing::FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle app{shell, states, tasks, blocking};
    shell.set_invoke_handler(app::dispatcher::invoke_handler(app));
    (void)shell.run(nullptr);
    platform::WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(shell.create_window(spec));
    // Sends a command as the page would, waits for the answer and puts the outcome in front of the
    // body, so "ok: " and "failed: " can be told apart by text.
    auto call = [&](json payload, const std::string& command = "inspect_program_path") {
        auto answer = shell.invoke("main", command, std::move(payload), "pyrrox-app://localhost/index.html");
        if (!answer->wait()) return std::string("no answer");
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    };
    // Both programs exist on disk, so a refusal below comes from the choice check and not from a
    // missing file.
    file("Chosen/app.exe");
    file("Users/Other/Desktop/tool.exe");
    // Only what the user chose in the dialog: before that, nothing is listed.
    EXPECT_EQ(call(json{{"path", "C:\\Chosen\\app.exe"}}),
              "failed: program path not chosen: path=C:\\Chosen\\app.exe");
    platform::com::set_dialog_host(&shell);
    // Stages the dialog's answer in advance, so `choose_program_path` returns this path with
    // nobody at the screen. That command is what makes the path a chosen one.
    ASSERT_TRUE(platform::sim::apply_machine_change({"dialog", "answer", "file-open", "C:\\Chosen\\app.exe"}));
    ASSERT_EQ(call(json{{"directory", false}, {"title", "Pick"}}, "choose_program_path"),
              "ok: \"C:\\\\Chosen\\\\app.exe\"");
    platform::com::set_dialog_host(nullptr);
    // The chosen program (in any letter case or spelling) and its own folder.
    EXPECT_EQ(call(json{{"path", "c:/chosen/APP.exe"}}).rfind("ok: {\"directory\":\"C:\\\\Chosen\"", 0), 0u);
    EXPECT_EQ(call(json{{"path", "C:\\Chosen"}}).rfind("ok: {\"directory\":\"C:\\\\Chosen\"", 0), 0u);
    // A choice does not spread: the folder above, an unrelated folder and a folder below the
    // chosen one are all refused. `C:\Chosen\Sub` was never created, yet it gets the refusal and
    // not "missing".
    for (const char* other : {"C:\\", "C:\\Users\\Other\\Desktop", "C:\\Chosen\\Sub"}) {
        EXPECT_EQ(call(json{{"path", other}}).rfind("failed: program path not chosen: path=", 0), 0u) << other;
    }
    EXPECT_EQ(call(json{{"path", json::array()}}).rfind("failed: invalid args `path`", 0), 0u);
    // Engaged last, since the calls above need the gate open. The path is the one that was chosen,
    // so only the gate can explain the failure.
    local_startup::engage_local_startup_gate();
    EXPECT_EQ(call(json{{"path", "C:\\Chosen\\app.exe"}}), "failed: local_startup_not_ready");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
