#include "platform/sim/drive_map.h"

#include <filesystem>

#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

Path drive_c() { return machine_root() / "drive_c"; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string with_backslashes(const Path& relative) {
    std::string out;
    for (const auto& part : relative) {
        if (part.empty() || part == "/") continue;
        if (!out.empty()) out += '\\';
        out += part.string();
    }
    return out;
}

}  // namespace

std::string windows_path(const Path& linux_path) {
    Path path = linux_path.lexically_normal();
    Path c = drive_c().lexically_normal();
    Path relative = path.lexically_relative(c);
    if (!relative.empty() && *relative.begin() != "..") {
        return "C:\\" + (relative == "." ? std::string() : with_backslashes(relative));
    }
    return "Z:\\" + with_backslashes(path.relative_path());
}

Result<Path> linux_path(std::string_view text) {
    std::string path(text);
    if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
    for (char& ch : path) {
        if (ch == '/') ch = '\\';
    }
    if (path.size() < 2 || path[1] != ':' || (path.size() > 2 && path[2] != '\\')) {
        return fail("\"" + std::string(text) + "\" is not an absolute path on a drive of the simulated machine");
    }
    Path base;
    char drive = lower(path[0]);
    if (drive == 'c') base = drive_c();
    else if (drive == 'z') base = "/";
    else return fail("the simulated machine has no drive " + path.substr(0, 2));
    Path out = base;
    std::size_t at = 3;
    while (at < path.size()) {
        std::size_t next = path.find('\\', at);
        std::string part = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? path.size() : next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (out != base) out = out.parent_path();
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::exists(out / part, ec)) {
            // Windows names ignore case: take the entry that matches when the exact one is absent.
            for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
                if (equal_ignoring_case(entry.path().filename().string(), part)) {
                    part = entry.path().filename().string();
                    break;
                }
            }
        }
        out /= part;
    }
    return out;
}

}  // namespace pyrrox::platform::sim
