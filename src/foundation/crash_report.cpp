#include "foundation/crash_report.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "foundation/app_paths.h"
#include "foundation/log_files.h"
#include "foundation/timestamp.h"
#include "platform/clock.h"
#include "platform/fatal_signals.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace pyrrox::crash_report {
namespace {

constexpr const char* kHeader = "Pyrrox Crash Report\n===================\n";

std::once_flag g_installed;
std::mutex g_role_mutex;
std::string g_role;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminating{false};
std::atomic<bool> g_in_signal_report{false};

// Resolved at installation so the signal path does no lookup or allocation.
char g_signal_folder[4096];
char g_signal_role[128];
long g_utc_offset_seconds = 0;

void on_terminate() {
    // abort() follows, and its SIGABRT must not write a second report.
    g_terminating = true;
    panic::run_hook(panic::describe(std::current_exception()));
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// --- signal path: fixed buffers, raw writes, no allocation ---

struct Buffer {
    char data[8192];
    std::size_t length = 0;
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(const char* text, std::size_t n) {
        n = std::min(n, sizeof data - length);
        std::memcpy(data + length, text, n);
        length += n;
    }
    void add_number(std::uint64_t value, int width = 0) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 || count < width);
        while (count > 0) add(&digits[--count], 1);
    }
    void add_hex(std::uintptr_t value) {
        add("0x");
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) add(&digits[--count], 1);
    }
    const char* c_str() {
        data[std::min(length, sizeof data - 1)] = '\0';
        return data;
    }
};

void on_fatal_signal(const char* signal_name, const void* address) {
    if (g_terminating.load() || g_signal_folder[0] == '\0') return;
    if (g_in_signal_report.exchange(true)) return;

    std::int64_t now_ns = platform::signal_safe::unix_time_ns();
    std::int64_t seconds = now_ns / 1'000'000'000;
    auto nanos = static_cast<std::uint32_t>(now_ns % 1'000'000'000);
    std::uint32_t pid = platform::signal_safe::process_id();

    // File name: desktop-crash-<role>-<local yyyymmdd-hhmmss.mmm>-<pid>-<counter>.log
    std::int64_t local = seconds + g_utc_offset_seconds;
    std::int64_t days = local / 86400, rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    timestamp::CivilDate date = timestamp::civil_from_days(days);
    Buffer path;
    path.add(g_signal_folder);
    path.add("/desktop-crash-");
    path.add(g_signal_role);
    path.add("-");
    path.add_number(static_cast<std::uint64_t>(date.year), 4);
    path.add_number(date.month, 2);
    path.add_number(date.day, 2);
    path.add("-");
    path.add_number(static_cast<std::uint64_t>(rest / 3600), 2);
    path.add_number(static_cast<std::uint64_t>(rest / 60 % 60), 2);
    path.add_number(static_cast<std::uint64_t>(rest % 60), 2);
    path.add(".");
    path.add_number(nanos / 1'000'000, 3);
    path.add("-");
    path.add_number(pid);
    path.add("-");
    path.add_number(log_files::next_counter());
    path.add(".log");

    int fd = platform::signal_safe::open_append(path.c_str());
    if (fd < 0) return;
    Buffer report;
    report.add(kHeader);
    report.add("role=");
    report.add(g_signal_role);
    report.add("\npid=");
    report.add_number(pid);
    report.add("\nthread=");
    const char* thread = platform::current_thread_name();
    report.add(thread ? thread : (platform::is_main_thread() ? "main" : "unnamed"));
    report.add("\nat=");
    char at[48];
    if (auto length = timestamp::format_rfc3339_utc_to(at, seconds, nanos)) {
        report.add(at, *length);
    } else {
        report.add("<unknown>");
    }
    report.add("\nlocation=<unknown>\npanic=fatal signal ");
    report.add(signal_name);
    report.add(" at address ");
    report.add_hex(reinterpret_cast<std::uintptr_t>(address));
    report.add("\n\nBacktrace\n---------\n");
    platform::signal_safe::write_text(fd, report.data, report.length);
    platform::signal_safe::write_stack_trace(fd);
    platform::signal_safe::write_text(fd, "\n", 1);
    platform::signal_safe::close_file(fd);
}

void copy_text(char* target, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

}  // namespace

std::string build_report(const std::string& role, const panic::PanicInfo& info, std::uint32_t pid, const std::string& at,
                         const std::string& backtrace) {
    std::string text = kHeader;
    text += "role=" + role + "\n";
    text += "pid=" + std::to_string(pid) + "\n";
    text += "thread=" + info.thread + "\n";
    text += "at=" + at + "\n";
    text += "location=" + info.location + "\n";
    text += "panic=" + info.message.value_or("non-string panic payload") + "\n";
    text += "\nBacktrace\n---------\n";
    text += backtrace;
    if (text.back() != '\n') text += '\n';
    return text;
}

void write_crash_report(const std::string& role, const panic::PanicInfo& info) {
    try {
        std::string backtrace = platform::capture_stack_trace();
        std::string at = timestamp::format_rfc3339_utc(platform::now());
        auto path = log_files::create_timestamped_log_file("desktop-crash-" + role);
        if (!path) return;
        auto file = platform::open_for_append(*path);
        if (!file) return;
        (void)platform::write_all(*file, build_report(role, info, platform::current_process_id(), at, backtrace) + "\n");
    } catch (...) {
        // A report must never disturb the fault it describes.
    }
}

std::string installed_role() {
    std::lock_guard lock(g_role_mutex);
    return g_role;
}

void install_crash_report_hook(const std::string& role) {
    std::call_once(g_installed, [&] {
        {
            std::lock_guard lock(g_role_mutex);
            g_role = role;
        }
        panic::Hook previous = panic::take_hook();
        panic::set_hook([role, previous](const panic::PanicInfo& info) {
            write_crash_report(role, info);
            previous(info);
        });
        g_previous_terminate = std::set_terminate(on_terminate);

        copy_text(g_signal_role, sizeof g_signal_role, log_files::sanitize_prefix(role));
        g_utc_offset_seconds = platform::local_utc_offset_seconds();
        if (auto folder = log_files::log_directory(); folder && app_paths::ensure_folder(*folder)) {
            copy_text(g_signal_folder, sizeof g_signal_folder, folder->string());
        }
        platform::install_fatal_signal_handler(on_fatal_signal);
    });
}

}  // namespace pyrrox::crash_report
