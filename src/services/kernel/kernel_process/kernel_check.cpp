/*
 * Runs the kernel's own "check" command on a configuration and turns its exit status into a
 * result. The kernel is resolved, verified and started with only standard error piped; a polling
 * loop then drains that pipe, looks for an exit and watches the time limit, in that order. The
 * ways out of the loop that find no exit code end and collect the child first.
 */
#include "services/kernel/kernel_process/kernel_check.h"

#include "platform/child_process.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kernel_process {

namespace {

// Ends a check run that is still going, and collects it.
void end_run(platform::ChildProcess& child) {
    (void)child.terminate(1);
    (void)child.wait();
}

std::string failure_text(std::uint32_t code, const std::string& standard_error) {
    std::string text = "sing-box config validation failed with status " + exit_status_text(code);
    // The kernel colours its fatal line even into a pipe.
    std::string decoded = utf16::to_utf8(utf16::from_utf8(standard_error));
    text::strip_terminal_controls_in_place(decoded);
    std::string_view trimmed = text::trim(decoded);
    // Output that is blank after trimming adds nothing, so the message does not end in a bare
    // colon.
    if (!trimmed.empty()) text += ": " + std::string(trimmed);
    return text;
}

}  // namespace

Result<void> validate_kernel_config(const platform::Path& config_path, const std::optional<platform::Path>& resource_dir,
                                    const Clock& clock, Sleeper& sleeper) {
    platform::Path kernel = resolve_kernel_binary(resource_dir);
    // Needed because resolve_kernel_binary returns a path even when no candidate exists.
    if (!platform::file_metadata(kernel)) return fail("sing-box binary is missing");
    auto verified = open_verified_kernel_binary(kernel, resource_dir);
    if (!verified) return verified.failure();
    auto folder = kernel_binary_parent_dir(kernel);
    if (!folder) return folder.failure();

    platform::LaunchRequest request;
    request.executable = kernel;
    // Points into `verified`, which must therefore stay alive until the start below.
    request.image = &verified->file;
    request.arguments = {"check", "-c", config_path.string()};
    request.working_folder = *folder;
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::null_device();
    request.standard_error = platform::StdioTarget::pipe();
    auto child = platform::ChildProcess::start(request);
    if (!child) return child.failure();

    const auto started = clock.steady_now();
    std::string standard_error;
    for (;;) {
        // Drained on every turn, because a child blocked on a full pipe could not exit and would
        // run into the time limit.
        auto read = child->read_piped_output(platform::OutputStream::Error, standard_error, kKernelCheckErrorLimit);
        if (!read) {
            end_run(*child);
            return read.failure();
        }
        auto code = child->exit_code();
        if (!code) {
            end_run(*child);
            return code.failure();
        }
        if (*code) {
            // What it wrote just before it ended is still in the pipe.
            (void)child->read_piped_output(platform::OutputStream::Error, standard_error, kKernelCheckErrorLimit);
            if (**code == 0) return success();
            return fail(failure_text(**code, standard_error));
        }
        // Tested after the exit code, so a run found finished is judged by its status even when
        // the limit has passed.
        if (clock.steady_now() - started >= kKernelCheckTimeout) {
            end_run(*child);
            return fail(Errc::timeout, "sing-box config validation timed out after " +
                                           std::to_string(kKernelCheckTimeout.count()) + " ms");
        }
        sleeper.sleep_for(kKernelCheckPollStep);
    }
}

}  // namespace pyrrox::kernel_process
