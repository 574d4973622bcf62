#include "commands/program_routing/chosen_program_paths.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "foundation/program_path.h"
#include "foundation/unicode_case.h"

namespace pyrrox::commands::program_routing {
namespace {

struct Chosen {
    std::mutex mutex;
    std::deque<std::string> keys;  // lower-cased normalised paths, oldest first
};

Chosen& chosen() {
    static Chosen instance;
    return instance;
}

// The folder of a path: up to its last "\", kept after a drive's colon.
std::string holding_folder(const std::string& path) {
    const auto last = path.find_last_of('\\');
    if (last == std::string::npos) return path;
    if (last > 0 && path[last - 1] == ':') return path.substr(0, last + 1);
    return path.substr(0, last);
}

void add_chosen_key(Chosen& record, std::string key) {
    std::erase(record.keys, key);
    record.keys.push_back(std::move(key));
    while (record.keys.size() > kChosenProgramPathLimit) record.keys.pop_front();
}

}  // namespace

void remember_chosen_program_path(std::string_view path, bool directory) {
    auto normalised = normalize_program_path(path, false);
    if (!normalised) return;
    Chosen& record = chosen();
    std::lock_guard lock(record.mutex);
    if (!directory) add_chosen_key(record, to_lower_full(holding_folder(*normalised)));
    add_chosen_key(record, to_lower_full(*normalised));
}

bool is_chosen_program_path(std::string_view normalised) {
    const std::string key = to_lower_full(std::string(normalised));
    Chosen& record = chosen();
    std::lock_guard lock(record.mutex);
    return std::find(record.keys.begin(), record.keys.end(), key) != record.keys.end();
}

std::string program_path_not_chosen(std::string_view normalised) {
    return "program path not chosen: path=" + std::string(normalised);
}

}  // namespace pyrrox::commands::program_routing
