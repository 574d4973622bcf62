/*
 * Finds the web view's data folder and the ids of the processes that belong to it. The folder is
 * asked of the main thread through a one-answer channel, then the process table is read and
 * filtered by image name and ancestry. One deadline covers both waits, and any failure ends the
 * query without a partial inventory.
 */
#include "services/cache_clear/worker/webview_inventory.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "foundation/one_answer.h"
#include "platform/file_security.h"
#include "platform/process.h"
#include "services/cache_clear/worker/webview_runtime_names.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_worker {
namespace {

// Climbs parent links from `pid`. With 30 under 20 and 20 under 10, asking whether 30 descends
// from 10 looks at 20, then finds 10. A missing or self-parented process ends the climb, and the
// step limit ends longer loops, which reused process ids can create.
bool descends_from(std::uint32_t pid, std::uint32_t ancestor,
                   const std::unordered_map<std::uint32_t, std::uint32_t>& parents) {
    std::uint32_t at = pid;
    for (std::size_t step = 0; step < kMaxWebviewAncestry; ++step) {
        auto parent = parents.find(at);
        if (parent == parents.end() || parent->second == at) return false;
        if (parent->second == ancestor) return true;
        at = parent->second;
    }
    return false;
}

// The process table within its entries and the deadline, its failures told
// in the inventory's own codes.
Result<std::vector<ProcessTableEntry>> process_table(std::chrono::steady_clock::time_point deadline,
                                                     const Clock& clock) {
    auto table = snapshot_process_table(deadline, clock);
    if (table) return table;
    if (table.code() == kProcessTableTooLarge) return fail_code(kBrowserProcessListTooLarge);
    if (table.code() == cache_clear::kDeadlineExceeded) return fail_code(kWebviewQueryTimeout);
    return fail_code(kBrowserProcessListUnavailable);
}

using FolderAnswer = Result<std::optional<platform::Path>>;

}  // namespace

Result<std::vector<std::uint32_t>> webview_process_ids(std::uint32_t browser_pid,
                                                       const std::vector<ProcessTableEntry>& table) {
    std::unordered_map<std::uint32_t, std::uint32_t> parents;
    // The map takes the whole table, not just web view images, so a chain may pass through other
    // programs. For a repeated pid, `emplace` keeps the first parent.
    for (const auto& entry : table) parents.emplace(entry.pid, entry.parent_pid);
    std::vector<std::uint32_t> ids{browser_pid};
    for (const auto& entry : table) {
        const std::uint32_t pid = entry.pid;
        if (!is_webview_runtime_image(entry.executable)) continue;
        if (std::find(ids.begin(), ids.end(), pid) != ids.end()) continue;
        if (!descends_from(pid, browser_pid, parents)) continue;
        // The list already holds the browser, so the limit counts descendants: with a limit of 3,
        // browser plus three is accepted and a fourth descendant fails the query.
        if (ids.size() > kMaxWebviewProcesses) return fail_code(kBrowserProcessListTooLarge);
        ids.push_back(pid);
    }
    return ids;
}

Result<WebviewInventory> query_webview_inventory(platform::DesktopShell& shell, std::string_view label,
                                                 std::chrono::steady_clock::time_point deadline, const Clock& clock) {
    auto [sender, receiver] = one_answer_channel<FolderAnswer>();
    // The request is the main thread's to run; a loop that has ended drops it
    // and, with it, the sending end.
    auto held = std::make_shared<AnswerSender<FolderAnswer>>(std::move(sender));
    // The label is copied because the request may run after this function has timed out and
    // returned; the shell is held by reference and must outlive the request.
    shell.post([&shell, held, window = std::string(label)] { held->send(shell.web_view_data_folder(window)); });
    // Leaves the posted request as sole owner of the sender. Otherwise a dropped request would go
    // unnoticed and the wait would last until the deadline.
    held.reset();
    auto answer = receiver.receive_until(deadline);
    if (!answer) {
        // An empty answer means either that time ran out or that the sender vanished, and the
        // clock tells which.
        return fail_code(std::chrono::steady_clock::now() >= deadline ? kWebviewQueryTimeout : kWebviewQueryFailed);
    }
    // The layers are peeled in order: an answer came, the shell's call succeeded, and it yielded a
    // path.
    if (!*answer) return fail_code(kWebviewControllerUnavailable);
    if (!**answer) return fail_code(kWebviewPathUnavailable);
    const platform::Path& folder = ***answer;
    if (!utf16::is_valid_utf8(folder.native())) return fail_code(kWebviewPathInvalid);

    auto table = process_table(deadline, clock);
    if (!table) return table.failure();
    auto ids = webview_process_ids(platform::current_process_id(), *table);
    if (!ids) return ids.failure();
    return WebviewInventory{platform::windows_path_text(folder), std::move(*ids)};
}

}  // namespace pyrrox::cache_clear_worker
