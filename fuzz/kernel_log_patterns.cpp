// The kernel log patterns over any bytes: the census of lines as the kernel
// writes them, coloured or not, and the scan that reads a launch's log. A
// text without its terminal control sequences holds none and loses nothing
// more when stripped again, and each of its lines is that line stripped alone;
// a coloured level word changes no answer; the census counts each line at
// most once per key and quotes only the lines it was given, as their words
// read; no line the scan keeps holds an escape.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/log_evidence/log_window_scan.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "vocabulary/text.h"

using namespace pyrrox;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool holds_escape(std::string_view text) { return text.find('\x1b') != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string stripped = text::strip_terminal_controls(input);
    fuzz::require(!holds_escape(stripped), "a stripped text holds no escape");
    fuzz::require(stripped.size() <= input.size(), "stripping adds nothing");
    fuzz::require(text::strip_terminal_controls(stripped) == stripped, "a stripped text has nothing more to strip");

    const std::vector<std::string> lines = lines_of(input);
    std::vector<std::string> plain;
    for (const std::string& line : lines) {
        const std::string colored = "\x1b[31m" + line + "\x1b[0m";
        for (std::string_view key : diagnostic_evaluation::kKernelLogPatternKeys) {
            fuzz::require(diagnostic_log_evidence::matches_kernel_log_pattern(key, line) ==
                              diagnostic_log_evidence::matches_kernel_log_pattern(key, colored),
                          "a coloured line answers as its words do");
        }
        plain.push_back(text::strip_terminal_controls(line));
    }
    fuzz::require(lines_of(stripped) == plain, "a line reads alike stripped alone or inside its text");

    const json::Value census = diagnostic_evaluation::aggregate_kernel_log_pattern_counters(lines);
    fuzz::require(census == diagnostic_evaluation::aggregate_kernel_log_pattern_counters(plain),
                  "the census of the lines is the census of their words");
    for (std::string_view key : diagnostic_evaluation::kKernelLogPatternKeys) {
        const std::string name(key);
        const std::uint64_t count = census["patternCounters"][name].get<std::uint64_t>();
        fuzz::require(count <= lines.size(), "a key counts each line at most once");
        const json::Value& samples = census["patternSamples"][name.substr(0, name.size() - 5)];
        fuzz::require(samples.size() == std::min<std::uint64_t>(count, 3), "up to three samples of what counted");
        for (const json::Value& sample : samples) {
            const std::string& text = sample.get<std::string>();
            fuzz::require(!holds_escape(text), "a sample holds no escape");
            fuzz::require(std::find(plain.begin(), plain.end(), text) != plain.end(), "a sample is a line given");
        }
    }

    diagnostic_log_evidence::KernelLogWindow window;
    window.bytes = std::string(input);
    window.file_size_before = window.open_file_size = window.file_size_after_path = input.size();
    const json::Value scan = diagnostic_log_evidence::scan_kernel_log_window(std::move(window));
    for (const char* set : {"tail", "socketErrorLines", "socketPressureLines"}) {
        for (const json::Value& line : scan[set]) fuzz::require(!holds_escape(line.get<std::string>()), set);
    }
    return 0;
}
