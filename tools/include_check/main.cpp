// Checks that the source tree keeps its layers: every include of a project
// header must point at the same layer or one below, a service may include only
// the services it declares in src/services/CMakeLists.txt, no file outside
// src/platform/ includes an operating-system header, and no file outside
// src/platform/gtk/ includes a header of the windowing toolkit (GTK, GDK, GLib,
// WebKitGTK, libsoup, X11).
//
// Usage: pyrrox-include-check <src folder>
// Prints one line per violation and exits 1 when there is any; 0 otherwise.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Layers from the bottom up; a file may include its own layer and those below.
const std::vector<std::string> kLayers = {"vocabulary", "platform", "foundation", "runtime_state",
                                          "services",   "commands", "app"};

int layer_rank(const std::string& top) {
    auto it = std::find(kLayers.begin(), kLayers.end(), top);
    return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// Operating-system headers that only the platform layer may include.
bool is_os_header(const std::string& name) {
    static const std::vector<std::string> prefixes = {
        "sys/",    "unistd.h", "windows.h", "fcntl.h",    "signal.h", "pthread.h", "dirent.h", "netinet/", "arpa/",
        "netdb.h", "poll.h",   "dlfcn.h",   "execinfo.h", "spawn.h",  "linux/"};
    for (const auto& p : prefixes) {
        if (name.rfind(p, 0) == 0) return true;
    }
    return false;
}

// The windowing toolkit's headers: only the desktop shell module includes them.
bool is_toolkit_header(const std::string& name) {
    static const std::vector<std::string> prefixes = {
        "gtk/",  "gdk/",    "gdk-pixbuf/", "glib", "gio/", "gobject/", "webkit2/", "webkit/", "jsc/",
        "JavaScriptCore/", "libsoup/", "X11/", "cairo", "pango/", "libayatana-appindicator/"};
    for (const auto& p : prefixes) {
        if (name.rfind(p, 0) == 0) return true;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// pyrrox_service(<name> [USES a b ...] [LIBS ...]) calls, possibly over several lines.
std::map<std::string, std::set<std::string>> read_declared_services(const fs::path& cmake) {
    std::map<std::string, std::set<std::string>> declared;
    const std::string text = read_file(cmake);
    static const std::regex call(R"(^\s*pyrrox_service\(([^)]*)\))", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
        std::istringstream words((*it)[1].str());
        std::string name;
        words >> name;
        std::set<std::string>& uses = declared[name];
        std::string word;
        bool in_uses = false;
        while (words >> word) {
            if (word == "USES") {
                in_uses = true;
            } else if (word == "LIBS") {
                in_uses = false;
            } else if (in_uses) {
                uses.insert(word);
            }
        }
    }
    return declared;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pyrrox-include-check <src folder>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path services_cmake = root / "services" / "CMakeLists.txt";
    if (!fs::is_regular_file(services_cmake)) {
        std::cerr << "include check: " << services_cmake.string() << " not found\n";
        return 2;
    }
    const auto declared = read_declared_services(services_cmake);
    std::vector<std::string> violations;

    for (const auto& entry : fs::directory_iterator(root / "services")) {
        if (entry.is_directory() && !declared.count(entry.path().filename().string())) {
            violations.push_back("services/" + entry.path().filename().string() +
                                 ": service folder has no pyrrox_service() target");
        }
    }

    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])", std::regex::multiline);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
        const std::string rel = fs::relative(file, root).generic_string();
        const auto slash = rel.find('/');
        const std::string top = slash == std::string::npos ? "" : rel.substr(0, slash);
        const int rank = layer_rank(top);
        std::string service;
        if (top == "services") {
            const auto next = rel.find('/', slash + 1);
            if (next != std::string::npos) service = rel.substr(slash + 1, next - slash - 1);
        }
        const std::string text = read_file(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), include_line); it != std::sregex_iterator();
             ++it) {
            const bool angled = (*it)[1].str() == "<";
            const std::string name = (*it)[2].str();
            if (angled) {
                if (is_toolkit_header(name) && rel.rfind("platform/gtk/", 0) != 0) {
                    violations.push_back(rel + ": toolkit header <" + name + "> outside src/platform/gtk/");
                } else if (top != "platform" && is_os_header(name)) {
                    violations.push_back(rel + ": operating-system header <" + name + "> outside src/platform/");
                }
                continue;
            }
            const auto name_slash = name.find('/');
            if (name_slash == std::string::npos) continue;
            const std::string target_top = name.substr(0, name_slash);
            const int target_rank = layer_rank(target_top);
            if (target_rank < 0 || rank < 0) continue;
            if (target_rank > rank) {
                violations.push_back(rel + ": includes \"" + name + "\" from a higher layer");
                continue;
            }
            if (top == "services" && target_top == "services") {
                const auto next = name.find('/', name_slash + 1);
                const std::string target_service =
                    next == std::string::npos ? "" : name.substr(name_slash + 1, next - name_slash - 1);
                if (target_service.empty() || target_service == service) continue;
                auto found = declared.find(service);
                if (found == declared.end() || !found->second.count(target_service)) {
                    violations.push_back(rel + ": includes \"" + name + "\" but service " + service +
                                         " does not declare " + target_service);
                }
            }
        }
    }

    for (const auto& v : violations) std::cout << v << "\n";
    return violations.empty() ? 0 : 1;
}
