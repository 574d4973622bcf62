// The figures the start-up and connect benchmarks print beside their totals:
// instants on the wall clock (milliseconds since 1970) read from the places
// that keep them (a process's start in /proc, the page's timing marks, the
// runtime attempt trace's event times), and the stages between them printed
// as "[ figure ] <what>: <n> ms" lines for bench/first_paint.sh.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pyrrox::testing {

std::int64_t wall_ms(std::chrono::system_clock::time_point at);
std::int64_t wall_ms_now();

// When process `pid` started (clock-tick precision), nothing when it is gone.
std::optional<std::int64_t> process_start_wall_ms(int pid);
// The children of `parent` whose short name (/proc/<pid>/comm) is `name`.
std::vector<int> child_processes_named(int parent, const std::string& name);

// An RFC 3339 time in UTC ("...Z" or "+00:00") in milliseconds; nothing otherwise.
std::optional<std::int64_t> rfc3339_wall_ms(const std::string& text);

// The script whose result `page_marks` reads: the page's time origin, its
// navigation timing and every "pyrrox:" mark.
extern const char* const kPageTimingScript;
// The latest wall time of the mark `name` ("pyrrox:" left out) in what the
// script answered, nothing when the page has none.
std::optional<std::int64_t> page_mark_wall_ms(const nlohmann::json& timing, const std::string& name);

// Named instants of one wait, in the order they happen: each is printed as
// the time since the first, "[ figure ] <wait> <nn> <stage>: <ms> ms"; an
// instant not seen, or seen before the first (an earlier wait's), is said to
// be missing.
class StageFigures {
public:
    explicit StageFigures(std::string wait) : wait_(std::move(wait)) {}
    void at(const std::string& stage, std::optional<std::int64_t> wall);
    void print() const;

private:
    std::string wait_;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> instants_;
};

}  // namespace pyrrox::testing
