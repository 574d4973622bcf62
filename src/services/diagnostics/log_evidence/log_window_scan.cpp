#include "services/diagnostics/log_evidence/log_window_scan.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "services/diagnostics/log_evidence/log_file_scan.h"
#include "services/diagnostics/log_evidence/scan_line_tests.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/saturating.h"
#include "vocabulary/text.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Lines end at a line feed, a carriage return right before it dropped; a text
// ending in a line feed has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A counted set: every match counted, the last `cap` kept.
struct CountedSet {
    explicit CountedSet(std::size_t limit) : cap(limit) {}
    std::size_t cap;
    std::uint64_t total = 0;
    std::deque<std::string_view> kept;

    void add(std::string_view line) {
        add_saturating(total);
        kept.push_back(line);
        if (kept.size() > cap) kept.pop_front();
    }
};

// The ASCII lower-cased copy every test of one line reads, in a buffer reused
// from line to line.
void lower_into(std::string& lower, std::string_view line) { text::ascii_lower_into(lower, line); }

template <class Lines>
json::Value array_of(const Lines& lines) {
    json::Value out = json::Value::array();
    for (std::string_view line : lines) out.push_back(std::string(line));
    return out;
}

void write_counted(json::Value& out, const std::string& name, const CountedSet& set) {
    // "mediaLines" gives "mediaLinesMax", "mediaLineTotalCount", ...
    const std::string stem = name.substr(0, name.size() - 5);  // without "Lines"
    out[name] = array_of(set.kept);
    out[name + "Max"] = set.cap;
    out[name + "Truncated"] = set.total > set.cap;
    out[stem + "LineTotalCount"] = set.total;
    out[stem + "LineCount"] = set.kept.size();
}

}  // namespace

json::Value scan_kernel_log_window(KernelLogWindow window) {
    const std::uint64_t scanned = window.bytes.size();
    const std::uint64_t after = std::max(window.open_file_size, window.file_size_after_path);
    std::uint64_t end = window.scan_start;
    add_saturating(end, scanned);

    // The tail is the last 256 KiB read; a window no larger is the tail, and is
    // decoded and redacted once.
    const std::uint64_t tail_size = std::min<std::uint64_t>(scanned, kernel_log_tail_bytes_max);
    // The kernel colours its level words on its standard streams; every line
    // leaves the scan as its words read, without those sequences.
    std::string tail_text = utf8::decode_lossy(std::string_view(window.bytes).substr(scanned - tail_size));
    text::strip_terminal_controls_in_place(tail_text);
    std::string wider_text;
    if (scanned > tail_size) {
        wider_text = utf8::decode_lossy(window.bytes);
        text::strip_terminal_controls_in_place(wider_text);
    }
    std::string().swap(window.bytes);
    tail_text = diagnostic_redaction::redact_proxy_urls(tail_text);
    if (scanned > tail_size) wider_text = diagnostic_redaction::redact_proxy_urls(wider_text);
    const std::string_view scanned_text = scanned > tail_size ? std::string_view(wider_text) : std::string_view(tail_text);

    json::Value out = json::Value::object();
    out["fileSizeBefore"] = window.file_size_before;
    out["fileSizeAfter"] = after;
    out["totalBytes"] = after;
    out["fileChangedDuringScan"] =
        window.file_size_before != after || window.open_file_size != window.file_size_after_path;
    out["scanBytesMax"] = kernel_log_scan_bytes_max;
    out["scanStartByte"] = window.scan_start;
    out["scannedBytes"] = scanned;
    out["scanEndByte"] = end;
    out["scanTruncated"] =
        end < window.file_size_before || end < after || window.file_size_before > kernel_log_scan_bytes_max;
    out["tailBytesMax"] = kernel_log_tail_bytes_max;
    out["truncatedBytes"] = end - tail_size;

    {
        std::vector<std::string_view> tail_lines = split_lines(tail_text);
        const std::size_t from = tail_lines.size() > kernel_log_tail_lines_max
                                     ? tail_lines.size() - kernel_log_tail_lines_max
                                     : 0;
        json::Value tail = json::Value::array();
        for (std::size_t i = from; i < tail_lines.size(); ++i) tail.push_back(std::string(tail_lines[i]));
        out["tailLinesMax"] = kernel_log_tail_lines_max;
        out["lineCount"] = tail.size();
        out["tail"] = std::move(tail);
    }

    const std::vector<std::string_view> lines = split_lines(scanned_text);
    CountedSet media{kernel_log_media_lines_max};
    CountedSet carrier{kernel_log_media_carrier_lines_max};
    CountedSet unsniffed{kernel_log_unsniffed_tcp443_lines_max};
    CountedSet quic{kernel_log_quic_block_lines_max};
    // One lower-cased copy and one search for the tests' words per line; the
    // word groups are kept for the backward walks.
    std::vector<ScanLineWords> words(lines.size());
    std::string lower;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        lower_into(lower, line);
        const ScanLineWords w = words[i] = scan_line_words(lower);
        if (is_youtube_media_line_lower(lower, w)) media.add(line);
        if (is_media_carrier_line_lower(lower, w)) carrier.add(line);
        if (is_unsniffed_tcp443_line_lower(lower, w)) unsniffed.add(line);
        if (is_quic_block_dispatch_line_lower(lower, w)) quic.add(line);
    }
    write_counted(out, "mediaLines", media);
    write_counted(out, "mediaCarrierLines", carrier);
    write_counted(out, "unsniffedTcp443Lines", unsniffed);
    write_counted(out, "quicBlockLines", quic);

    // The pressure and error sets walk back from the last line and stop at
    // their caps; only the kept lines are counted and classed.
    struct Classed {
        std::string_view line;
        std::string_view label;
    };
    std::vector<Classed> pressure;
    std::vector<Classed> errors;
    for (std::size_t i = lines.size(); i > 0 && (pressure.size() < kernel_log_socket_pressure_lines_max ||
                                                 errors.size() < kernel_log_socket_error_lines_max);) {
        const std::string_view line = lines[--i];
        const ScanLineWords w = words[i];
        if (!w.may_be_socket_evidence()) continue;
        lower_into(lower, line);
        if (pressure.size() < kernel_log_socket_pressure_lines_max)
            if (auto transport = scan_buffer_pressure_transport_lower(lower, w)) pressure.push_back({line, *transport});
        if (errors.size() < kernel_log_socket_error_lines_max)
            if (auto label = classify_scan_socket_error_lower(lower, w)) errors.push_back({line, *label});
    }
    std::reverse(pressure.begin(), pressure.end());
    std::reverse(errors.begin(), errors.end());

    json::Value pressure_lines = json::Value::array();
    std::map<std::string, std::uint64_t> pressure_counts;
    for (const Classed& c : pressure) {
        pressure_lines.push_back(std::string(c.line));
        ++pressure_counts[std::string(c.label)];
    }
    out["socketPressureLinesMax"] = kernel_log_socket_pressure_lines_max;
    out["socketPressureLineCount"] = pressure.size();
    out["socketPressureLines"] = std::move(pressure_lines);
    out["socketPressureClassCounts"] = json::Value::object();
    for (const auto& [label, count] : pressure_counts) out["socketPressureClassCounts"][label] = count;

    json::Value error_lines = json::Value::array();
    json::Value error_counts = json::Value::object();
    json::Value error_samples = json::Value::object();
    for (const Classed& c : errors) {
        const std::string label(c.label);
        error_lines.push_back(std::string(c.line));
        error_counts[label] = error_counts.value(label, std::uint64_t{0}) + 1;
        json::Value& samples = error_samples[label];
        if (samples.is_null()) samples = json::Value::array();
        if (samples.size() < kernel_log_socket_error_samples_max) samples.push_back(std::string(c.line));
    }
    out["socketErrorLinesMax"] = kernel_log_socket_error_lines_max;
    out["socketErrorLineCount"] = errors.size();
    out["socketErrorLines"] = std::move(error_lines);
    out["socketErrorClassCounts"] = std::move(error_counts);
    out["socketErrorClassSamples"] = std::move(error_samples);
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
