// The simulated machine's dialogs and icons at their own interface: scripted
// answers taken in order and refused when malformed, the file dialog's COM
// rules (apartment, class, release), the task dialog's host, scripted
// answers, fault and journal, and DrawIconEx on DCs and bitmaps that
// must be released.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_dialog.h"
#include "platform/firewall.h"
#include "platform/icons.h"
#include "platform/message_box.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "platform/task_dialog.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;

TEST(SimDialogs, ScriptedAnswersAreTakenInOrderAndMalformedOnesRefused) {
    testing::TempMachine machine;
    // The rows fail for different reasons: an unknown answer, a failure status that is zero or no
    // number, units that are not hex, no answer at all, and icon data that does not fit its size.
    // For example, size 2 needs 2 x 2 x 4 = 16 bytes of pixels and gets 2.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"dialog", "answer", "message-box", "maybe"},
             {"dialog", "answer", "file-open", "fail", "0"},
             {"dialog", "answer", "file-open", "fail", "soon"},
             {"dialog", "answer", "file-open", "--units", "abc"},
             {"dialog", "answer", "file-open"},
             {"icon", "set", "C:\\a.exe", "--size", "2", "--bgra", "00ff"},
             {"icon", "set", "C:\\a.exe", "--size", "0", "--bgra", ""},
             {"icon", "set", "C:\\a.exe", "--size", "1", "--bgra", "00000000", "--mask", "0000"}}) {
        auto applied = sim::apply_machine_change(words);
        // Index 2 is the last one that exists in all rows, as the shortest row has three words.
        ASSERT_FALSE(applied) << words[2];
        EXPECT_EQ(applied.failure().os_code, sim::kMalformedChange);
    }
    // Had the refused "maybe" been queued, the first box below would not answer yes.
    ASSERT_TRUE(sim::apply_machine_change({"dialog", "answer", "message-box", "yes"}));
    ASSERT_TRUE(sim::apply_machine_change({"dialog", "answer", "message-box", "no"}));
    const std::uint32_t style = kMbYesNo | kMbIconWarning | kMbDefButton2;
    EXPECT_EQ(message_box(nullptr, std::nullopt, "t", "c", style).value(), kIdYes);
    EXPECT_EQ(message_box(nullptr, std::nullopt, "t", "c", style).value(), kIdNo);
    // Both scripted answers are used up by now. The box falls back to No, the second button, which
    // kMbDefButton2 makes the default.
    EXPECT_EQ(message_box(nullptr, std::nullopt, "t", "c", style).value(), kIdNo);
    // An OK box takes no scripted answer.
    ASSERT_TRUE(sim::apply_machine_change({"dialog", "answer", "message-box", "fail"}));
    EXPECT_EQ(message_box(nullptr, std::nullopt, "t", "c", kMbOk | kMbIconInformation).value(), kIdOk);
    // Takes the "fail" that the OK box left in the queue. The owner 5 is there for the journal
    // check below.
    EXPECT_FALSE(message_box(nullptr, 5, "t", "c", style));
    const json boxes = machine.store("dialogs")["messageBoxes"];
    // Five boxes were shown, and the OK box and the failed one count too. The failed box is the
    // last entry and has 0 as its answer, which is no button id.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[4]["answer"], 0);
    EXPECT_EQ(boxes[4]["ownerPresent"], true);
}

TEST(SimDialogs, FileDialogNeedsAnApartmentAndJournalsItsRelease) {
    testing::TempMachine machine;
    std::unique_ptr<com::FileOpenDialog> dialog;
    // No apartment exists on this thread yet, so creation must fail even though class and
    // interface are right.
    EXPECT_EQ(com::co_create_instance(com::kClsidFileOpenDialog, com::kClsctxInprocServer, com::kIidIFileOpenDialog,
                                      &dialog),
              com::kCoENotInitialized);
    ASSERT_EQ(com::co_initialize_ex(com::kCoinitApartmentThreaded | com::kCoinitDisableOle1Dde), com::kSOk);
    // The apartment now exists and the class is right, so the refusal can come from the interface
    // id alone.
    EXPECT_EQ(com::co_create_instance(com::kClsidFileOpenDialog, com::kClsctxInprocServer, com::kIidIShellItem, &dialog),
              com::kENoInterface);
    ASSERT_EQ(com::co_create_instance(com::kClsidFileOpenDialog, com::kClsctxInprocServer, com::kIidIFileOpenDialog,
                                      &dialog),
              com::kSOk);
    std::unique_ptr<com::ShellItem> folder;
    // 0x80070003 is Win32 error 3, path not found, as an HRESULT: 0x80070000 with 3 in the low
    // bits.
    EXPECT_EQ(com::sh_create_item_from_parsing_name(u"C:\\Missing", com::kIidIShellItem, &folder), 0x80070003u);
    ASSERT_EQ(com::sh_create_item_from_parsing_name(u"C:\\", com::kIidIShellItem, &folder), com::kSOk);
    EXPECT_EQ(dialog->set_folder(*folder), com::kSOk);
    // The answer must be queued before show(), which takes it. get_result() then hands out the
    // chosen path as a shell item.
    ASSERT_TRUE(sim::apply_machine_change({"dialog", "answer", "file-open", "Z:\\tmp\\x.exe"}));
    ASSERT_EQ(dialog->show(std::nullopt), com::kSOk);
    std::unique_ptr<com::ShellItem> item;
    ASSERT_EQ(dialog->get_result(&item), com::kSOk);
    char16_t* name = nullptr;
    // 0x80070057 is Win32 error 87 as an HRESULT: a name form of 0 is refused here, and
    // kSigdnFileSysPath is accepted next.
    EXPECT_EQ(item->get_display_name(0, &name), 0x80070057u);
    ASSERT_EQ(item->get_display_name(com::kSigdnFileSysPath, &name), com::kSOk);
    EXPECT_EQ(std::u16string(name), u"Z:\\tmp\\x.exe");
    // The returned name belongs to the caller, who must free it with co_task_mem_free. The count
    // of 1 also shows that the refused call before it left no allocation behind.
    EXPECT_EQ(sim::co_task_outstanding_allocations(), 1);
    com::co_task_mem_free(name);
    EXPECT_EQ(sim::co_task_outstanding_allocations(), 0);
    // Left COM first, released after: the journal shows the wrong order.
    com::co_uninitialize();
    dialog.reset();
    // Read after the dialog is gone, because the release itself is part of the entry. The two
    // refused creations left no entry, hence a size of 1.
    const json dialogs = machine.store("dialogs")["fileDialogs"];
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["folder"], "C:\\");
    EXPECT_EQ(dialogs[0]["answer"], "chosen");
    EXPECT_EQ(dialogs[0]["releasedInApartment"], false);
}

// Mixes two ids of its own with the standard kIdCancel. The newline in the first button's text
// parts the command link's heading from its note, and the tests depend on that split.
TaskDialogConfig command_link_dialog(std::optional<std::uint64_t> owner) {
    TaskDialogConfig config;
    config.owner = owner;
    config.flags = kTdfAllowDialogCancellation | kTdfUseCommandLinks | kTdfPositionRelativeToWindow;
    config.window_title = u"Title";
    config.main_instruction = u"Main";
    config.content = u"Content";
    config.buttons = {{100, u"Keep\nthe note"}, {101, u"Clear"}, {kIdCancel, u"Cancel"}};
    config.default_button = 101;
    config.width = 360;
    return config;
}

TEST(SimDialogs, TaskDialogAnswersFromTheHostElseTheScriptAndJournalsEachCall) {
    testing::TempMachine machine;
    // A button id must be positive, and "fail" needs a status that is a failing HRESULT: 5 is
    // refused, while 0x80070005 is taken below. The message box differs, as it accepts a bare
    // "fail".
    for (const auto& words : std::vector<std::vector<std::string>>{{"dialog", "answer", "task-dialog", "0"},
                                                                   {"dialog", "answer", "task-dialog", "-5"},
                                                                   {"dialog", "answer", "task-dialog", "fail", "5"},
                                                                   {"dialog", "answer", "task-dialog", "fail"},
                                                                   {"dialog", "answer", "task-dialog", "keep"}}) {
        auto applied = sim::apply_machine_change(words);
        ASSERT_FALSE(applied) << words[3];
        EXPECT_EQ(applied.failure().os_code, sim::kMalformedChange);
    }
    for (const auto& words : std::vector<std::vector<std::string>>{{"dialog", "answer", "task-dialog", "101"},
                                                                   {"dialog", "answer", "task-dialog", "cancel"},
                                                                   {"dialog", "answer", "task-dialog", "fail", "0x80070005"}}) {
        ASSERT_TRUE(sim::apply_machine_change(words)) << words[3];
    }
    // The recording shell is asked and answers none: the script answers, in order, then IDCANCEL.
    testing::FakeDesktopShell shell;
    // The host is registered by plain pointer, so it must be taken out again before the local
    // shell goes out of scope.
    com::set_dialog_host(&shell);
    const auto config = command_link_dialog(42);
    EXPECT_EQ(task_dialog_indirect(config), 101);
    com::set_dialog_host(nullptr);
    EXPECT_EQ(task_dialog_indirect(config), kIdCancel);
    EXPECT_EQ(task_dialog_indirect(config), static_cast<std::int32_t>(0x80070005u));
    // The script is empty here, so this cancel is the fallback. The one two calls earlier was
    // scripted, though both return the same id.
    EXPECT_EQ(task_dialog_indirect(config), kIdCancel);
    const auto asked = shell.task_dialogs();
    // The shell was the host for the first call only, so it was asked once.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].owner, std::optional<std::uint64_t>(42));
    EXPECT_TRUE(asked[0].cancellable);
    EXPECT_EQ(asked[0].default_button, 101);
    // The host receives each text split at the newline into heading and note, with an empty note
    // where there is no newline. The journal keeps the text unsplit.
    EXPECT_EQ(asked[0].buttons, (std::vector<TaskDialogButtonSpec>{{100, "Keep", "the note"}, {101, "Clear", ""},
                                                                   {kIdCancel, "Cancel", ""}}));

    // The fault by the title, a Win32 status as its HRESULT; another title passes.
    sim::FaultSpec fault;
    fault.call = "TaskDialogIndirect";
    fault.status = 5;
    // Matches the window title "Title" without regard to case. Status 5 comes back as 0x80070000
    // with 5 in the low bits, that is 0x80070005.
    fault.key = "title";
    ASSERT_TRUE(sim::add_fault(fault));
    EXPECT_EQ(task_dialog_indirect(config), static_cast<std::int32_t>(0x80070005u));
    auto other = config;
    other.window_title = u"Other";
    EXPECT_EQ(task_dialog_indirect(other), kIdCancel);

    const json journal = machine.store("dialogs")["taskDialogs"];
    // Four calls before the fault and two after it: the call stopped by the fault is journaled
    // too, at index 4.
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_EQ(journal[0]["answer"], 101);
    EXPECT_EQ(journal[0]["ownerPresent"], true);
    // The three flags of command_link_dialog together: 0x8 + 0x10 + 0x1000.
    EXPECT_EQ(journal[0]["flags"], 0x1018);
    EXPECT_EQ(journal[0]["mainInstruction"], "Main");
    EXPECT_EQ(journal[0]["buttons"][0], (json{{"id", 100}, {"text", "Keep\nthe note"}}));
    EXPECT_EQ(journal[0]["width"], 360);
    EXPECT_EQ(journal[4]["answer"], static_cast<std::int32_t>(0x80070005u));
    EXPECT_EQ(journal[5]["title"], "Other");
}

TEST(SimIcons, DrawIconExNeedsASelectedSectionAndEveryObjectIsReleased) {
    testing::TempMachine machine;
    std::filesystem::create_directories(machine.root() / "drive_c");
    std::ofstream(machine.root() / "drive_c" / "a.exe") << "MZ";
    // One pixel in blue, green, red, alpha order: blue ff and alpha 80, which is 128. The path is
    // set in capitals and looked up later in lower case and with a forward slash, so both
    // spellings must name the same file.
    ASSERT_TRUE(sim::apply_machine_change({"icon", "set", "C:\\A.EXE", "--size", "1", "--bgra", "ff000080"}));
    gdi::Handle small = 0;
    EXPECT_EQ(gdi::extract_icon_ex_w(u"C:\\a.exe", 1, nullptr, &small, 1), 0u);  // only index 0
    EXPECT_EQ(gdi::extract_icon_ex_w(u"C:\\missing.exe", 0, nullptr, &small, 1), 0u);
    ASSERT_EQ(gdi::extract_icon_ex_w(u"c:/a.exe", 0, nullptr, &small, 1), 1u);
    const gdi::Handle dc = gdi::create_compatible_dc(0);
    ASSERT_NE(dc, 0u);
    // Nothing selected yet: nothing to draw on.
    EXPECT_FALSE(gdi::draw_icon_ex(dc, 0, 0, small, 4, 4, 0, 0, gdi::kDiNormal));
    gdi::BitmapInfoHeader header;
    header.bi_width = 4;
    // A negative height makes the bitmap top-down, so the first bytes at bits are the top left
    // pixel. With 32 bits a pixel, byte 0 is blue and byte 3 is alpha.
    header.bi_height = -4;
    header.bi_bit_count = 32;
    void* bits = nullptr;
    const gdi::Handle bitmap = gdi::create_dib_section(dc, header, gdi::kDibRgbColors, &bits);
    ASSERT_NE(bitmap, 0u);
    // The earlier bitmap must be kept: selecting it back is what frees the new one for deletion.
    const gdi::Handle previous = gdi::select_object(dc, bitmap);
    ASSERT_NE(previous, 0u);
    ASSERT_TRUE(gdi::draw_icon_ex(dc, 0, 0, small, 4, 4, 0, 0, gdi::kDiNormal));
    const auto* pixel = static_cast<const std::uint8_t*>(bits);
    EXPECT_EQ(pixel[0], 128);  // blue 255 at alpha 128, premultiplied
    EXPECT_EQ(pixel[3], 128);
    EXPECT_FALSE(gdi::delete_object(bitmap));  // still selected
    // The order matters from here: the bitmap leaves the DC, then it is deleted, then the DC and
    // the icon go.
    EXPECT_EQ(gdi::select_object(dc, previous), bitmap);
    EXPECT_TRUE(gdi::delete_object(bitmap));
    EXPECT_TRUE(gdi::delete_dc(dc));
    EXPECT_TRUE(gdi::destroy_icon(small));
    // Zero shows that the calls above released whatever they made, and that the failed extractions
    // left no handle open.
    EXPECT_EQ(sim::gdi_open_objects(), 0u);
    ASSERT_TRUE(sim::apply_machine_change({"icon", "remove", "c:\\a.exe"}));
    // The file is still there, but without its icon the extraction yields 0.
    EXPECT_EQ(gdi::extract_icon_ex_w(u"C:\\a.exe", 0, nullptr, &small, 1), 0u);
}

}  // namespace
}  // namespace pyrrox::platform
