// The kernel log scan of a capture over generated kernel logs of 8 MiB, 64 MiB
// and 1 GiB (the kernel's line forms with about one media line in seven, a few
// socket errors and pressure lines), beside `LC_ALL=C grep -c -i -F` of the 13
// media words on the same bytes, and each scan's peak resident memory above
// its baseline, measured in a child process of its own. Also a window of
// invalid bytes and a single 8 MiB line. Prints the figures and, per size, the
// scan's time over grep's on the last 8 MiB (the goal: at most 5); asserts
// nothing.
//   cmake --build build --target kernel_log_scan_bench && build/bench/kernel_log_scan_bench [folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/diagnostics/log_evidence/log_file_scan.h"

namespace {

namespace fs = std::filesystem;
using pyrrox::diagnostic_log_evidence::scan_kernel_log_file;

// Written one to a line into the pattern file for grep. A line holding two of them still counts
// once, because grep -c counts lines and not matches.
const char* kMediaWords[] = {"youtube.com", "youtu.be",  "youtubei", "youtube.googleapis", "youtube-nocookie",
                             "googlevideo", "videoplayback", "ytimg", "ggpht", "googleusercontent", "gvt1", "gvt2",
                             "gvt3"};

// Fourteen forms, of which two hold a media word (googlevideo and ytimg), which gives the one line
// in seven. Adding or removing a form changes that share and the counts printed.
std::vector<std::string> line_forms() {
    const std::string at = "+0800 2025-03-14 10:22:33 ";
    return {
        at + "INFO [3183291431 12ms] inbound/http[http-in]: inbound connection from 127.0.0.1:50412",
        at + "INFO [3183291431 12ms] inbound/http[http-in]: inbound connection to example.com:443",
        at + "INFO [3183291431 15ms] outbound/vless[proxy]: outbound connection to example.com:443",
        at + "INFO [3183291432 3ms] router: found process path: C:\\Program Files\\Browser\\browser.exe",
        at + "DEBUG [3183291432 3ms] router: match[2] port=443 => route(proxy)",
        at + "INFO [3183291433 1.5s] outbound/vless[proxy]: outbound connection to rr3---sn-abc.googlevideo.com:443",
        at + "DEBUG [3183291431 2.30s] connection: connection upload finished",
        at + "INFO [3183291434 1ms] outbound/block[blocked-quic]: blocked packet connection to 142.250.72.14:443",
        at + "ERROR [3183291434 1ms] connection: listen packet connection using  using outbound/block[blocked-quic]: "
             "operation not permitted",
        at + "INFO [3183291435 8ms] inbound/tun[tun-in]: inbound packet connection to 172.19.0.2:53",
        at + "INFO [3183291436 40ms] outbound/vless[proxy]: outbound connection to i.ytimg.com:443",
        at + "TRACE [3183291431 2.30s] connection: connection download closed",
        at + "INFO [3183291437 1ms] inbound/http[http-in]: inbound connection to api.example.org:443",
        at + "INFO [3183291438 2ms] outbound/direct[direct]: outbound connection to 203.0.113.7:443",
    };
}

// Socket failures, kept apart from the common forms so that generate can mix them in at a lower
// rate.
std::vector<std::string> rare_forms() {
    const std::string at = "+0800 2025-03-14 10:22:34 ";
    return {
        at + "ERROR [3183291439 2.30s] connection: connection download closed: read tcp "
             "172.19.0.1:50123->203.0.113.7:443: wsarecv: An existing connection was forcibly closed by the remote "
             "host.",
        at + "ERROR [3183291440 5ms] connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: "
             "dial tcp 203.0.113.7:443: connectex: An operation on a socket could not be performed because the "
             "system lacked sufficient buffer space or because a queue was full.",
    };
}

// Builds one chunk in memory and writes it over and over, so a 1 GiB file needs no more memory
// than a small one. The result has exactly the size asked for, which main relies on when it
// decides whether a file can be used again.
void generate(const fs::path& path, std::uint64_t size) {
    const auto forms = line_forms();
    const auto rare = rare_forms();
    std::string chunk;
    for (int round = 0; round < 200; ++round) {
        for (const auto& line : forms) chunk += line + "\n";
        // True in 10 of the 200 rounds, so a chunk holds 200 x 14 + 10 x 2 = 2820 lines, 20 of
        // them rare.
        if (round % 20 == 0)
            for (const auto& line : rare) chunk += line + "\n";
    }
    std::ofstream out(path, std::ios::binary);
    std::uint64_t written = 0;
    // Stops before a chunk would pass the size, so written never exceeds it and the subtraction
    // below cannot wrap.
    while (written + chunk.size() <= size) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
    }
    // Fills up the last bytes, fewer than one chunk, with a single line that has no newline at its
    // end.
    const std::string rest(size - written, 'x');
    out << rest;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB. It is a high-water mark that does not fall when memory is freed, so
    // callers subtract a baseline, and a second scan in the same process could hide behind the
    // first one's peak.
    return usage.ru_maxrss;
}

// One scan in a child of its own: the best of three times, the media count and
// the peak resident memory above the child's baseline. Gives the best time in
// milliseconds (through a pipe from the child).
double scan_in_child(const std::string& name, const fs::path& path) {
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // the child's own flush.
    std::fflush(stdout);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 0;
    // If the fork fails, the code below runs as the parent: with the write end closed the read
    // finds the end of the pipe and the result is 0.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const long baseline = peak_kib();
        double best = 1e9;
        std::uint64_t media = 0;
        long first_peak = 0;  // after the first scan, before the allocator has seen one
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto scan = scan_kernel_log_file(path);
            best = std::min(best, seconds_since(start));
            // Falls back to 0 when the key is absent, so a scan without the count still prints its
            // row.
            media = scan.value("mediaLineTotalCount", std::uint64_t{0});
            if (i == 0) first_peak = peak_kib();
        }
        std::printf("%-30s scan %7.1f ms  mediaLineTotalCount %7llu  peak above baseline %6.2f MiB (%6.2f after 3)\n",
                    name.c_str(), best * 1000, static_cast<unsigned long long>(media),
                    (first_peak - baseline) / 1024.0, (peak_kib() - baseline) / 1024.0);
        // _exit does not flush stdio, so without this the row could be lost when the output is a
        // file or a pipe.
        std::fflush(stdout);
        const double ms = best * 1000;
        // Sent as the raw bytes of a double, which is enough between a process and its fork. Eight
        // bytes fit the pipe's buffer, so the child does not wait for the parent to read.
        if (::write(pipe_ends[1], &ms, sizeof ms) != sizeof ms) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    double ms = 0;
    // The parent's write end is closed by now, so a child that dies early ends the read instead of
    // leaving it waiting; the time is then 0.
    if (::read(pipe_ends[0], &ms, sizeof ms) != sizeof ms) ms = 0;
    ::close(pipe_ends[0]);
    ::waitpid(child, nullptr, 0);
    return ms;
}

// The time runs from popen to the end of pclose, so it includes starting the shell and grep as
// well as reading the file. That weighs more on the 8 MiB inputs than on a whole large file.
double grep_count(const std::string& name, const fs::path& path, const fs::path& words) {
    const std::string command = "LC_ALL=C grep -c -i -F -f '" + words.string() + "' '" + path.string() + "'";
    double best = 1e9;
    std::string count;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[64] = {};
        // A question mark stands for no output at all, which keeps it apart from a count of 0.
        count = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "?";
        ::pclose(pipe);
        best = std::min(best, seconds_since(start));
    }
    if (!count.empty() && count.back() == '\n') count.pop_back();
    std::printf("%-30s grep %7.1f ms  count %s\n", name.c_str(), best * 1000, count.c_str());
    return best * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kernel_log_scan_bench";
    fs::create_directories(folder);
    const fs::path words = folder / "media-words.txt";
    {
        // The block closes the stream, so the words are on disk before the first grep opens them.
        std::ofstream out(words);
        for (const char* word : kMediaWords) out << word << "\n";
    }
    const struct {
        const char* name;
        std::uint64_t size;
    } sizes[] = {{"8MiB", 8ull << 20}, {"64MiB", 64ull << 20}, {"1GiB", 1ull << 30}};
    for (const auto& s : sizes) {
        const fs::path file = folder / (std::string("kernel-") + s.name + ".log");
        // Generated logs stay in the folder and are used again when the size matches. The content
        // is not compared, so after a change to the line forms the old files have to be deleted by
        // hand.
        if (!fs::exists(file) || fs::file_size(file) != s.size) generate(file, s.size);
        const fs::path last = folder / (std::string("kernel-") + s.name + "-last8MiB.log");
        // 8388608 is 8 x 1024 x 1024. For the 8 MiB log the cut is the whole file.
        const std::string cut = "tail -c 8388608 '" + file.string() + "' > '" + last.string() + "'";
        if (std::system(cut.c_str()) != 0) return 1;
        const double scan = scan_in_child(std::string(s.name) + " file", file);
        const double grep = grep_count(std::string(s.name) + " last 8 MiB", last, words);
        // The scan was given the whole file and grep the cut. A scan_in_child that failed returns
        // 0 and shows here as a ratio of 0.00.
        std::printf("%-30s ratio %6.2f  (scan / grep of the last 8 MiB; goal at most 5)\n", s.name,
                    grep > 0 ? scan / grep : 0.0);
        // Printed for comparison; the returned time is not used.
        if (s.size > (8ull << 20)) grep_count(std::string(s.name) + " whole file", file, words);
        fs::remove(last);
    }
    {
        const fs::path file = folder / "invalid-bytes.log";
        // C3 opens a two-byte UTF-8 sequence, but here another C3 or a newline follows it, so no
        // valid character is formed. With a newline at 0, 97, 194 and so on, the lines are 96
        // invalid bytes long.
        std::string bytes(8ull << 20, '\xC3');
        for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = '\n';
        // The temporary stream is closed at the end of this statement, so the scan sees the
        // complete file.
        std::ofstream(file, std::ios::binary) << bytes;
        scan_in_child("8 MiB of invalid bytes", file);
        fs::remove(file);
    }
    {
        const fs::path file = folder / "one-line.log";
        // The telling words stand at the front and the padding follows without a newline, so the
        // scan has to handle 8 MiB as one line.
        std::string line = "+0800 2025-03-14 10:22:33 ERROR googlevideo websocket creating connection queue was full "
                           "socket error tcp: 203.0.113.7:443 ";
        std::string bytes = line;
        while (bytes.size() < (8ull << 20)) bytes += "a";
        std::ofstream(file, std::ios::binary) << bytes;
        scan_in_child("one 8 MiB line in every set", file);
        fs::remove(file);
    }
    return 0;
}
