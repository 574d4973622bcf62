// A kernel that ends before it is ready says why on its last lines: a FATAL
// line on standard error ("FATAL[0000] start inbound/http[http-in]: listen
// tcp 127.0.0.1:22109: bind: address already in use"), or an error line of its
// log. The launch tells that line as the kernel wrote it (its colour codes
// removed), and a bind failure on one of the fixed ports in the words the
// launch refuses another program's port with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// Joins the wait's text and the kernel's line.
inline constexpr std::string_view kKernelWroteMark = "; the kernel wrote: ";
// The most of a kernel's output file the launch reads: its end.
inline constexpr std::uint64_t kKernelOutputTail = 64 * 1024;

// The last FATAL or PANIC line of `written`, else its last ERROR line, with
// terminal controls removed and the line's own white space trimmed; a line
// counts by its level word in the kernel's forms: "FATAL[0000] ...", or after
// the time part of a timestamped log line ("+0800 2025-03-14 10:22:33 ERROR
// ..."). None when no such line is there.
std::optional<std::string> last_kernel_failure_line(std::string_view written);

// The end (at most kKernelOutputTail bytes) of a file that received the
// kernel's output, opened as a regular file of its own (a link is refused),
// and its failure line. None when it cannot be read or holds none.
std::optional<std::string> read_kernel_failure_line(const platform::Path& output);

// The fixed port a kernel line says it could not bind ("listen tcp
// <address>:<port>: bind: ..."), when it is one of the kernel's fixed ports.
std::optional<std::uint16_t> fixed_port_bind_failure(std::string_view line);

// A kernel that ended before it was ready: `exited` is the wait's text
// ("sing-box exited before becoming ready: exit code: 1"), `line` the
// kernel's failure line when it wrote one. Without a line, `exited`. With one,
// "<exited>; the kernel wrote: <line>"; when the line is a bind failure on a
// fixed port, the port-taken sentence for that port and whatever owner the
// owner tables name there ("unknown", process 0, when they name none: a socket
// bound but not listening) goes first, and the failure's code is
// `kKernelPortTaken`.
Error describe_kernel_start_failure(std::string_view exited, const std::optional<std::string>& line,
                                    const platform::Path& kernel_executable);

// The part of a failure text that tells a kernel's own account of its end,
// from the wait's "sing-box exited" to the end of the kernel's line; none
// when `text` carries no "; the kernel wrote: ".
std::optional<std::string> find_kernel_start_failure(std::string_view text);

}  // namespace pyrrox::kernel_process
