#include "services/cache_clear/worker/process_inventory.h"

#include "vocabulary/text.h"

namespace pyrrox::cache_clear_worker {

namespace winproc = platform::winproc;

std::string normalize_process_path(std::string_view path) {
    std::string text = utf16::to_utf8(utf16::from_utf8(path));
    constexpr std::string_view kVerbatim = "\\\\?\\";
    std::string_view rest = text;
    while (rest.substr(0, kVerbatim.size()) == kVerbatim) rest.remove_prefix(kVerbatim.size());
    std::string normal(rest);
    for (char& c : normal) {
        if (c == '/') c = '\\';
    }
    while (!normal.empty() && normal.back() == '\\') normal.pop_back();
    return normal;
}

Result<std::vector<ProcessTableEntry>> snapshot_process_table(std::chrono::steady_clock::time_point deadline,
                                                              const Clock& clock) {
    auto snapshot = winproc::create_toolhelp32_snapshot(winproc::kTh32csSnapProcess, 0);
    if (!snapshot) return fail_code(kProcessTableUnknown);
    return walk_process_snapshot(*snapshot, deadline, clock);
}

Result<std::vector<std::uint32_t>> find_processes_by_image(std::string_view image_path,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const Clock& clock) {
    const std::size_t separator = image_path.find_last_of("\\/");
    const std::string_view file_name =
        separator == std::string_view::npos ? image_path : image_path.substr(separator + 1);
    if (file_name.empty()) return fail_code(cache_clear::kProcessImageInvalid);
    const std::string wanted = normalize_process_path(image_path);
    auto table = snapshot_process_table(deadline, clock);
    if (!table) return table.failure();
    std::vector<std::uint32_t> found;
    for (const ProcessTableEntry& entry : *table) {
        if (entry.executable.size() != file_name.size() || !text::equals_ascii_ci(entry.executable, file_name)) continue;
        auto identity = cache_clear::read_cache_clear_process_identity(entry.pid);
        if (!identity) return identity.failure();
        if (*identity && normalize_process_path((*identity)->image_path) == wanted) found.push_back(entry.pid);
    }
    return found;
}

}  // namespace pyrrox::cache_clear_worker
