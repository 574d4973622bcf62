#include "services/diagnostics/environment/version_probe.h"

#include <optional>
#include <vector>

#include "platform/child_process.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "vocabulary/text.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_environment {

namespace {

void end_probe(platform::ChildProcess& child) {
    (void)child.terminate(1);
    (void)child.wait();
}

// Both outputs read once without waiting: standard output kept to its limit,
// standard error dropped.
Result<void> drain(platform::ChildProcess& child, std::string& output) {
    std::string dropped;
    auto out = child.read_piped_output(platform::OutputStream::Output, output, kVersionOutputLimit);
    if (!out) return out.failure();
    auto err = child.read_piped_output(platform::OutputStream::Error, dropped, 0);
    if (!err) return err.failure();
    return success();
}

}  // namespace

std::optional<std::string> version_from_output(std::string_view output) {
    std::string decoded = utf8::decode_lossy(output);
    text::strip_terminal_controls_in_place(decoded);
    std::string_view line = decoded;
    if (auto end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    for (std::string_view token : text::split_white_space(text::trim(line))) {
        if (token.front() >= '0' && token.front() <= '9' && token.find('.') != std::string_view::npos) {
            return std::string(token);
        }
    }
    return std::nullopt;
}

Result<std::string> probe_kernel_version(const platform::Path& kernel, const platform::File& image,
                                         const VersionProbeTiming& timing) {
    process_helper::record_process_launch_audit(kernel.string(), {"version"}, kVersionProbePurpose);
    platform::LaunchRequest request;
    request.executable = kernel;
    request.image = &image;
    request.arguments = {"version"};
    request.creation_flags = platform::kCreateNoWindow;
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::pipe();
    request.standard_error = platform::StdioTarget::pipe();
    auto child = platform::ChildProcess::start(request);
    if (!child) return child.failure();

    const auto started = timing.clock->steady_now();
    std::string output;
    for (;;) {
        if (auto read = drain(*child, output); !read) {
            end_probe(*child);
            return read.failure();
        }
        auto code = child->exit_code();
        if (!code) {
            end_probe(*child);
            return code.failure();
        }
        if (*code) {
            // What it wrote just before it ended is still in the pipes.
            (void)drain(*child, output);
            if (**code != 0) {
                return fail("sing-box version command failed: " + kernel_process::exit_status_text(**code));
            }
            auto version = version_from_output(output);
            if (!version) return fail("sing-box version output missing semantic version");
            return std::move(*version);
        }
        if (timing.clock->steady_now() - started >= timing.timeout) {
            end_probe(*child);
            return fail("sing-box version command timed out after " + std::to_string(timing.timeout.count()) + " ms");
        }
        timing.sleeper->sleep_for(kVersionProbePollStep);
    }
}

}  // namespace pyrrox::diagnostic_environment
