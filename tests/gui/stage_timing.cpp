#include "gui/stage_timing.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace pyrrox::testing {

std::int64_t wall_ms(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::int64_t wall_ms_now() { return wall_ms(std::chrono::system_clock::now()); }

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields of /proc/<pid>/stat after the name (which may hold spaces).
std::vector<std::string> stat_fields(int pid) {
    const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;  // fields[0] is the state (field 3 of stat)
}

}  // namespace

std::optional<std::int64_t> process_start_wall_ms(int pid) {
    const auto fields = stat_fields(pid);
    if (fields.size() < 20) return std::nullopt;
    const double ticks = std::stod(fields[19]);  // field 22: start time after boot, in clock ticks
    double uptime = 0;
    const auto now = wall_ms_now();
    std::istringstream(read_whole("/proc/uptime")) >> uptime;
    const double boot_ms = static_cast<double>(now) - uptime * 1000.0;
    return static_cast<std::int64_t>(boot_ms + ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

std::vector<int> child_processes_named(int parent, const std::string& name) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string base = entry.path().filename().string();
        if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(base);
        const auto fields = stat_fields(pid);
        if (fields.size() < 2 || std::stoi(fields[1]) != parent) continue;
        std::string comm = read_whole("/proc/" + base + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) found.push_back(pid);
    }
    return found;
}

std::optional<std::int64_t> rfc3339_wall_ms(const std::string& text) {
    std::tm parts{};
    int fraction_at = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &fraction_at) != 6) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    std::size_t at = static_cast<std::size_t>(fraction_at);
    std::int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        int digits = 0;
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
            if (digits < 3) millis = millis * 10 + (text[at] - '0');
        }
        for (; digits < 3; ++digits) millis *= 10;
    }
    const std::string zone = text.substr(at);
    if (zone != "Z" && zone != "+00:00") return std::nullopt;
    return static_cast<std::int64_t>(::timegm(&parts)) * 1000 + millis;
}

const char* const kPageTimingScript = R"JS(
var nav = performance.getEntriesByType('navigation')[0] || null;
return {
  origin: performance.timeOrigin,
  responseEnd: nav ? nav.responseEnd : null,
  marks: performance.getEntriesByType('mark').filter(function (m) { return m.name.indexOf('pyrrox:') === 0; })
    .map(function (m) { return { name: m.name.substring(7), at: m.startTime }; })
};)JS";

std::optional<std::int64_t> page_mark_wall_ms(const nlohmann::json& timing, const std::string& name) {
    if (!timing.is_object() || !timing["origin"].is_number()) return std::nullopt;
    std::optional<double> latest;
    for (const auto& mark : timing.value("marks", nlohmann::json::array())) {
        if (mark.value("name", "") == name && mark["at"].is_number()) latest = mark["at"].get<double>();
    }
    if (!latest) return std::nullopt;
    return static_cast<std::int64_t>(timing["origin"].get<double>() + *latest);
}

void StageFigures::at(const std::string& stage, std::optional<std::int64_t> wall) { instants_.emplace_back(stage, wall); }

void StageFigures::print() const {
    if (instants_.empty() || !instants_.front().second) return;
    const std::int64_t origin = *instants_.front().second;
    int number = 0;
    for (const auto& [stage, wall] : instants_) {
        ++number;
        if (!wall || *wall < origin) {  // an instant of an earlier wait is not this one's
            std::cerr << "[ stage ] " << wait_ << " " << number << " " << stage << ": not seen\n";
            continue;
        }
        std::cerr << "[ figure ] " << wait_ << " " << (number < 10 ? "0" : "") << number << " " << stage << ": "
                  << (*wall - origin) << " ms\n";
    }
}

}  // namespace pyrrox::testing
