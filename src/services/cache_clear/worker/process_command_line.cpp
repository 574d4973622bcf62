/*
 * Reads another process's command line in stages, each checking what the next relies on: a size
 * query, a bounded buffer, the text its header points to, the split into arguments and their
 * conversion to UTF-8. The first stage that fails ends the read with its own code. The variant for
 * running processes adds one question after a failure: whether the process has simply ended.
 */
#include "services/cache_clear/worker/process_command_line.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_worker {

namespace winproc = platform::winproc;

Result<std::size_t> command_line_buffer_size(std::uint32_t reported) {
    if (reported < kCommandLineMinBytes || reported > kCommandLineMaxBytes) return fail_code(kBrowserScopeUnknown);
    // Rounding up lets the buffer be made of whole 64-bit words: 17 reported bytes give 24, while
    // 16 stays 16.
    return (static_cast<std::size_t>(reported) + 7) / 8 * 8;
}

Result<std::u16string> command_line_text(std::span<const std::byte> buffer) {
    if (buffer.size() < sizeof(winproc::UnicodeString)) return fail_code(kBrowserScopeInvalid);
    winproc::UnicodeString header;
    std::memcpy(&header, buffer.data(), sizeof header);
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uint64_t address = header.buffer;
    // The header holds an absolute address, which must point back into this same buffer; only then
    // can it be turned into an offset for the copy below.
    if (address % 2 != 0 || address < start) return fail_code(kBrowserScopeInvalid);
    if (header.length % 2 != 0 || header.length > header.maximum_length) return fail_code(kBrowserScopeInvalid);
    // Checked before the addition, since a wrapped `end` would be small and pass the bounds test.
    if (address > std::numeric_limits<std::uint64_t>::max() - header.length) return fail_code(kBrowserScopeInvalid);
    const std::uint64_t end = address + header.length;
    if (end > static_cast<std::uint64_t>(start) + buffer.size()) return fail_code(kBrowserScopeInvalid);
    // `length` counts bytes, so 10 bytes make 5 characters. The string adds its own terminator, so
    // the buffer needs none.
    std::u16string text(header.length / 2, u'\0');
    std::memcpy(text.data(), buffer.data() + (address - start), header.length);
    return text;
}

Result<std::vector<std::string>> command_line_arguments(std::span<const char16_t* const> argv) {
    if (argv.size() > static_cast<std::size_t>(kCommandLineMaxArguments)) return fail_code(kBrowserScopeInvalid);
    std::vector<std::string> arguments;
    arguments.reserve(argv.size());
    for (const char16_t* argument : argv) {
        if (argument == nullptr) return fail_code(kBrowserScopeInvalid);
        std::size_t units = 0;
        while (units < kArgumentMaxUnits && argument[units] != u'\0') ++units;
        // Reaching the limit means no zero was found, so the longest accepted argument has 65,535
        // units.
        if (units == kArgumentMaxUnits) return fail_code(kBrowserScopeInvalid);
        const std::u16string_view text(argument, units);
        if (!utf16::is_valid_utf16(text)) return fail_code(kBrowserScopeInvalid);
        arguments.push_back(utf16::to_utf8(text));
    }
    return arguments;
}

Result<std::vector<std::string>> read_process_command_line(const winproc::ProcessHandleW& process) {
    // The first query has no buffer and is made only for the size, so its status is ignored. If it
    // writes nothing, `reported` stays 0 and the minimum size check refuses it.
    std::uint32_t reported = 0;
    (void)winproc::nt_query_information_process(process, winproc::kProcessCommandLineInformation, nullptr, 0,
                                                &reported);
    auto size = command_line_buffer_size(reported);
    if (!size) return size.failure();
    // Zeroed, and aligned for the header.
    std::vector<std::uint64_t> storage(*size / 8, 0);
    const std::uint32_t status = winproc::nt_query_information_process(
        process, winproc::kProcessCommandLineInformation, storage.data(), static_cast<std::uint32_t>(*size), &reported);
    if (status != winproc::kStatusSuccess) return fail_code(kBrowserScopeUnknown);
    auto text = command_line_text(std::as_bytes(std::span(storage)));
    if (!text) return text.failure();
    auto split = winproc::command_line_to_argv_w(text->c_str());
    if (!split) return fail_code(kBrowserScopeInvalid);
    return command_line_arguments(std::span(split->argv(), static_cast<std::size_t>(split->argc())));
}

Result<std::optional<std::vector<std::string>>> read_running_process_command_line(
    const winproc::ProcessHandleW& process) {
    auto arguments = read_process_command_line(process);
    if (arguments) return std::optional<std::vector<std::string>>{std::move(arguments).value()};
    // Asked only after the read failed, so arguments already obtained are kept even if the process
    // has ended since. If it still runs, or its exit code cannot be read, the original failure
    // stands.
    auto exit = winproc::get_exit_code_process(process);
    if (exit && *exit != winproc::kStillActive) return std::optional<std::vector<std::string>>{};
    return arguments.failure();
}

}  // namespace pyrrox::cache_clear_worker
