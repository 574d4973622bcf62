// The program-routing page's confirmation box and file dialog through the
// dispatcher on the recording shell, each on a temporary machine whose
// scripted answers stand for the user: the answers and failures, what the
// machine's journal shows of each window (style, options, filter, title,
// initial folder, owner), and the text and start-up checks before any window.
#include "commands/program_routing/program_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatcher/dispatcher.h"
#include "platform/file_dialog.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::program_routing {
namespace {

using nlohmann::json;
using testing::FakeDesktopShell;

// Commands are invoked as the page would invoke them, and each result is flattened to one string,
// "ok: " or "failed: " plus the body, so one comparison covers both outcome and value. A test sees
// a dialog from three sides: the answers it queues with script(), the machine's journal read by
// message_boxes() and file_dialogs(), and the shell's own record of what it was asked to show.
// Queued answers are used up in order, and an empty queue acts as No or as a cancel, so the
// script() calls must match the commands that follow them.
constexpr const char* kPage = "pyrrox-app://localhost/index.html";

// The count is in units, not bytes: 200 times a three-byte character gives 600 bytes. A count of
// zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Both limits are inclusive, so the cases sit on either side of them: 200 and 201 for titles, 2000
// and 2001 for messages. The four-byte character tells the units apart: 200 of them are 800 bytes
// and 400 UTF-16 units yet pass, so a limit counted in either of those would fail here.
TEST(DialogText, LimitsCountUnicodeScalarValues) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool valid;
    };
    // The text with a NUL is built with its length, 3, because a string made from the literal
    // alone would stop at the NUL and leave the valid text "a".
    const std::vector<Case> cases = {
        {repeat("a", 200), kDialogTitleLimit, true},
        {repeat("a", 201), kDialogTitleLimit, false},
        {repeat("\xE4\xB8\xAD", 200), kDialogTitleLimit, true},      // 600 bytes of CJK
        {repeat("\xF0\x9F\x98\x80", 200), kDialogTitleLimit, true},  // 400 UTF-16 units
        {repeat("\xF0\x9F\x98\x80", 201), kDialogTitleLimit, false},
        {repeat("m", 2000), kDialogMessageLimit, true},
        {repeat("m", 2001), kDialogMessageLimit, false},
        {"", kDialogTitleLimit, false},
        {std::string("a\0b", 3), kDialogTitleLimit, false},
        {"   ", kDialogTitleLimit, true},
    };
    for (const auto& c : cases) {
        auto checked = validate_dialog_text(c.text, c.limit);
        EXPECT_EQ(bool(checked), c.valid) << c.text.size() << " bytes, limit " << c.limit;
        // An error can be read only from a failed result. Too long, empty and holding a NUL all
        // share one code, so the page cannot tell them apart.
        if (!checked) {
            EXPECT_EQ(checked.error(), "program_rules_invalid_dialog_text");
        }
    }
}

// Each test gets its own machine, shell and pools. No window exists until open_main_window() is
// called, which leaves room for the case without an owner.
class ProgramDialogs : public ::testing::Test {
protected:
    ProgramDialogs() {
        // The handler connects an invoked name to its command, so it has to be in place before the
        // first call().
        shell.set_invoke_handler(app::dispatcher::invoke_handler(app));
        (void)shell.run(nullptr);
        // The host is set by a free function and not through the app handle, so it does not end
        // with the fixture by itself and the destructor has to clear it.
        platform::com::set_dialog_host(&shell);
    }
    // A destructor's body runs before the members are destroyed, so the host is cleared while the
    // shell still exists and no later test finds a pointer to a dead one.
    ~ProgramDialogs() override { platform::com::set_dialog_host(nullptr); }

    // The label has to be "main": call() invokes from that label, and the owner checks ask the
    // shell for that label's native handle.
    void open_main_window() {
        platform::WindowSpec spec;
        spec.label = "main";
        ASSERT_TRUE(shell.create_window(spec));
    }
    // Sends the command under the label main, whether or not that window was opened, and blocks
    // until it is answered. A wait that ends without an answer gives a text with neither prefix,
    // so the expectation fails before a missing body is read. On success the body is JSON text,
    // such as true, null or a quoted path; on failure it is the bare error text.
    std::string call(const std::string& command, json payload) {
        auto answer = shell.invoke("main", command, std::move(payload), kPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }
    std::string confirm(const std::string& title = "Turn on", const std::string& message = "Sure?") {
        return call("confirm_program_routing", json{{"title", title}, {"message", message}});
    }
    // A null initial leaves the key out of the payload instead of sending a JSON null. Any other
    // value goes through as it is, whatever its type.
    std::string choose(bool directory, json initial = nullptr, const std::string& title = "Pick") {
        json payload{{"directory", directory}, {"title", title}};
        if (!initial.is_null()) payload["initialDirectory"] = initial;
        return call("choose_program_path", payload);
    }
    // Queues one answer: {"message-box", "yes"} becomes the change "dialog answer message-box
    // yes". A refused change fails the test but returns only from this helper, so the caller's
    // next lines still run.
    void script(std::vector<std::string> words) {
        words.insert(words.begin(), {"dialog", "answer"});
        ASSERT_TRUE(platform::sim::apply_machine_change(words));
    }
    // Makes the named platform call fail with the given status; a key narrows the fault to one
    // target. A test that goes on to another kind of failure clears the table first, so that the
    // two do not mix.
    void fault(const std::string& call, std::uint32_t status, std::optional<std::string> key = std::nullopt) {
        platform::sim::FaultSpec spec;
        spec.call = call;
        spec.status = status;
        spec.key = std::move(key);
        ASSERT_TRUE(platform::sim::add_fault(spec));
    }
    // The store is read afresh on each call, and a missing list counts as empty, so a test can
    // check that nothing opened even when no box was ever recorded.
    json message_boxes() { return machine.store("dialogs").value("messageBoxes", json::array()); }
    json file_dialogs() { return machine.store("dialogs").value("fileDialogs", json::array()); }
    std::filesystem::path drive_c() { return machine.root() / "drive_c"; }

    // The order of these members matters: app is built from the shell, the states and both pools,
    // so it comes after them and is destroyed before them. The machine comes first and so outlives
    // all the others.
    pyrrox::testing::TempMachine machine;
    FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle app{shell, states, tasks, blocking};
};

// Three answers are queued for four calls: the first three take them in order, and the fourth
// finds the queue empty.
TEST_F(ProgramDialogs, ConfirmationAnswersYesNoOrFailsAsTheMachineAnswers) {
    open_main_window();
    script({"message-box", "yes"});
    script({"message-box", "no"});
    script({"message-box", "fail"});
    EXPECT_EQ(confirm(), "ok: true");
    EXPECT_EQ(confirm(), "ok: false");
    EXPECT_EQ(confirm(), "failed: program_rules_dialog_failed");
    // Nothing queued: nobody said yes.
    EXPECT_EQ(confirm("Remove", "Remove the rule?"), "ok: false");

    const json boxes = message_boxes();
    ASSERT_EQ(boxes.size(), 4u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box["style"], 0x134);
        EXPECT_EQ(box["ownerPresent"], true);
    }
    // The box scripted to fail is journalled like the others, with 0 as its answer, so the journal
    // holds four entries and not three.
    EXPECT_EQ(boxes[2]["answer"], 0);
    EXPECT_EQ(boxes[3]["caption"], "Remove");
    EXPECT_EQ(boxes[3]["text"], "Remove the rule?");
    // The shell was asked for a box owned by the main window.
    const auto asked = shell.asked_message_boxes();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].owner, shell.native_handle("main").value());
    // The shell keeps this list apart from asked_message_boxes(). It stays empty, so the command's
    // boxes do not go by that route as well.
    EXPECT_TRUE(shell.message_boxes().empty());

    // The fault table's MessageBoxW is a box that could not open.
    fault("MessageBoxW", 1400);
    EXPECT_EQ(confirm(), "failed: program_rules_dialog_failed");
}

// Two layers refuse here. Text of the right type but with bad content reaches the command and gets
// its own code, while a wrong JSON type or a missing argument gets the dispatcher's message, which
// names the argument.
TEST_F(ProgramDialogs, TextsAreCheckedBeforeAnyWindowAndTypesByTheDispatcher) {
    open_main_window();
    EXPECT_EQ(confirm("", "m"), "failed: program_rules_invalid_dialog_text");
    EXPECT_EQ(confirm("t", repeat("m", 2001)), "failed: program_rules_invalid_dialog_text");
    EXPECT_EQ(confirm(repeat("t", 201), "m"), "failed: program_rules_invalid_dialog_text");
    EXPECT_EQ(confirm("t", std::string("a\0b", 3)), "failed: program_rules_invalid_dialog_text");
    EXPECT_EQ(choose(false, nullptr, ""), "failed: program_rules_invalid_dialog_text");
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_TRUE(file_dialogs().empty());

    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a match and npos otherwise. The checks fix the argument's name and leave the rest of the
    // message open.
    EXPECT_EQ(call("confirm_program_routing", json{{"title", 1}, {"message", "m"}}).rfind("failed: invalid args `title`", 0),
              0u);
    EXPECT_EQ(call("choose_program_path", json{{"directory", "yes"}, {"title", "t"}}).rfind("failed: invalid args `directory`", 0),
              0u);
    EXPECT_EQ(call("choose_program_path", json{{"directory", true}, {"title", "t"}, {"initialDirectory", 5}})
                  .rfind("failed: invalid args `initialDirectory`", 0),
              0u);
    EXPECT_EQ(call("confirm_program_routing", json{{"title", "t"}}).rfind("failed: invalid args `message`", 0), 0u);
}

TEST_F(ProgramDialogs, BeforeStartUpIsReadyNeitherWindowOpens) {
    open_main_window();
    script({"message-box", "yes"});
    script({"file-open", "C:\\Tools\\app.exe"});
    // The window is open, the texts are valid and answers are queued, so the gate alone accounts
    // for the two refusals below.
    local_startup::engage_local_startup_gate();
    EXPECT_EQ(confirm(), "failed: local_startup_not_ready");
    EXPECT_EQ(choose(false), "failed: local_startup_not_ready");
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_TRUE(file_dialogs().empty());
    EXPECT_TRUE(shell.asked_message_boxes().empty());
}

TEST_F(ProgramDialogs, WithoutAMainWindowBothOpenWithoutOwner) {
    script({"message-box", "yes"});
    EXPECT_EQ(confirm(), "ok: true");
    // Only the message box has a queued answer, so the folder dialog ends as a cancel. It was
    // still shown, and so it is journalled.
    EXPECT_EQ(choose(true), "ok: null");
    EXPECT_EQ(message_boxes()[0]["ownerPresent"], false);
    EXPECT_EQ(file_dialogs()[0]["ownerPresent"], false);
    ASSERT_EQ(shell.file_dialogs().size(), 1u);
    EXPECT_EQ(shell.file_dialogs()[0].owner, std::nullopt);
}

TEST_F(ProgramDialogs, FileAndFolderModesSetTheirOptionsAndTheProgramFilter) {
    open_main_window();
    std::filesystem::create_directories(drive_c() / "Tools");
    script({"file-open", "C:\\Tools\\app.exe"});
    script({"file-open", "C:\\Tools"});
    script({"file-open", "C:\\notes.txt"});
    // The body is JSON, which doubles each backslash of the path, and the C++ literal doubles them
    // once more.
    EXPECT_EQ(choose(false, nullptr, "Choose a program"), "ok: \"C:\\\\Tools\\\\app.exe\"");
    EXPECT_EQ(choose(true, nullptr, "Choose a folder"), "ok: \"C:\\\\Tools\"");
    // The path comes back as the shell gave it: no extension is required of it.
    EXPECT_EQ(choose(false), "ok: \"C:\\\\notes.txt\"");

    const json dialogs = file_dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    // The command has to add its own flags to the dialog's default options: replacing the defaults
    // would lose bits that this sum expects.
    EXPECT_EQ(dialogs[0]["options"], platform::com::kFosDefaultOpen | kFileDialogOptions);
    EXPECT_EQ(dialogs[0]["fileTypes"], json::parse(R"([{"name":".exe","spec":"*.exe"}])"));
    EXPECT_EQ(dialogs[0]["title"], "Choose a program");
    EXPECT_EQ(dialogs[1]["options"], platform::com::kFosDefaultOpen | kFolderDialogOptions);
    EXPECT_EQ(dialogs[1]["fileTypes"], json::array());
    for (const auto& dialog : dialogs) {
        EXPECT_EQ(dialog["ownerPresent"], true);
        EXPECT_EQ(dialog["shown"], true);
        EXPECT_EQ(dialog["answer"], "chosen");
        // Released before COM was left on its thread.
        EXPECT_EQ(dialog["releasedInApartment"], true);
        EXPECT_TRUE(dialog["folder"].is_null());
    }
    const auto shown = shell.file_dialogs();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].owner, shell.native_handle("main").value());
    EXPECT_FALSE(shown[0].pick_folders);
    EXPECT_EQ(shown[0].filters, (std::vector<std::pair<std::string, std::string>>{{".exe", "*.exe"}}));
    EXPECT_TRUE(shown[1].pick_folders);
    EXPECT_TRUE(shown[1].filters.empty());
    // Strings from the COM task allocator belong to the caller, so a count of zero after three
    // chosen paths shows that each one was freed.
    EXPECT_EQ(platform::sim::co_task_outstanding_allocations(), 0);
}

// The code tells how far the dialog got: failing to create it or set it up is "unavailable",
// failing to show it or to fetch the result is "failed", and a name that cannot become text is an
// invalid path. A cancel is a success with null.
TEST_F(ProgramDialogs, CancelShowFailuresAndUnavailableCom) {
    open_main_window();
    script({"file-open", "cancel"});
    EXPECT_EQ(choose(false), "ok: null");
    EXPECT_EQ(choose(true), "ok: null");  // nothing queued: cancelled
    script({"file-open", "fail", "0x80004005"});
    EXPECT_EQ(choose(false), "failed: program_rules_dialog_failed");
    // A name that is no valid UTF-16 (a lone high surrogate).
    script({"file-open", "--units", "43003a005c0000d8"});
    // Such a name is refused and not returned in an altered form. The count below shows that its
    // memory is freed on this way out too.
    EXPECT_EQ(choose(false), "failed: program_rules_invalid_path");
    EXPECT_EQ(platform::sim::co_task_outstanding_allocations(), 0);

    fault("IFileOpenDialog::GetResult", 0x80004005);
    script({"file-open", "C:\\x.exe"});
    EXPECT_EQ(choose(false), "failed: program_rules_dialog_failed");
    ASSERT_TRUE(platform::sim::clear_faults());

    // The fault strikes only where file types are set: file mode sets its filter and fails, while
    // folder mode never makes the call and ends as an ordinary cancel.
    fault("IFileOpenDialog::SetFileTypes", 0x80004005);
    EXPECT_EQ(choose(false), "failed: program_rules_dialog_unavailable");
    EXPECT_EQ(choose(true, nullptr, "Folder mode sets no file types"), "ok: null");
    ASSERT_TRUE(platform::sim::clear_faults());

    // Earlier calls have already left entries in the journal, so the last check compares sizes and
    // cannot ask for an empty list.
    const std::size_t before = file_dialogs().size();
    fault("CoCreateInstance", 0x80040154, "DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7");
    EXPECT_EQ(choose(false), "failed: program_rules_dialog_unavailable");
    ASSERT_TRUE(platform::sim::clear_faults());
    fault("CoInitializeEx", 0x80010106);
    EXPECT_EQ(choose(false), "failed: program_rules_dialog_unavailable");
    EXPECT_EQ(file_dialogs().size(), before);  // no dialog object was made
}

TEST_F(ProgramDialogs, InitialFolderIsTheNearestExistingFolder) {
    open_main_window();
    // Only Tools, Tools\Sub and the file app.exe exist. The deeper names in the table are absent,
    // so they have to be walked up.
    std::filesystem::create_directories(drive_c() / "Tools" / "Sub");
    std::ofstream(drive_c() / "Tools" / "app.exe") << "MZ";
    struct Case {
        json initial;
        json folder;  // what the dialog was opened in; null: the shell's choice
    };
    // In the second case the blanks are trimmed and the slashes turned, then "deeper" and "gone"
    // are dropped in turn until C:\Tools\Sub is found. A start that leads to no folder gives null
    // and never an error. The last text is 3 + 32,767 = 32,770 units long, just past the limit.
    const std::vector<Case> cases = {
        {"C:\\Tools\\app.exe", "C:\\Tools"},          // a file: its folder
        {"  C:/Tools/Sub/gone/deeper  ", "C:\\Tools\\Sub"},  // a deleted folder: the nearest ancestor
        {"C:\\Tools", "C:\\Tools"},
        {"D:\\Elsewhere", nullptr},  // no drive of this machine
        {"Tools\\Sub", nullptr},     // relative
        {"   ", nullptr},            // blank
        // Texts the canonical form refuses are walked up all the same.
        {"C:\\Tools\\Sub\\bad<name>\\x", "C:\\Tools\\Sub"},
        {"C:\\..\\..\\etc", "C:\\..\\.."},  // climbs above its root: the root, as written
        {"\\\\?\\C:\\Tools\\gone\\", "C:\\Tools"},  // a verbatim prefix
        {"C:\\" + repeat("a", 32767), nullptr},  // longer than 32,767 UTF-16 units
    };
    // No answer is queued, so each dialog ends as a cancel, and the journal's last entry is the
    // one just opened.
    for (const auto& c : cases) {
        EXPECT_EQ(choose(true, c.initial), "ok: null") << c.initial;
        EXPECT_EQ(file_dialogs().back()["folder"], c.folder) << c.initial;
    }
    // The display gets the folder as a path of its own.
    EXPECT_EQ(shell.file_dialogs()[0].initial_folder, (drive_c() / "Tools").string());
    // The shell's failure to make an item is no failure of the command.
    fault("SHCreateItemFromParsingName", 0x80004005);
    EXPECT_EQ(choose(true, "C:\\Tools"), "ok: null");
    // The same folder was accepted in the third case of the table, so the null here comes from the
    // fault alone.
    EXPECT_TRUE(file_dialogs().back()["folder"].is_null());
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
