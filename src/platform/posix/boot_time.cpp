#include "platform/posix/boot_time.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix/procfs.h"

namespace pyrrox::platform::posix {
namespace {

constexpr std::size_t kBootRecordLimit = 32;

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The record's value when it is ours and well formed; nullopt when it is
// missing (errno ENOENT) or must not be trusted.
std::optional<std::uint64_t> read_boot_record(const std::string& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::optional<std::uint64_t> value;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= kBootRecordLimit) {
        char buffer[kBootRecordLimit + 1] = {};
        const ssize_t got = ::read(fd, buffer, kBootRecordLimit);
        std::uint64_t seconds = 0;
        const std::string text = got > 0 ? trimmed_line(std::string(buffer, static_cast<std::size_t>(got))) : "";
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
            procfs::parse_u64(text, seconds) && seconds > 0) {
            value = seconds;
        }
    }
    ::close(fd);
    return value;
}

// Written whole under a name of its own, then linked into place: a reader
// never sees a half-written record, and the first process to link wins.
bool publish_boot_record(const std::string& path, std::uint64_t seconds) {
    const std::string staged = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = std::to_string(seconds) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool linked = written && ::link(staged.c_str(), path.c_str()) == 0;
    ::unlink(staged.c_str());
    return linked;
}

Result<std::uint64_t> kernel_boot_time_seconds() {
    auto system = read_file("/proc/stat");
    if (!system) return system.failure();
    std::string_view text = *system;
    const std::size_t at = text.find("\nbtime ");
    std::uint64_t seconds = 0;
    if (at == std::string_view::npos) return fail("unexpected content in /proc/stat");
    auto boot = procfs::split_fields(text.substr(at + 1));
    if (boot.size() != 2 || !procfs::parse_u64(boot[1], seconds)) return fail("unexpected content in /proc/stat");
    return seconds;
}

std::string boot_record_path() {
    auto boot_id = read_file("/proc/sys/kernel/random/boot_id");
    if (!boot_id) return {};
    std::string id = trimmed_line(*boot_id);
    if (id.empty() || id.size() > 64 || id.find_first_not_of("0123456789abcdef-") != std::string::npos) return {};
    return "/tmp/pyrrox-boot-time-" + std::to_string(::geteuid()) + "-" + id;
}

}  // namespace

std::uint64_t agreed_boot_time(const std::string& record_path, std::uint64_t kernel_btime) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool missing = false;
        if (auto kept = read_boot_record(record_path, missing)) return *kept;
        if (!missing) return kernel_btime;
        if (publish_boot_record(record_path, kernel_btime)) return kernel_btime;
        // Another process linked its record first: read that one.
    }
    return kernel_btime;
}

Result<std::uint64_t> boot_time_seconds() {
    static std::mutex mutex;
    static std::optional<std::uint64_t> kept;
    std::lock_guard lock(mutex);
    if (kept) return *kept;
    auto kernel = kernel_boot_time_seconds();
    if (!kernel) return kernel.failure();
    const std::string record = boot_record_path();
    kept = record.empty() ? *kernel : agreed_boot_time(record, *kernel);
    return *kept;
}

}  // namespace pyrrox::platform::posix
