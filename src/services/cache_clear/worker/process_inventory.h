// The process inventory of a cache clear: a bounded snapshot of the process
// table, the processes that run a given executable, and the path form every
// comparison of process paths uses. Nothing here ends a process or keeps state
// between calls; failures are bare codes of the cache-clear family.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/process_calls.h"
#include "services/cache_clear/store/identity_readers.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kProcessTableUnknown{"cache_clear_process_table_unknown"};
inline constexpr ErrorCode kProcessTableTooLarge{"cache_clear_process_table_too_large"};
inline constexpr std::size_t kProcessTableLimit = 8192;

// One row of the process table.
struct ProcessTableEntry {
    std::string executable;  // the image's file name as the table gives it
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    bool operator==(const ProcessTableEntry&) const = default;
};

// Every leading "\\?\" removed, "/" made "\", trailing "\" removed; letter
// case kept, anything that is not UTF-8 replaced by U+FFFD.
std::string normalize_process_path(std::string_view path);

// The process table in the system's order. Before each entry is added the
// deadline (passed when the clock has reached it) and the 8,192-entry cap are
// checked; a snapshot that cannot be taken or a walk that ends other than at
// its last entry is "cache_clear_process_table_unknown".
Result<std::vector<ProcessTableEntry>> snapshot_process_table(std::chrono::steady_clock::time_point deadline,
                                                              const Clock& clock = system_clock());

// The walk over an open snapshot (Process32FirstW, Process32NextW and
// GetLastError's answer at the end), for any snapshot of that shape.
template <class Snapshot>
Result<std::vector<ProcessTableEntry>> walk_process_snapshot(Snapshot& snapshot,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             const Clock& clock) {
    std::vector<ProcessTableEntry> entries;
    platform::winproc::ProcessEntry32W entry;
    for (bool more = snapshot.first(&entry); more; more = snapshot.next(&entry)) {
        if (clock.steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
        if (entries.size() >= kProcessTableLimit) return fail_code(kProcessTableTooLarge);
        std::u16string_view name(entry.sz_exe_file.data(), entry.sz_exe_file.size());
        name = name.substr(0, name.find(u'\0'));
        entries.push_back({utf16::to_utf8(name), entry.th32_process_id, entry.th32_parent_process_id});
    }
    if (snapshot.last_error() != platform::winproc::kErrorNoMoreFiles) return fail_code(kProcessTableUnknown);
    return entries;
}

// The ids, in table order, of the processes whose image is `image_path` (a
// Windows path): the table's name must equal the path's file name ignoring
// ASCII case, and the process's own image path must equal the path once both
// are normalised. Exited and vanished processes are skipped; this process is
// not left out. "cache_clear_process_image_invalid" for a path without a file
// name; the table's and the identity reader's codes pass through.
Result<std::vector<std::uint32_t>> find_processes_by_image(std::string_view image_path,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const Clock& clock = system_clock());

}  // namespace pyrrox::cache_clear_worker
