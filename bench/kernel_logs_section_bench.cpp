// The kernel diagnostic logs section over a capture report at the capture's
// caps (three launches; access, error and process each with 1000 tail lines
// of 200 bytes, 120 socket-pressure and 160 socket-error lines), beside
// `LC_ALL=C grep -c -F -f` of the words the fifteen pattern counters screen
// for (the counters' own list) over the same lines
// in a file; the section's peak resident memory above its baseline, measured
// in a child process of its own, against the report's compact bytes. Prints
// the figures; asserts nothing.
//   cmake --build build --target kernel_logs_section_bench && build/bench/kernel_logs_section_bench [folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/diagnostics/evaluation/kernel_logs_section.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"

namespace {

namespace fs = std::filesystem;
using pyrrox::json::Value;

// Together these give 3 x 3 x (1000 + 120) = 10,080 lines for grep. The 160 socket-error lines of
// each log are in the report but not in that number.
constexpr int kLaunches = 3;
constexpr int kTailLines = 1000;
constexpr int kPressureLines = 120;
constexpr int kErrorLines = 160;
constexpr std::size_t kLineBytes = 200;

// Seven forms used in turn; lines picks one by the running number modulo the size of this list.
const std::vector<std::string> kForms = {
    "INFO [3183291431 12ms] inbound/http[http-in]: inbound connection to example.com:443",
    "INFO [3183291431 15ms] outbound/vless[proxy]: outbound connection to example.com:443",
    "DEBUG [3183291432 3ms] router: match[2] port=443 => route(proxy)",
    "INFO [3183291434 1ms] outbound/block[blocked-quic]: blocked packet connection to 142.250.72.14:443",
    "ERROR [3183291439 2.30s] connection: connection download closed: read tcp 172.19.0.1:50123->203.0.113.7:443: "
    "wsarecv: An existing connection was forcibly closed by the remote host.",
    "ERROR [3183291440 5ms] connection: open connection to example.com:443 using outbound/vless[proxy]: tls: "
    "handshake failure",
    "DEBUG [3183291431 2.30s] connection: connection upload finished",
};

// Brings a line to exactly 200 bytes, padding with x or cutting. The wsarecv form is 206
// characters with its time stamp, so it loses its last word and its number, and its lines are
// identical; the shorter forms keep theirs.
std::string line_of(const std::string& form, int n) {
    std::string line = "+0800 2025-03-14 10:22:33 " + form + " #" + std::to_string(n) + " ";
    line.resize(kLineBytes, 'x');
    return line;
}

// An empty form means the seven forms in turn, starting at seed: seed 1000 starts with the last
// one, as 1000 % 7 is 6. Any other form is repeated with a rising number. The lines are returned
// as an array and also added to the caller's list.
Value lines(int count, int seed, const std::string& form, std::vector<std::string>& all) {
    Value array = Value::array();
    for (int i = 0; i < count; ++i) {
        std::string line =
            form.empty() ? line_of(kForms[(seed + i) % kForms.size()], seed + i) : line_of(form, seed + i);
        // Copied first and moved afterwards; the other way round the list would receive an emptied
        // string.
        all.push_back(line);
        array.push_back(std::move(line));
    }
    return array;
}

// Uses no clock and no random numbers, so two calls give the same report. main depends on that: it
// writes the lines of one call for grep, while the child measures the section over the report of
// another.
Value capture_report(std::vector<std::string>& all) {
    const std::string pressure = "ERROR [3183291440 5ms] connection: dial udp 10.0.0.1:53: no buffer space available";
    const std::string socket_error = "ERROR [3183291441 1ms] connection: read tcp 10.0.0.1:443: connection reset";
    Value launches = Value::array();
    int seed = 0;
    for (int launch = 0; launch < kLaunches; ++launch) {
        Value logs = Value::object();
        for (const char* name : {"access", "error", "process"}) {
            // The counts and sizes are fixed figures and are not worked out from the arrays added
            // below; the socket-error count alone follows its constant.
            Value source = {{"exists", true},
                            {"lineCount", 5000},
                            {"tailLinesMax", 1000},
                            {"scannedBytes", 1 << 20},
                            {"fileSizeBefore", 1 << 20},
                            {"fileSizeAfter", 1 << 20},
                            {"truncatedBytes", 0},
                            {"socketErrorClassCounts", {{"other-socket-error", kErrorLines}}}};
            source["tail"] = lines(kTailLines, seed, "", all);
            source["socketPressureLines"] = lines(kPressureLines, seed, pressure, all);
            // A list that is thrown away: the socket-error lines go into the report but not into
            // the file grep reads.
            std::vector<std::string> ignored;
            source["socketErrorLines"] = lines(kErrorLines, seed, socket_error, ignored);
            // Moves on by the tail's length, so tail numbers run from 0 to 8999 over the nine
            // logs. Pressure and error lines start from the same seed as their log's tail and
            // share its first numbers.
            seed += kTailLines;
            logs[name] = std::move(source);
        }
        launches.push_back({{"launchId", "launch-" + std::to_string(launch)}, {"logs", std::move(logs)}});
    }
    return {{"prepared", true},
            {"captured", true},
            {"active", false},
            {"attachedLaunchCount", kLaunches},
            {"launches", std::move(launches)}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A high-water mark in KiB on Linux; it does not go down when memory is freed.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The section's best time in milliseconds, through a pipe from the child.
double section_in_child() {
    // Empties stdout's buffer before the fork, or the child would print the parent's pending text
    // again.
    std::fflush(stdout);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::vector<std::string> all;
        pyrrox::diagnostic_model::RunnerInput input;
        input.sing_box_diagnostic_logs = capture_report(all);
        // The size of the compact JSON text, used below as the unit for the section's memory.
        const std::size_t report_bytes = input.sing_box_diagnostic_logs.dump().size();
        // The list of lines was a by-product of building the report and the section does not read
        // it, so it is released before measuring.
        all.clear();
        all.shrink_to_fit();
        // Taken once the report exists, so the report's own memory is not charged to the section.
        const long baseline = peak_kib();
        double best = 1e9;
        long first_peak = 0;
        std::string status;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto section = pyrrox::diagnostic_evaluation::build_kernel_logs_section(input);
            best = std::min(best, seconds_since(start));
            // Read after the clock has stopped; it is printed so that a reader can see what the
            // section concluded.
            status = pyrrox::diagnostic_model::json_text(section.status);
            // The first run's peak is kept apart, as later runs may add to the mark or reuse
            // memory already freed.
            if (i == 0) first_peak = peak_kib();
        }
        // The peak is in KiB and the report in bytes, hence the factor 1024 in the ratio: 2048 KiB
        // above the baseline for a report of 1,048,576 bytes prints as 2.00.
        std::printf(
            "section  %8.1f ms  status %-7s report %6.2f MiB  peak above baseline %6.2f MiB (%.2f x the "
            "report; %6.2f MiB after 3)\n",
            best * 1000, status.c_str(), report_bytes / 1048576.0, (first_peak - baseline) / 1024.0,
            (first_peak - baseline) * 1024.0 / static_cast<double>(report_bytes), (peak_kib() - baseline) / 1024.0);
        std::fflush(stdout);
        const double ms = best * 1000;
        // The child leaves through _exit, which flushes nothing, so the row above had to be
        // flushed first.
        if (::write(pipe_ends[1], &ms, sizeof ms) != sizeof ms) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    double ms = 0;
    // A child that ended without sending its time gives an end of pipe, and the result is 0.
    if (::read(pipe_ends[0], &ms, sizeof ms) != sizeof ms) ms = 0;
    ::close(pipe_ends[0]);
    ::waitpid(child, nullptr, 0);
    return ms;
}

// Matches upper and lower case exactly, as no -i is given. Starting the shell and reading the file
// are part of the time, while the section works on a report already in memory.
double grep_count(const fs::path& lines_file, const fs::path& terms) {
    const std::string command = "LC_ALL=C grep -c -F -f '" + terms.string() + "' '" + lines_file.string() + "'";
    double best = 1e9;
    std::string count;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[64] = {};
        // Keeps a question mark when grep printed nothing.
        count = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "?";
        ::pclose(pipe);
        best = std::min(best, seconds_since(start));
    }
    if (!count.empty() && count.back() == '\n') count.pop_back();
    std::printf("grep     %8.1f ms  matching lines %s\n", best * 1000, count.c_str());
    return best * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kernel_logs_section_bench";
    fs::create_directories(folder);
    const fs::path terms = folder / "pattern-terms.txt";
    {
        // Closed at the end of the block, so grep finds the whole list of terms.
        std::ofstream out(terms);
        // The words the fifteen pattern counters screen each line for.
        for (std::string_view term : pyrrox::diagnostic_log_evidence::kernel_log_pattern_words()) out << term << "\n";
    }
    const fs::path lines_file = folder / "tail-and-pressure-lines.log";
    {
        // The report itself is dropped here; the call is made for the lines it collects.
        std::vector<std::string> all;
        capture_report(all);
        std::ofstream out(lines_file, std::ios::binary);
        for (const auto& line : all) out << line << "\n";
        std::printf("lines    %zu (%.2f MiB)\n", all.size(), fs::file_size(lines_file) / 1048576.0);
    }
    // Measured before grep starts, so the two do not compete for the processor.
    const double section = section_in_child();
    const double grep = grep_count(lines_file, terms);
    // A section time of 0, the sign of a failed child, prints as a ratio of 0.00 and should not be
    // read as a fast run.
    std::printf("ratio    %8.2f  (section / grep; goal at most 10)\n", grep > 0 ? section / grep : 0.0);
    // Both inputs are made anew on each run, so nothing but the folder stays behind.
    fs::remove(lines_file);
    fs::remove(terms);
    return 0;
}
