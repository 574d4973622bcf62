// The web view's inventory: which helpers of a scripted process table count
// as the browser's, and the shell's answer about a window's data folder on
// the recording shell (the real web view's is in the shell-probe test).
#include "services/cache_clear/worker/webview_inventory.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_worker {
namespace {

using Ids = std::vector<std::uint32_t>;

ProcessTableEntry entry(std::uint32_t pid, std::uint32_t parent, std::string_view name) {
    return ProcessTableEntry{std::string(name), pid, parent};
}

TEST(WebviewProcessIds, TheBrowserThenItsRuntimeDescendantsInTableOrder) {
    constexpr std::uint32_t kBrowser = 100;
    std::vector<ProcessTableEntry> table = {
        entry(1, 0, "init"),
        entry(kBrowser, 1, "pyrrox"),
        entry(230, 220, "WebKitWebProcess"),         // grandchild through a non-runtime process
        entry(220, kBrowser, "bwrap"),                // not a runtime name itself
        entry(210, kBrowser, "webkitnetworkprocess"),  // letter case aside
        entry(240, 1, "WebKitWebProcess"),            // another browser's helper
        entry(250, kBrowser, "WebKitGPUProcess"),
        entry(260, kBrowser, "msedgewebview2.exe"),
        entry(210, kBrowser, "WebKitNetworkProcess"),  // listed twice
        entry(270, 270, "WebKitWebProcess"),          // its own parent
        entry(kBrowser, 1, "WebKitWebProcess"),       // the browser again, under a runtime name
    };
    auto ids = webview_process_ids(kBrowser, table);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, (Ids{kBrowser, 230, 210, 250, 260}));
}

TEST(WebviewProcessIds, TheParentChainIsFollowedThirtyTwoSteps) {
    // A chain browser <- 1 <- 2 <- ... <- n, each a web process.
    const auto chain_of = [](std::uint32_t n) {
        std::vector<ProcessTableEntry> table{entry(1000, 1, "pyrrox")};
        for (std::uint32_t i = 1; i <= n; ++i) table.push_back(entry(i + 1000, i + 999, "WebKitWebProcess"));
        return table;
    };
    EXPECT_EQ(webview_process_ids(1000, chain_of(32))->back(), 1032u);
    EXPECT_EQ(webview_process_ids(1000, chain_of(33))->size(), 33u);  // the 33rd is too far down
}

TEST(WebviewProcessIds, FiveHundredTwelveHelpersAndNoMore) {
    std::vector<ProcessTableEntry> table{entry(7, 1, "pyrrox")};
    for (std::uint32_t pid = 10; pid < 10 + 512; ++pid) table.push_back(entry(pid, 7, "WebKitWebProcess"));
    auto full = webview_process_ids(7, table);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->size(), 513u);
    table.push_back(entry(9000, 7, "WebKitWebProcess"));
    auto over = webview_process_ids(7, table);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "cache_clear_browser_process_list_too_large");
}

struct WebviewInventoryQuery : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    platform::Path local = *platform::known_folder_path(platform::KnownFolder::LocalAppData);

    void open(const std::string& label, std::optional<platform::Path> folder) {
        platform::WindowSpec spec;
        spec.label = label;
        if (folder) spec.data_folder = platform::WebViewDataFolder{*folder, 0};
        ASSERT_TRUE(shell.create_window(spec));
    }
    // The query on its own thread while this one stands for the main thread.
    Result<WebviewInventory> query(const std::string& label) {
        auto asked = std::async(std::launch::async, [&] {
            return query_webview_inventory(shell, label, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        });
        while (asked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) shell.run_posted();
        return asked.get();
    }
};

TEST_F(WebviewInventoryQuery, AWindowOnADataFolderAnswersItsWindowsTextAndThisProcessFirst) {
    const platform::Path folder = local / "cc.mirrowind.desktop";
    open("main", folder);
    auto inventory = query("main");
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(inventory->user_data_folder, platform::windows_path_text(folder));
    ASSERT_FALSE(inventory->process_ids.empty());
    EXPECT_EQ(inventory->process_ids.front(), platform::current_process_id());
}

TEST_F(WebviewInventoryQuery, TheDefaultContextAnswersTheShellsOwnFolder) {
    const platform::Path folder = local / "cc.mirrowind.desktop";
    ASSERT_TRUE(shell.set_default_data_folder(folder));
    open("main", std::nullopt);
    auto inventory = query("main");
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(inventory->user_data_folder, platform::windows_path_text(folder));
}

TEST_F(WebviewInventoryQuery, WhatTheShellCannotAnswer) {
    open("ephemeral", std::nullopt);
    open("invalid", local / std::string("bad\xff" "folder"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", "cache_clear_webview_controller_unavailable"},
        {"ephemeral", "cache_clear_webview_path_unavailable"},
        {"invalid", "cache_clear_webview_path_invalid"},
    };
    for (const auto& [label, code] : cases) {
        SCOPED_TRACE(label);
        auto inventory = query(label);
        ASSERT_FALSE(inventory);
        EXPECT_EQ(inventory.error(), code);
    }
}

TEST_F(WebviewInventoryQuery, ASnapshotThatCannotBeWalkedIsUnavailable) {
    open("main", local / "cc.mirrowind.desktop");
    platform::sim::FaultSpec fault;
    fault.call = "Process32NextW";
    fault.status = 5;
    ASSERT_TRUE(platform::sim::add_fault(fault));
    auto inventory = query("main");
    ASSERT_FALSE(inventory);
    EXPECT_EQ(inventory.error(), "cache_clear_browser_process_list_unavailable");
}

TEST_F(WebviewInventoryQuery, TheProcessWalkKeepsTheDeadline) {
    open("main", local / "cc.mirrowind.desktop");
    // The answer comes in time; the walk after it finds the deadline passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pyrrox::testing::FakeTime late;
    late.advance(deadline - late.steady_now() + std::chrono::seconds(1));
    auto asked = std::async(std::launch::async, [&] { return query_webview_inventory(shell, "main", deadline, late); });
    while (asked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) shell.run_posted();
    auto inventory = asked.get();
    ASSERT_FALSE(inventory);
    EXPECT_EQ(inventory.error(), "cache_clear_webview_query_timeout");
}

TEST_F(WebviewInventoryQuery, ALoopThatTakesNoRequestFailsAndALateAnswerIsATimeout) {
    open("main", local / "cc.mirrowind.desktop");
    // Nobody runs the main thread's work: the deadline ends the wait.
    auto late = query_webview_inventory(shell, "main", std::chrono::steady_clock::now());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "cache_clear_webview_query_timeout");
    EXPECT_EQ(shell.run_posted(), 1u);  // the late answer goes nowhere

    shell.run([&] { (void)shell.exit(0); });
    auto ended = query_webview_inventory(shell, "main", std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "cache_clear_webview_query_failed");
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
