/*
 * Turns what a kernel wrote before it ended into an error a person can act on. The tail of its
 * output is searched for the last fatal or error line, and that line for a failed bind on one of
 * the fixed ports. If there is one, the current owner of the port is looked up and named ahead of
 * the exit text. The last function finds the exit text again inside a longer message.
 */
#include "services/kernel/kernel_process/start_failure.h"

#include <algorithm>

#include "services/kernel/kernel_process/port_owners.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {
namespace {

enum class Severity { None, Error, Fatal };

Severity severity_of_word(std::string_view word) {
    if (word == "FATAL" || word == "PANIC") return Severity::Fatal;
    if (word == "ERROR") return Severity::Error;
    return Severity::None;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next blank-separated word of `line` from `at`, `at` moved past it.
std::string_view next_word(std::string_view line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    return line.substr(start, at - start);
}

// "FATAL[0000] ..." (the time since the start in brackets), or
// "<offset> <date> <time> ERROR ..." with the log's timestamp.
Severity severity_of(std::string_view line) {
    // The bracket form counts only with a severity word directly before "[" and nothing but digits
    // inside, as in "FATAL[0000]". A timestamped line that has brackets later on fails this and
    // goes on to the second form.
    const std::size_t bracket = line.find('[');
    if (bracket != std::string_view::npos && line.size() > bracket && line.find(']', bracket) != std::string_view::npos) {
        const std::size_t close = line.find(']', bracket);
        const Severity level = severity_of_word(line.substr(0, bracket));
        if (level != Severity::None && all_digits(line.substr(bracket + 1, close - bracket - 1))) return level;
    }
    std::size_t at = 0;
    const std::string_view offset = next_word(line, at);
    // The first word must be a sign and digits, such as "+0200"; without this test the fourth word
    // of an ordinary sentence could pass for a level.
    if (offset.size() < 2 || (offset[0] != '+' && offset[0] != '-') || !all_digits(offset.substr(1))) {
        return Severity::None;
    }
    (void)next_word(line, at);  // date
    (void)next_word(line, at);  // time
    return severity_of_word(next_word(line, at));
}

}  // namespace

// Terminal colour codes are stripped first, since they would otherwise stand between the line
// start and the severity word. Later lines overwrite earlier ones, so the last of each kind
// remains.
std::optional<std::string> last_kernel_failure_line(std::string_view written) {
    const std::string plain = text::strip_terminal_controls(written);
    std::optional<std::string> fatal;
    std::optional<std::string> error;
    std::size_t from = 0;
    while (from < plain.size()) {
        std::size_t end = plain.find('\n', from);
        if (end == std::string::npos) end = plain.size();
        const std::string_view line = text::trim(std::string_view(plain).substr(from, end - from));
        switch (severity_of(line)) {
            case Severity::Fatal: fatal = std::string(line); break;
            case Severity::Error: error = std::string(line); break;
            case Severity::None: break;
        }
        from = end + 1;
    }
    // A fatal line wins even when an error line follows it; the error serves only when no fatal
    // line was found.
    return fatal ? fatal : error;
}

std::optional<std::string> read_kernel_failure_line(const platform::Path& output) {
    auto file = platform::open_regular_file_for_reading(output);
    if (!file) return std::nullopt;
    auto identity = platform::handle_identity(*file);
    if (!identity) return std::nullopt;
    // A file no larger than the tail is read from its start, which also keeps the subtraction from
    // wrapping below zero. After a seek the first line may be cut, and counts only if the rest
    // still has a severity form.
    if (identity->size > kKernelOutputTail && !platform::seek_to(*file, identity->size - kKernelOutputTail)) {
        return std::nullopt;
    }
    auto tail = platform::read_up_to(*file, kKernelOutputTail);
    if (!tail) return std::nullopt;
    return last_kernel_failure_line(*tail);
}

std::optional<std::uint16_t> fixed_port_bind_failure(std::string_view line) {
    constexpr std::string_view kListen = "listen tcp ";
    constexpr std::string_view kBind = ": bind: ";
    for (std::size_t at = line.find(kListen); at != std::string_view::npos; at = line.find(kListen, at + 1)) {
        const std::size_t address = at + kListen.size();
        const std::size_t bind = line.find(kBind, address);
        // With no bind mark after this address there is none after a later one either, so the
        // search ends.
        if (bind == std::string_view::npos) return std::nullopt;
        // Starts one character before the mark, because the mark itself begins with a colon.
        const std::size_t colon = line.rfind(':', bind - 1);
        if (colon == std::string_view::npos || colon < address) continue;
        const auto port = text::parse_decimal_u64(line.substr(colon + 1, bind - colon - 1));
        if (!port) continue;
        // Compared at full width before the cast, so a number too large for a port cannot be cut
        // down into a fixed one.
        if (std::find(kKernelFixedPorts.begin(), kKernelFixedPorts.end(), *port) != kKernelFixedPorts.end()) {
            return static_cast<std::uint16_t>(*port);
        }
    }
    return std::nullopt;
}

// Without a line the error is the exit text alone; with one, the line is added; only a bind
// failure on a fixed port gets the kKernelPortTaken code.
Error describe_kernel_start_failure(std::string_view exited, const std::optional<std::string>& line,
                                    const platform::Path& kernel_executable) {
    if (!line) return fail(std::string(exited));
    std::string told = std::string(exited) + std::string(kKernelWroteMark) + *line;
    const auto port = fixed_port_bind_failure(*line);
    if (!port) return fail(std::move(told));
    // Stands when the search names nobody for this port, for example because the other program has
    // let go of it since: the bind failure is still reported, with pid 0 and an unknown program.
    ForeignPortOwner owner{*port, 0, std::string(kUnknownProgram)};
    for (const ForeignPortOwner& found : find_foreign_port_owners(kernel_executable)) {
        if (found.port == *port) {
            owner = found;
            break;
        }
    }
    return fail(kKernelPortTaken, foreign_port_owner_message(owner) + " " + told);
}

std::optional<std::string> find_kernel_start_failure(std::string_view text) {
    constexpr std::string_view kStart = "sing-box exited before ";
    const std::size_t mark = text.find(kKernelWroteMark);
    if (mark == std::string_view::npos) return std::nullopt;
    // Searches backwards from the mark, so the nearest exit sentence before it is taken. Whatever
    // stands ahead, such as the port owner's sentence, is dropped, and the result runs to the end
    // of `text`.
    const std::size_t start = text.rfind(kStart, mark);
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start));
}

}  // namespace pyrrox::kernel_process
