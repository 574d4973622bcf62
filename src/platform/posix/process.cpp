/*
 * Answers questions about the running process from procfs and the C library, ends it, and prepares
 * its standard streams. The queries that can fail return the system's error text and code.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sim/faults.h"

namespace pyrrox::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<Path> current_executable_path() {
    if (auto passage = sim::enter_plain_call("GetModuleFileNameW"); !passage) return passage.failure();
    std::error_code ec;
    Path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_text(ec.value()), ec.value());
    return path;
}

Result<Path> final_path(const Path& path) {
    std::error_code ec;
    Path canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error_text(ec.value()), ec.value());
    return canonical;
}

// Arguments in procfs each end with a NUL, so the bytes "a\0\0b\0" give "a", an empty argument and
// "b".
Result<std::vector<std::string>> process_command_line() {
    auto content = read_file("/proc/self/cmdline");
    if (!content) return content.failure();
    std::vector<std::string> args;
    std::string current;
    for (char c : *content) {
        if (c == '\0') {
            args.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next
            // argument.
            current.clear();
        } else {
            current += c;
        }
    }
    // Keeps a last argument that lacks its closing NUL.
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Runs atexit handlers and static destructors, but does not unwind the callers' local objects.
void exit_process(int code) { std::exit(code); }

void fill_closed_standard_streams() {
    for (int stream = 0; stream <= 2; ++stream) {
        // Only EBADF means the number is closed. A closed one left free would go to the next file
        // opened, which would then receive output meant for stdout or stderr.
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as the lower ones are taken by now.
        int fd = ::open("/dev/null", O_RDWR);
        if (fd >= 0 && fd != stream) {
            ::dup2(fd, stream);
            ::close(fd);
        }
    }
}

}  // namespace pyrrox::platform
