// The Windows shell's program start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// ShellExecuteW(nullptr, "runas", file, parameters, nullptr, SW_SHOWNORMAL).
// The result follows the shell: above 32 when the program was started, else an
// error code (2 file not found, 5 access denied: also a declined elevation prompt).
// Does not wait for the new process.
std::intptr_t shell_execute_runas(const Path& file, const std::string& parameters);

// ShellExecuteW(nullptr, "open", target, nullptr, nullptr, SW_SHOWNORMAL): the
// target (a URL) handed to its default handler as one argument. Fails with
// "ShellExecuteW open failed code={n}" when the shell's result is 32 or less.
// On the simulated machine each call is recorded in shell.json ("opens":
// verb, target, time) and nothing is started.
Result<void> shell_execute_open(const std::string& target);

// ShellExecuteExW with the verb "runas", SEE_MASK_NOCLOSEPROCESS, no working
// folder and the window hidden: the started process, whose handle this process
// keeps (waits and the exit code; dropping it closes the handle, never ends the
// process). A failure carries the Win32 error: 1223 (ERROR_CANCELLED) for a
// declined prompt, unlike ShellExecuteW's 5.
Result<ChildProcess> shell_execute_ex_runas(const Path& file, const std::string& parameters);

}  // namespace pyrrox::platform
