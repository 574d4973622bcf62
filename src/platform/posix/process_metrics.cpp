// The measurements come from procfs:
// - process times: utime and stime of /proc/self/stat (clock ticks);
// - system times: the "cpu" line of /proc/stat, the sum over all processors;
// - working set: VmRSS of /proc/self/status (resident memory);
// - private bytes: VmData of /proc/self/status. Windows' PagefileUsage is the
//   process's private committed memory, resident or not; VmData is the size of
//   its private writable mappings (heap, anonymous maps, thread stacks), the
//   memory Linux charges to its commit accounting, so it is the closest match;
// - handles: the entries of /proc/self/fd (every open descriptor).
#include "platform/process_metrics.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/posix/procfs.h"

namespace pyrrox::platform {
namespace {

using procfs::parse_u64;
using procfs::split_fields;
using procfs::ticks_to_file_time_units;

Error unexpected_content(std::string_view file) { return fail("unexpected content in " + std::string(file)); }

}  // namespace

Result<CpuTimes> process_cpu_times() {
    auto content = read_file("/proc/self/stat");
    if (!content) return content.failure();
    auto fields = procfs::stat_fields_after_name(*content);
    // fields[0] is field 3 (state); utime is field 14, stime field 15.
    std::uint64_t utime = 0, stime = 0;
    if (fields.size() < 13 || !parse_u64(fields[11], utime) || !parse_u64(fields[12], stime))
        return unexpected_content("/proc/self/stat");
    return CpuTimes{ticks_to_file_time_units(stime), ticks_to_file_time_units(utime)};
}

Result<CpuTimes> system_cpu_times() {
    auto content = read_file("/proc/stat");
    if (!content) return content.failure();
    std::string_view text = *content;
    if (text.substr(0, 4) != "cpu ") return unexpected_content("/proc/stat");
    auto fields = split_fields(text.substr(4));
    // user nice system idle iowait irq softirq steal [guest guest_nice]; guest
    // time is already part of user and nice, so it is not added again.
    std::uint64_t v[8] = {};
    if (fields.size() < 4) return unexpected_content("/proc/stat");
    for (std::size_t i = 0; i < 8 && i < fields.size(); ++i) {
        if (!parse_u64(fields[i], v[i])) return unexpected_content("/proc/stat");
    }
    const std::uint64_t user = v[0] + v[1];
    // Windows counts idle inside kernel time; waiting for I/O, interrupts and
    // time taken by the hypervisor are not the user's, so they go there too.
    const std::uint64_t kernel = v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    return CpuTimes{ticks_to_file_time_units(kernel), ticks_to_file_time_units(user)};
}

std::uint32_t processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

Result<ProcessMemoryCounters> process_memory_counters() {
    auto content = read_file("/proc/self/status");
    if (!content) return content.failure();
    std::optional<std::uint64_t> rss_kib, data_kib;
    std::string_view text = *content;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::optional<std::uint64_t>* target = nullptr;
        if (line.starts_with("VmRSS:")) target = &rss_kib;
        else if (line.starts_with("VmData:")) target = &data_kib;
        else continue;
        auto fields = split_fields(line.substr(line.find(':') + 1));
        std::uint64_t kib = 0;
        if (fields.size() != 2 || fields[1] != "kB" || !parse_u64(fields[0], kib))
            return unexpected_content("/proc/self/status");
        *target = kib;
    }
    if (!rss_kib || !data_kib) return unexpected_content("/proc/self/status");
    return ProcessMemoryCounters{*rss_kib * 1024, *data_kib * 1024};
}

Result<std::uint32_t> process_handle_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        int code = errno;
        return fail(os_error_text(code), code);
    }
    // The listing's own descriptor is open only for this count: leave it out.
    const std::string own = std::to_string(::dirfd(dir));
    std::uint32_t count = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == own) continue;
        ++count;
    }
    int code = errno;
    ::closedir(dir);
    if (code != 0) return fail(os_error_text(code), code);
    return count;
}

}  // namespace pyrrox::platform
