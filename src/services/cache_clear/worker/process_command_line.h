// Another process's command line split into its arguments, read from the
// system as hostile input: the size the system reports, the UNICODE_STRING
// header at the start of the buffer, the number and length of the arguments
// and their UTF-16 are each checked before anything is trusted. The checks
// are pure functions over the buffer and the split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process_calls.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kBrowserScopeUnknown{"cache_clear_browser_scope_unknown"};
inline constexpr ErrorCode kBrowserScopeInvalid{"cache_clear_browser_scope_invalid"};

inline constexpr std::uint32_t kCommandLineMinBytes = 16;
inline constexpr std::uint32_t kCommandLineMaxBytes = 131'072;
inline constexpr int kCommandLineMaxArguments = 1024;
// An argument's terminating zero must lie within its first this many units.
inline constexpr std::size_t kArgumentMaxUnits = 65'536;

// The arguments of the process behind the handle, its program's name first
// as CommandLineToArgvW splits it; "cache_clear_browser_scope_unknown" when
// the system does not give the command line, "..._invalid" when what it gave
// does not hold.
Result<std::vector<std::string>> read_process_command_line(const platform::winproc::ProcessHandleW& process);
// The same for an inventory, read after the process's birth: none when the
// command line cannot be read because the process has exited meanwhile.
Result<std::optional<std::vector<std::string>>> read_running_process_command_line(
    const platform::winproc::ProcessHandleW& process);

// The size of the buffer to query into: the reported size, between 16 and
// 131,072 bytes ("..._unknown" outside), rounded up to a multiple of 8.
Result<std::size_t> command_line_buffer_size(std::uint32_t reported);

// The characters the header at the buffer's start names: their address even
// and not below the buffer, their length even and not above the maximum, and
// their end inside the buffer without overflow ("..._invalid" otherwise).
Result<std::u16string> command_line_text(std::span<const std::byte> buffer);

// The split's arguments as UTF-8: at most 1,024 of them, each with its
// terminating zero within 65,536 units and valid UTF-16 ("..._invalid").
Result<std::vector<std::string>> command_line_arguments(std::span<const char16_t* const> argv);

}  // namespace pyrrox::cache_clear_worker
