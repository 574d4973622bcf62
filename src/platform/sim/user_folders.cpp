#include "platform/sim/user_folders.h"

#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

// Below Users\<name>: the folders known_folder_path gives for that profile.
constexpr std::array<std::array<std::string_view, 2>, 4> kProfileFolders{{
    {"AppData", "Roaming"},
    {"AppData", "Local"},
    {"Downloads", ""},
    {"Documents", ""},
}};

}  // namespace

std::optional<Path> user_folder_containing(const Path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    const Path root = std::filesystem::absolute(machine_root(), ec).lexically_normal();
    if (ec) return std::nullopt;
    const Path relative = path.lexically_relative(root);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    std::vector<std::string> words;
    for (const auto& word : relative) words.push_back(word.string());
    if (!words.empty() && words.back().empty()) words.pop_back();  // a trailing separator
    if (words.size() >= 2 && words[0] == "ProgramData") return root / "ProgramData";
    if (words.size() < 3 || words[0] != "Users") return std::nullopt;
    for (const auto& folder : kProfileFolders) {
        const std::size_t depth = folder[1].empty() ? 1 : 2;
        if (words.size() <= 2 + depth || words[2] != folder[0] || (depth == 2 && words[3] != folder[1])) continue;
        Path found = root / words[0] / words[1] / words[2];
        if (depth == 2) found /= words[3];
        return found;
    }
    return std::nullopt;
}

}  // namespace pyrrox::platform::sim
