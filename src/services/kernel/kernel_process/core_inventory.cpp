/*
 * Finds running kernels by where their executable lies. The snapshot narrows all processes by file
 * name, then by normalized image path; the inventory first checks the folder and its candidate
 * paths, then marks each match as legacy or current; the last step keeps what belongs to the
 * client. Processes that refuse access are listed apart from the matches, while another failure to
 * read an identity ends the whole listing.
 */
#include "services/kernel/kernel_process/core_inventory.h"

#include "platform/process_calls.h"
#include "platform/win32_error.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/private_config.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kernel_process {

namespace {

namespace winproc = platform::winproc;

// The last component of a Windows path ("\" or "/" separated).
std::string_view file_name(std::string_view path) {
    const std::size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The components of a final path, which has no "." or ".." and no "/".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t next = path.find('\\', at);
        const std::size_t end = next == std::string_view::npos ? path.size() : next;
        // Skips empty parts, so "C:\App\" and "C:\App" both give "C:" and "App".
        if (end > at) parts.push_back(path.substr(at, end - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return parts;
}

bool starts_with_components(std::string_view path, std::string_view dir) {
    const auto inner = components(path);
    const auto outer = components(dir);
    // Compares whole components, so "C:\App2\x.exe" does not count as inside "C:\App", as a plain
    // text prefix would have it. The size test keeps `std::equal` from reading past `inner`.
    // Letter case counts, so both paths must come in the same canonical spelling.
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

std::vector<CoreCandidate> core_process_candidates(std::string_view trusted_dir) {
    std::string dir(trusted_dir);
    // An empty folder stays empty and gives bare relative names; adding a separator would point
    // them at the drive's root.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    // The legacy names keep their "/" as written: the comparison form makes it "\".
    const std::string kernel(kKernelExecutableName);
    const std::string resources(kResourceFolderName);
    return {{dir + resources + "\\" + kernel, false},
            {dir + kernel, false},
            {dir + resources + "/xray.exe", true},
            {dir + "xray.exe", true}};
}

Result<CoreProcessSnapshot> snapshot_core_processes(const std::vector<std::string>& candidate_paths) {
    CoreProcessSnapshot kept;
    // Without candidates nothing can match, so the system is not asked at all.
    if (candidate_paths.empty()) return kept;
    auto snapshot = winproc::create_toolhelp32_snapshot(winproc::kTh32csSnapProcess, 0);
    if (!snapshot) return fail("core process snapshot unavailable: " + snapshot.error());

    struct Entry {
        std::uint32_t pid;
        std::string name;
    };
    // The walk only copies pids and names; processes are opened after it, so any of them may have
    // ended by then.
    std::vector<Entry> entries;
    winproc::ProcessEntry32W entry;
    for (bool more = snapshot->first(&entry); more; more = snapshot->next(&entry)) {
        // Pid 0 is the system's idle process, which has no image to compare.
        if (entry.th32_process_id == 0) continue;
        const std::u16string_view raw(entry.sz_exe_file.data(), entry.sz_exe_file.size());
        // The name sits in a fixed-size buffer and is cut at its first NUL; without one, `find`
        // gives `npos` and the whole buffer is kept.
        entries.push_back({entry.th32_process_id, utf16::to_utf8(raw.substr(0, raw.find(u'\0')))});
    }

    std::vector<std::string> normalized_candidates;
    for (const Entry& e : entries) {
        bool named = false;
        for (const std::string& candidate : candidate_paths) {
            named = named || paths_equal_ignore_case(e.name, file_name(candidate));
        }
        // Comparing names first avoids opening unrelated processes, whose refusals would otherwise
        // fill `denied` or end the snapshot.
        if (!named) continue;
        auto identity = read_running_process_identity(e.pid);
        if (!identity && identity.failure().os_code == static_cast<int>(platform::kErrorAccessDenied)) {
            // Only the file name has matched at this point, so an entry here may be a process of
            // the same name from another folder.
            kept.denied.push_back({e.pid, identity.error()});
            continue;
        }
        if (!identity) return identity.failure();
        if (!*identity) continue;  // ended before it could be read
        // Filled once, by the first process that gets this far; with no such process the
        // candidates are never normalized.
        if (normalized_candidates.empty()) {
            for (const std::string& candidate : candidate_paths) normalized_candidates.push_back(normalize_core_path(candidate));
        }
        const std::string image = normalize_core_path((*identity)->image_path);
        for (const std::string& candidate : normalized_candidates) {
            if (image == candidate) {
                kept.processes.push_back({e.pid, std::move(**identity)});
                // Stops at the first match: the identity has been moved out, and two candidates
                // with one normalized form must not list a process twice.
                break;
            }
        }
    }
    return kept;
}

Result<CoreProcessInventory> inventory_core_processes(const std::optional<platform::Path>& installation_dir) {
    platform::Path dir;
    if (installation_dir) {
        dir = *installation_dir;
    } else {
        auto current = current_installation_dir();
        if (!current) return current.failure();
        dir = std::move(current).value();
    }
    // A relative folder would change its meaning with the working directory.
    if (!dir.is_absolute()) return fail("core retirement requires an absolute installation directory");
    auto trusted = canonical_windows_path(dir);
    if (!trusted) return fail("core retirement directory unavailable: " + trusted.error());
    auto attributes = winproc::get_file_attributes(*trusted);
    if (!attributes || (*attributes & winproc::kFileAttributeDirectory) == 0) {
        return fail("core retirement directory is not a directory");
    }

    const std::vector<CoreCandidate> candidates = core_process_candidates(*trusted);
    std::vector<std::string> paths;
    for (const CoreCandidate& candidate : candidates) {
        // A candidate that cannot be resolved is kept, since not every layout need be present. One
        // that resolves elsewhere, say from "C:\App" to "D:\Other" through a link, refuses the
        // whole inventory, so that no process outside the folder is taken for the client's.
        if (auto resolved = canonical_windows_path(std::string_view(candidate.path)); resolved && !starts_with_components(*resolved, *trusted)) {
            return fail("core candidate resolves outside the trusted installation; process preserved");
        }
        paths.push_back(candidate.path);
    }

    auto snapshot = snapshot_core_processes(paths);
    if (!snapshot) return snapshot.failure();
    CoreProcessInventory inventory;
    // Refused processes do not fail the inventory; the caller gets them beside the matches and
    // decides.
    inventory.denied = std::move(snapshot->denied);
    for (SnapshotCoreProcess& entry : snapshot->processes) {
        const std::string image = normalize_core_path(entry.identity.image_path);
        const CoreCandidate* match = nullptr;
        for (const CoreCandidate& candidate : candidates) {
            // The snapshot does not say which candidate matched, so the image is compared again to
            // find the `legacy` mark.
            if (normalize_core_path(candidate.path) == image) {
                match = &candidate;
                break;
            }
        }
        // The file was replaced between the two comparisons.
        if (!match) return fail("core process identity changed during enumeration");
        inventory.processes.push_back(
            {entry.pid, std::move(entry.identity.image_path), entry.identity.creation_time, match->legacy});
    }
    return inventory;
}

Result<std::vector<ManagedCoreProcess>> list_managed_core_processes(
    const std::optional<platform::Path>& installation_dir) {
    // Only the confirmed matches are used from here on; a caller that needs the refused processes
    // must ask for the inventory itself.
    auto inventory = inventory_core_processes(installation_dir);
    if (!inventory) return inventory.failure();
    // A kernel of the current image is the client's own only when a launch of
    // the client started that very process; a copy someone started by hand
    // is theirs and is left running. The legacy image is no one else's.
    std::vector<ManagedCoreProcess> ours;
    for (ManagedCoreProcess& process : inventory->processes) {
        // The creation time goes with the pid because a reused pid could otherwise fit an old
        // launch record.
        if (process.legacy || kernel_launch_record_names(process.pid, process.creation_time)) {
            ours.push_back(std::move(process));
        }
    }
    return ours;
}

}  // namespace pyrrox::kernel_process
