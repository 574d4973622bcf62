#include "commands/program_routing/program_path_inspection.h"

#include <algorithm>
#include <deque>

#include "commands/program_routing/chosen_program_paths.h"
#include "commands/program_routing/program_routing_job.h"
#include "foundation/json/writer.h"
#include "foundation/program_path.h"
#include "foundation/unicode_case.h"
#include "platform/process_calls.h"
#include "vocabulary/utf16.h"

namespace pyrrox::commands::program_routing {
namespace {

namespace winproc = platform::winproc;

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;

bool ends_with_exe(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe";
}

// The folder of a program path: up to its last "\", kept after a drive's colon.
std::string folder_of(const std::string& program) {
    const auto last = program.find_last_of('\\');
    if (last == std::string::npos) return program;
    if (last > 0 && program[last - 1] == ':') return program.substr(0, last + 1);
    return program.substr(0, last);
}

std::string child_path(const std::string& folder, const std::string& name) {
    return folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

// An entry whose extension is exactly "exe" in any letter case.
bool has_exe_extension(std::u16string_view name) {
    const auto dot = name.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return false;
    const std::u16string_view extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    const char16_t* lower = u"exe";
    for (std::size_t i = 0; i < 3; ++i) {
        char16_t c = extension[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The canonical path the file system gives (links followed), normalised
// again; the given path when either step fails.
std::string resolved_path(const std::string& normalised) {
    auto file = winproc::create_file_for_query(normalised);
    if (!file) return normalised;
    auto final_path = winproc::get_final_path_name_by_handle(*file);
    if (!final_path) return normalised;
    auto again = normalize_program_path(*final_path, false);
    return again ? *again : normalised;
}

void walk_folder(ProgramPathInspection& inspection, const Clock& clock) {
    const auto started = clock.steady_now();
    auto out_of_time = [&] { return clock.steady_now() - started > kInspectionTimeBudget; };
    std::deque<std::pair<std::string, std::size_t>> queue{{inspection.directory, 0}};
    std::size_t examined = 0;
    while (!queue.empty()) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        if (depth > kInspectionMaxDepth || examined > kInspectionMaxEntries - 1 ||
            inspection.executables.size() > kInspectionMaxPrograms - 1 || out_of_time()) {
            inspection.truncated = true;
            return;
        }
        auto listing = winproc::find_first_file(folder);
        if (!listing) {
            inspection.truncated = true;
            continue;
        }
        winproc::FindDataW entry;
        while (true) {
            if (!listing->next(&entry)) {
                if (listing->last_error() != winproc::kErrorNoMoreFiles) inspection.truncated = true;
                break;
            }
            ++examined;
            if (examined > kInspectionMaxEntries || inspection.executables.size() > kInspectionMaxPrograms - 1 ||
                out_of_time()) {
                inspection.truncated = true;
                break;
            }
            if (entry.file_attributes & winproc::kFileAttributeReparsePoint) {
                // Links and junctions are never followed: no cycle can form.
                inspection.truncated = true;
                continue;
            }
            const std::string name = utf16::to_utf8(entry.file_name);
            if (entry.file_attributes & winproc::kFileAttributeDirectory) {
                queue.emplace_back(child_path(folder, name), depth + 1);
                continue;
            }
            if (!has_exe_extension(entry.file_name)) continue;
            if (auto program = normalize_program_path(child_path(folder, name), true)) {
                inspection.executables.push_back(std::move(program).value());
            }
        }
    }
}

}  // namespace

std::string serialize_program_path_inspection(const ProgramPathInspection& inspection) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("directory");
    w.string(inspection.directory);
    w.key("executablePath");
    if (inspection.executable_path) w.string(*inspection.executable_path);
    else w.null();
    w.key("executables");
    w.begin_array();
    for (const auto& program : inspection.executables) w.string(program);
    w.end_array();
    w.key("availability");
    w.string(inspection.availability);
    w.key("truncated");
    w.boolean(inspection.truncated);
    w.end_object();
    return w.take();
}

Result<ProgramPathInspection> inspect_program_path_at(std::string_view path, const Clock& clock) {
    auto normalised = normalize_program_path(path, false);
    if (!normalised) return normalised.failure();
    const std::string target = resolved_path(*normalised);

    ProgramPathInspection inspection;
    bool program_file = false;
    auto opened = winproc::create_file_for_query(target);
    Result<std::uint32_t> attributes =
        opened ? winproc::get_file_attributes_by_handle(*opened) : Result<std::uint32_t>(opened.failure());
    if (attributes) {
        inspection.availability = "present";
        program_file = (*attributes & winproc::kFileAttributeDirectory) == 0;
    } else {
        const int code = attributes.failure().os_code;
        inspection.availability =
            code == static_cast<int>(kErrorFileNotFound) || code == static_cast<int>(kErrorPathNotFound) ? "missing"
                                                                                                          : "limited";
        program_file = ends_with_exe(target);
    }
    if (program_file) {
        auto program = normalize_program_path(target, true);
        if (!program) return program.failure();
        inspection.directory = folder_of(*program);
        inspection.executable_path = std::move(program).value();
    } else {
        inspection.directory = target;
    }
    if (inspection.availability != "present") return inspection;
    walk_folder(inspection, clock);
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(inspection.executables.size());
    for (auto& program : inspection.executables) keyed.emplace_back(to_lower_full(program), std::move(program));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    inspection.executables.clear();
    for (auto& [key, program] : keyed) inspection.executables.push_back(std::move(program));
    return inspection;
}

Result<std::string> inspect_program_path(AppHandle& app, const std::string& path) {
    return run_program_routing_job(app, [path]() -> Result<std::string> {
        auto normalised = normalize_program_path(path, false);
        if (!normalised) return normalised.failure();
        if (!is_chosen_program_path(*normalised)) return fail(program_path_not_chosen(*normalised));
        auto inspection = inspect_program_path_at(path);
        if (!inspection) return inspection.failure();
        return serialize_program_path_inspection(*inspection);
    });
}

}  // namespace pyrrox::commands::program_routing
