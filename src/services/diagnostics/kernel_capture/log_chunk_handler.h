// What the log stream reader does with the body it receives: chunks cut into
// lines within their budgets, and each line turned into an update of the row
// of its connection, or counted where it ends. Pure on the capture's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_kernel_capture {

inline constexpr std::size_t kMaxLogChunkBytes = 1'048'576;
inline constexpr std::size_t kMaxLogLineBytes = 16'384;
inline constexpr std::size_t kMaxLinesPerChunk = 128;
inline constexpr std::uint32_t kMaxLinesPerWindow = 256;

// What the reader carries from one chunk to the next.
struct LogStreamCursor {
    std::string line;        // bytes since the last line feed, at most 16,384
    bool skipping = false;   // the rest of an over-long line is being dropped
    std::chrono::steady_clock::time_point window_start{};
    std::uint32_t window_lines = 0;

    // The stream's start: no partial line, a new rate window.
    void restart(std::chrono::steady_clock::time_point now);
};

// The lines a chunk completes, at most 128; `dropped` counts those over
// 16,384 bytes (once, whatever chunks they span) and those past the 128th.
// Empty lines count nowhere; bytes after the last line feed stay in `cursor`.
std::vector<std::string> split_log_chunk(LogStreamCursor& cursor, std::string_view chunk, std::uint64_t& dropped);

// One line, the capture lock held: the window's budget, the JSON form, the
// level and payload, the router prefix, then the four message tests on the
// row of the line's connection; every line ends counted in one place.
void handle_log_line(kernel_live_capture::LiveCaptureState& state, LogStreamCursor& cursor, std::string_view line,
                     const Clock& clock);

// A chunk over 1 MiB is refused unread (false). Otherwise it is split, the
// window restarted when a second has passed since it began, and its lines
// handled under one acquisition of the capture lock.
bool handle_log_chunk(kernel_live_capture::LiveCapture& capture, LogStreamCursor& cursor, std::string_view chunk,
                      const Clock& clock);

}  // namespace pyrrox::diagnostic_kernel_capture
