#include "foundation/log_files.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "foundation/app_paths.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace pyrrox::log_files {
namespace {

std::atomic<std::uint64_t> g_counter{0};

}  // namespace

std::uint64_t next_counter() { return g_counter.fetch_add(1); }

Result<platform::Path> log_directory() { return app_paths::log_folder(); }

std::string sanitize_prefix(std::string_view prefix) {
    if (prefix.empty()) return "unknown";
    std::string out;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = prefix[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += keep ? c : '_';
        // A character, not a byte, becomes one '_': skip the rest of a UTF-8 sequence.
        auto lead = static_cast<unsigned char>(c);
        int trail = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        for (; trail > 0 && i + 1 < prefix.size() && (static_cast<unsigned char>(prefix[i + 1]) & 0xC0) == 0x80; --trail) ++i;
    }
    return out;
}

void apply_retention(const platform::Path& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    struct Candidate {
        platform::Path path;
        std::uint64_t size;
        std::uint64_t modified;
        std::size_t order;
    };
    std::vector<Candidate> files;
    for (const auto& entry : *entries) {
        if (!entry.metadata || !entry.metadata->is_regular) continue;
        files.push_back({entry.path, entry.metadata->size, entry.metadata->last_write_time, files.size()});
    }
    // Newest first; of equal times, the one listed later first.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.order > b.order;
    });
    std::size_t kept = 0;
    std::uint64_t kept_bytes = 0;
    for (const auto& file : files) {
        if (kept < kMaxFiles && file.size <= kMaxBytes - kept_bytes) {
            ++kept;
            kept_bytes += file.size;
        } else {
            (void)platform::remove_file(file.path);
        }
    }
}

Result<platform::Path> create_timestamped_log_file(std::string_view prefix) {
    auto log_folder = log_directory();
    if (!log_folder) return log_folder;
    auto folder = app_paths::ensure_folder(*log_folder);
    if (!folder) return folder;
    apply_retention(*folder);
    std::uint64_t counter = next_counter();
    platform::CivilTime t = platform::to_local_time(platform::now());
    std::string name = fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}-{}-{}.log", sanitize_prefix(prefix), t.year,
                                   t.month, t.day, t.hour, t.minute, t.second, t.nanosecond / 1'000'000,
                                   platform::current_process_id(), counter);
    return *folder / name;
}

}  // namespace pyrrox::log_files
