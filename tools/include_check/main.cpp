// Checks that the source tree keeps its layers: every include of a project
// header must point at the same layer or one below; a service may include only
// the services it declares in its family's CMakeLists.txt, and only of its own
// family or of one listed before it in src/services/CMakeLists.txt (so the
// families never form a circle); every family has a README.md and every service
// folder a target; no file outside src/platform/ includes an operating-system
// header, and no file outside src/platform/gtk/ includes a header of the
// windowing toolkit (GTK, GDK, GLib, WebKitGTK, libsoup, X11).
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

struct Service {
    std::string name;
    std::string family;
    std::set<std::string> uses;
};

// The families in their order: the add_subdirectory(<family>) lines of
// services/CMakeLists.txt, lowest first.
std::vector<std::string> read_families(const fs::path& cmake) {
    std::vector<std::string> families;
    const std::string text = read_file(cmake);
    static const std::regex call(R"(^\s*add_subdirectory\(\s*([A-Za-z0-9_]+)\s*\))", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
        families.push_back((*it)[1].str());
    }
    return families;
}

// pyrrox_service(<name> [FOLDER f] [USES a b ...] [LIBS ...]) calls of one
// family, possibly over several lines, by "<family>/<folder>".
void read_declared_services(const fs::path& cmake, const std::string& family,
                            std::map<std::string, Service>& by_folder) {
    const std::string text = read_file(cmake);
    static const std::regex call(R"(^\s*pyrrox_service\(([^)]*)\))", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
        std::istringstream words((*it)[1].str());
        Service service;
        service.family = family;
        words >> service.name;
        std::string folder = service.name;
        std::string word;
        std::string section;
        while (words >> word) {
            if (word == "USES" || word == "LIBS" || word == "FOLDER") {
                section = word;
            } else if (section == "USES") {
                service.uses.insert(word);
            } else if (section == "FOLDER") {
                folder = word;
            }
        }
        by_folder[family + "/" + folder] = service;
    }
}

// "<family>/<folder>" of a path below services/, or "" when it has no such two parts.
std::string service_folder_of(const std::string& below_services) {
    const auto first = below_services.find('/');
    if (first == std::string::npos) return "";
    const auto second = below_services.find('/', first + 1);
    if (second == std::string::npos) return "";
    return below_services.substr(0, second);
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
    const std::vector<std::string> families = read_families(services_cmake);
    std::map<std::string, Service> by_folder;
    std::vector<std::string> violations;
    for (const auto& family : families) {
        const fs::path folder = root / "services" / family;
        if (!fs::is_regular_file(folder / "CMakeLists.txt")) {
            violations.push_back("services/" + family + ": family folder has no CMakeLists.txt");
            continue;
        }
        if (!fs::is_regular_file(folder / "README.md")) {
            violations.push_back("services/" + family + ": family folder has no README.md");
        }
        read_declared_services(folder / "CMakeLists.txt", family, by_folder);
    }
    std::map<std::string, const Service*> by_name;
    for (const auto& [folder, service] : by_folder) by_name[service.name] = &service;
    auto family_rank = [&](const std::string& family) {
        return static_cast<int>(std::find(families.begin(), families.end(), family) - families.begin());
    };

    std::vector<fs::path> top_entries;
    for (const auto& entry : fs::directory_iterator(root / "services")) top_entries.push_back(entry.path());
    std::sort(top_entries.begin(), top_entries.end());
    for (const auto& entry : top_entries) {
        const std::string name = entry.filename().string();
        if (!fs::is_directory(entry)) continue;
        if (std::find(families.begin(), families.end(), name) == families.end()) {
            violations.push_back("services/" + name + ": folder is no family of services/CMakeLists.txt");
            continue;
        }
        std::vector<fs::path> inner;
        for (const auto& e : fs::directory_iterator(entry)) inner.push_back(e.path());
        std::sort(inner.begin(), inner.end());
        for (const auto& e : inner) {
            const std::string rel = name + "/" + e.filename().string();
            if (fs::is_directory(e)) {
                if (!by_folder.count(rel)) {
                    violations.push_back("services/" + rel + ": service folder has no pyrrox_service() target");
                }
            } else if (e.extension() == ".h" || e.extension() == ".cpp") {
                violations.push_back("services/" + rel + ": source file outside a service folder");
            }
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
        const Service* service = nullptr;
        if (top == "services") {
            auto found = by_folder.find(service_folder_of(rel.substr(slash + 1)));
            if (found != by_folder.end()) service = &found->second;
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
            if (target_top != "services") continue;
            auto target = by_folder.find(service_folder_of(name.substr(name_slash + 1)));
            if (target == by_folder.end()) {
                violations.push_back(rel + ": includes \"" + name + "\", which is in no service folder");
                continue;
            }
            if (top != "services" || service == nullptr || &target->second == service) continue;
            if (!service->uses.count(target->second.name)) {
                violations.push_back(rel + ": includes \"" + name + "\" but service " + service->name +
                                     " does not declare " + target->second.name);
            } else if (family_rank(target->second.family) > family_rank(service->family)) {
                violations.push_back(rel + ": includes \"" + name + "\" of family " + target->second.family +
                                     ", which stands above family " + service->family);
            }
        }
    }

    for (const auto& [folder, service] : by_folder) {
        for (const auto& used : service.uses) {
            auto found = by_name.find(used);
            if (found == by_name.end()) continue;
            if (family_rank(found->second->family) > family_rank(service.family)) {
                violations.push_back("services/" + service.family + "/CMakeLists.txt: " + service.name + " uses " +
                                     used + " of family " + found->second->family + ", which stands above family " +
                                     service.family);
            }
        }
    }

    for (const auto& v : violations) std::cout << v << "\n";
    return violations.empty() ? 0 : 1;
}
