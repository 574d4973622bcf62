// What a running web view really runs on: the data folder of its web context
// and the processes that serve it. On WebKitGTK the client's own process is
// the browser process (the UI process) and the helpers are its descendants
// (WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess), which the
// machine's Toolhelp snapshot lists as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/desktop_shell.h"
#include "platform/process_calls.h"
#include "services/cache_clear/worker/process_inventory.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kWebviewControllerUnavailable{"cache_clear_webview_controller_unavailable"};
inline constexpr ErrorCode kWebviewPathUnavailable{"cache_clear_webview_path_unavailable"};
inline constexpr ErrorCode kWebviewPathInvalid{"cache_clear_webview_path_invalid"};
inline constexpr ErrorCode kBrowserProcessListUnavailable{"cache_clear_browser_process_list_unavailable"};
inline constexpr ErrorCode kBrowserProcessListTooLarge{"cache_clear_browser_process_list_too_large"};
inline constexpr ErrorCode kWebviewQueryFailed{"cache_clear_webview_query_failed"};
inline constexpr ErrorCode kWebviewQueryTimeout{"cache_clear_webview_query_timeout"};

// At most this many processes besides the browser process.
inline constexpr std::size_t kMaxWebviewProcesses = 512;
// How far a helper's parent chain is followed to reach the browser process.
inline constexpr std::size_t kMaxWebviewAncestry = 32;

struct WebviewInventory {
    std::string user_data_folder;             // Windows text
    std::vector<std::uint32_t> process_ids;   // the browser process first, no repeats
    bool operator==(const WebviewInventory&) const = default;
};

// The browser process, then each entry in table order whose image is a web-view
// runtime name and whose parent chain reaches the browser process within 32
// steps, each once; more than 512 of them: "cache_clear_browser_process_list_too_large".
Result<std::vector<std::uint32_t>> webview_process_ids(std::uint32_t browser_pid,
                                                       const std::vector<ProcessTableEntry>& table);

// Asks the shell's main thread for the window's data folder and waits until
// `deadline`: no such window "cache_clear_webview_controller_unavailable", a
// context that keeps nothing "cache_clear_webview_path_unavailable", a folder
// that is no valid UTF-8 "cache_clear_webview_path_invalid" (refused, not
// repaired), a loop that does not take the request
// "cache_clear_webview_query_failed", no answer by the deadline
// "cache_clear_webview_query_timeout" (a late answer is dropped). Then the
// processes from the process table, walked within its 8,192 entries and the
// deadline on `clock` ("cache_clear_browser_process_list_unavailable" when it
// cannot be taken or walked to its end, "cache_clear_browser_process_list_too_large"
// past its entries, "cache_clear_webview_query_timeout" past the deadline).
Result<WebviewInventory> query_webview_inventory(platform::DesktopShell& shell, std::string_view label,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const Clock& clock = system_clock());

}  // namespace pyrrox::cache_clear_worker
