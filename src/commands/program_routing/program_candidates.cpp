#include "commands/program_routing/program_candidates.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "commands/program_routing/program_routing_job.h"
#include "foundation/json/writer.h"
#include "foundation/program_path.h"
#include "foundation/sha256.h"
#include "foundation/unicode_case.h"
#include "platform/process_calls.h"
#include "vocabulary/utf16.h"

namespace pyrrox::commands::program_routing {
namespace {

namespace winproc = platform::winproc;

constexpr const char* kSnapshotLimited = "program_rules_process_snapshot_limited";
constexpr std::uint32_t kFirstOrdinaryPid = 5;

// A path as text with every unpaired surrogate replaced (the identity read's
// path is already UTF-8; this keeps only valid text).
std::string lossy_text(const std::string& path) { return utf16::to_utf8(utf16::from_utf8(path)); }

std::string candidate_name(const std::string& path) {
    std::string_view trimmed = path;
    while (trimmed.ends_with('\\')) trimmed.remove_suffix(1);
    const auto last = trimmed.find_last_of('\\');
    return std::string(last == std::string_view::npos ? trimmed : trimmed.substr(last + 1));
}

std::string candidate_directory(const std::string& path) {
    const auto last = path.find_last_of('\\');
    if (last == std::string::npos || last == 0) return "";
    if (path[last - 1] == ':') return path.substr(0, last + 1);
    return path.substr(0, last);
}

// Unsigned byte order, a prefix first: std::string's own order.
using CandidateMap = std::map<std::string, ProgramCandidate>;

template <class Job>
Result<std::string> run_listing(AppHandle& app, Job job) {
    return run_program_routing_job(app, [job = std::move(job)]() -> Result<std::string> {
        auto list = job();
        if (!list) return list.failure();
        return list->serialize();
    });
}

}  // namespace

std::string ProgramCandidateList::serialize() const {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("candidates");
    w.begin_array();
    for (const auto& candidate : candidates) {
        w.begin_object();
        w.key("id");
        w.string(candidate.id);
        w.key("name");
        w.string(candidate.name);
        w.key("executablePath");
        if (candidate.executable_path) w.string(*candidate.executable_path);
        else w.null();
        w.key("directory");
        if (candidate.directory) w.string(*candidate.directory);
        else w.null();
        w.key("instances");
        w.begin_array();
        for (const auto& instance : candidate.instances) {
            w.begin_object();
            w.key("pid");
            w.unsigned_integer(instance.pid);
            w.key("creationTime");
            w.string(instance.creation_time);
            w.end_object();
        }
        w.end_array();
        w.key("relationVerified");
        w.boolean(candidate.relation_verified);
        w.end_object();
    }
    w.end_array();
    w.key("limited");
    w.boolean(limited);
    w.key("unreadableCount");
    w.unsigned_integer(unreadable_count);
    w.end_object();
    return w.take();
}

Result<std::vector<SnapshotProcessEntry>> snapshot_processes() {
    auto snapshot = winproc::create_toolhelp32_snapshot(winproc::kTh32csSnapProcess, 0);
    if (!snapshot) return fail(kSnapshotLimited);
    std::vector<SnapshotProcessEntry> entries;
    winproc::ProcessEntry32W entry;
    for (bool more = snapshot->first(&entry); more; more = snapshot->next(&entry)) {
        if (entry.th32_process_id < kFirstOrdinaryPid) continue;
        std::u16string_view name(entry.sz_exe_file.data(), entry.sz_exe_file.size());
        if (auto nul = name.find(u'\0'); nul != std::u16string_view::npos) name = name.substr(0, nul);
        entries.push_back({entry.th32_process_id, entry.th32_parent_process_id, utf16::to_utf8(name)});
    }
    if (snapshot->last_error() != winproc::kErrorNoMoreFiles) return fail(kSnapshotLimited);
    return entries;
}

ProcessListingOps system_process_listing_ops() {
    return ProcessListingOps{&snapshot_processes, &kernel_process::read_running_process_identity, &system_clock()};
}

Result<ProgramProcessCollection> collect_program_processes(const ProcessListingOps& ops) {
    auto entries = ops.snapshot();
    if (!entries) return fail(kSnapshotLimited);
    const Clock& clock = ops.clock ? *ops.clock : system_clock();
    const auto started = clock.steady_now();
    ProgramProcessCollection collection;
    std::size_t examined = 0;
    for (const auto& entry : *entries) {
        if (examined == kMaxExaminedProcesses) break;
        if (clock.steady_now() - started > kProcessReadBudget) {
            collection.limited = true;
            return collection;
        }
        ++examined;
        auto identity = ops.read_identity(entry.pid);
        if (!identity) {
            ProgramCandidate placeholder;
            placeholder.id = "limited-" + std::to_string(entry.pid);
            placeholder.name = entry.executable_file_name;
            placeholder.instances.push_back({entry.pid, ""});
            collection.unreadable.push_back(std::move(placeholder));
            continue;
        }
        if (!*identity) continue;  // gone: neither listed nor counted
        auto path = normalize_program_path(lossy_text((*identity)->image_path), true);
        if (!path) continue;
        collection.records.push_back({std::move(path).value(), (*identity)->creation_time, entry.pid, entry.parent_pid});
    }
    collection.limited = entries->size() > kMaxExaminedProcesses;
    return collection;
}

std::vector<ProgramCandidate> group_program_candidates(std::vector<RunningProgramRecord> records,
                                                       bool relation_verified) {
    CandidateMap grouped;
    for (auto& record : records) {
        std::string key = to_lower_full(record.executable_path);
        auto found = grouped.find(key);
        if (found == grouped.end()) {
            ProgramCandidate candidate;
            candidate.id = sha256_hex(key);
            candidate.name = candidate_name(record.executable_path);
            candidate.directory = candidate_directory(record.executable_path);
            candidate.executable_path = std::move(record.executable_path);
            candidate.relation_verified = relation_verified;
            found = grouped.emplace(std::move(key), std::move(candidate)).first;
        }
        found->second.instances.push_back({record.pid, std::to_string(record.creation_time)});
    }
    std::vector<ProgramCandidate> candidates;
    candidates.reserve(grouped.size());
    for (auto& [key, candidate] : grouped) candidates.push_back(std::move(candidate));
    return candidates;
}

Result<ProgramCandidateList> collect_running_programs(const ProcessListingOps& ops) {
    auto collection = collect_program_processes(ops);
    if (!collection) return collection.failure();
    ProgramCandidateList list;
    list.candidates = group_program_candidates(std::move(collection->records), false);
    list.unreadable_count = collection->unreadable.size();
    for (auto& placeholder : collection->unreadable) list.candidates.push_back(std::move(placeholder));
    list.limited = collection->limited || list.unreadable_count > 0;
    return list;
}

Result<ProgramCandidateList> collect_related_programs(const std::vector<std::string>& selected_paths,
                                                      const ProcessListingOps& ops) {
    if (selected_paths.size() > kMaxSelectedPaths) return fail("program_rules_selection_too_large");
    std::unordered_set<std::string> selection;
    for (const auto& path : selected_paths) {
        auto normalised = normalize_program_path(path, true);
        if (!normalised) return normalised.failure();
        selection.insert(to_lower_full(*normalised));
    }
    auto collection = collect_program_processes(ops);
    if (!collection) return collection.failure();
    bool limited = collection->limited;
    auto second = ops.snapshot();
    if (!second) return fail(kSnapshotLimited);
    std::unordered_map<std::uint32_t, std::uint32_t> parents;
    for (const auto& entry : *second) parents[entry.pid] = entry.parent_pid;

    // Each record read again: the same parent, the same creation time, the same image.
    const Clock& clock = ops.clock ? *ops.clock : system_clock();
    const auto started = clock.steady_now();
    std::unordered_map<std::uint32_t, RunningProgramRecord> verified;
    for (const auto& record : collection->records) {
        if (clock.steady_now() - started > kProcessReadBudget) {
            limited = true;
            break;
        }
        auto parent = parents.find(record.pid);
        if (parent == parents.end() || parent->second != record.parent_pid) continue;
        auto identity = ops.read_identity(record.pid);
        if (!identity || !*identity || (*identity)->creation_time != record.creation_time) continue;
        auto path = normalize_program_path(lossy_text((*identity)->image_path), true);
        if (!path || !kernel_process::paths_equal_ignore_case(*path, record.executable_path)) continue;
        verified.insert_or_assign(record.pid, record);
    }
    std::unordered_set<std::uint32_t> selected_pids;
    for (const auto& [pid, record] : verified) {
        if (selection.contains(to_lower_full(record.executable_path))) selected_pids.insert(pid);
    }
    std::vector<RunningProgramRecord> related;
    for (const auto& [pid, record] : verified) {
        if (selected_pids.contains(pid)) continue;
        std::unordered_set<std::uint32_t> visited;
        const RunningProgramRecord* current = &record;
        for (std::size_t link = 0; link < kMaxParentLinks; ++link) {
            if (!visited.insert(current->pid).second) break;
            auto parent = verified.find(current->parent_pid);
            if (parent == verified.end()) break;
            if (parent->second.creation_time > current->creation_time) break;
            current = &parent->second;
            if (selected_pids.contains(current->pid)) {
                related.push_back(record);
                break;
            }
        }
    }
    ProgramCandidateList list;
    list.candidates = group_program_candidates(std::move(related), true);
    list.unreadable_count = collection->unreadable.size();
    list.limited = limited || list.unreadable_count > 0;
    return list;
}

Result<std::string> list_running_programs(AppHandle& app) {
    return run_listing(app, [] { return collect_running_programs(system_process_listing_ops()); });
}

Result<std::string> list_related_programs(AppHandle& app, const std::vector<std::string>& selected_paths) {
    return run_listing(app, [selected_paths] {
        return collect_related_programs(selected_paths, system_process_listing_ops());
    });
}

}  // namespace pyrrox::commands::program_routing
