/*
 * Turns what a connection reports about its process, inbound and outbound into a small fixed
 * vocabulary, keyed digests and a bare file name. The process path is checked and normalised in a
 * local copy first; the row is written only after the last refusal, so a refused path changes
 * nothing. The row itself carries the state between calls: its stored path digest reveals a
 * second, different path, and its limited flag then blocks any refill. The inbound and tag lookups
 * are stateless and compare exactly, case included.
 */
#include "services/diagnostics/live_capture/row_classifiers.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/unicode_case.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

constexpr std::size_t kMaxPathBytes = 32'768;
constexpr std::size_t kMaxFileNameBytes = 160;

// The outbound tags the client writes and the outlet class each stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kOutletTags{{
    {"api", ""},
    {"block", "blocked"},
    {"direct", "direct"},
    {"blocked", "blocked"},
    {"direct-out", "direct"},
    {"direct-lan", "direct"},
    {"direct-dns", "direct"},
    {"blocked-quic", "blocked"},
    {"program-proxy", "vpn"},
    {"selected-proxy", "vpn"},
    {"program-blocked", "blocked"},
    {"blocked-lan-noise", "blocked"},
}};

constexpr std::array<std::string_view, 7> kInboundKinds{"tun", "http", "socks", "mixed", "direct", "tproxy",
                                                        "redirect"};

// Bytes of a multi-byte UTF-8 character are all 0x80 or above, so a byte below 0x20 is a character
// of its own. Tab and line breaks count as control characters too.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

bool ends_with_exe(std::string_view text) {
    return text.size() >= 4 && text::equals_ascii_ci(text.substr(text.size() - 4), ".exe");
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The path without its " (...)" tail, or none when it has no ".exe" end and no
// tail of at least two bytes.
std::optional<std::string_view> without_process_tail(std::string_view path) {
    // Tested first, so parentheses inside a file name survive: "C:\a (1).exe" comes back whole.
    if (ends_with_exe(path)) return path;
    if (path.empty() || path.back() != ')') return std::nullopt;
    // For "C:\a\b.exe (42)" the last " (" is at 10 and three bytes follow it, so "C:\a\b.exe"
    // remains. A tail of " ()" leaves one byte and is refused.
    const std::size_t open = path.rfind(" (");
    if (open == std::string_view::npos || path.size() - (open + 2) < 2) return std::nullopt;
    return path.substr(0, open);
}

}  // namespace

bool record_observed_process_path(std::string_view capture_key, LiveRoutingObservation& row, std::string_view path) {
    // Runs on the untrimmed text, so a path with a trailing line break is refused rather than
    // trimmed.
    if (path.size() > kMaxPathBytes || has_control_character(path)) return false;
    const auto cut = without_process_tail(text::trim(path));
    if (!cut || cut->find_first_of("#?@") != std::string_view::npos) return false;

    std::string full(*cut);
    std::replace(full.begin(), full.end(), '/', '\\');
    const bool drive = full.size() >= 3 && is_ascii_letter(full[0]) && full[1] == ':' && full[2] == '\\';
    if (!drive && !text::starts_with(full, "\\\\")) return false;
    const bool starts_character = full.size() > 3 && (static_cast<unsigned char>(full[3]) & 0xc0) != 0x80;
    if (starts_character && full.find(':', 3) != std::string::npos) return false;

    // Both accepted forms contain a backslash, so the search cannot fail. "C:\x.exe" gives the
    // folder "C:" and the file name "x.exe".
    const std::size_t slash = full.rfind('\\');
    const std::string_view folder = std::string_view(full).substr(0, slash);
    const std::string_view file_name = std::string_view(full).substr(slash + 1);
    // The ending is tested again because cutting the tail proves nothing about what stood before
    // it: "C:\a\b (42)" reaches this point as "C:\a\b".
    if (file_name.size() > kMaxFileNameBytes || !ends_with_exe(file_name) ||
        !is_alphanumeric_or(file_name, " ()-._")) {
        return false;
    }

    // Slashes and case are evened out before hashing, so "C:/A/x.exe" and "c:\a\X.EXE" count as
    // one path.
    std::string path_hash = kernel_live_capture::keyed_capture_digest(capture_key, "process-path", to_lower_full(full));
    if (row.process_path_hash && *row.process_path_hash != path_hash) {
        row.exe_name.reset();
        row.process_path_hash.reset();
        row.parent_directory_hash.reset();
        row.process_known = false;
        row.correlation_limited = true;
        return true;
    }
    // The conflict branch cleared the digest, so the comparison above can no longer notice
    // anything; this flag is what stops a third path from filling the row again.
    if (row.correlation_limited) return true;
    row.exe_name = std::string(file_name);
    row.process_path_hash = std::move(path_hash);
    row.parent_directory_hash =
        kernel_live_capture::keyed_capture_digest(capture_key, "process-directory", to_lower_full(folder));
    row.process_known = true;
    return true;
}

std::string classify_inbound_kind(std::string_view inbound_type) {
    // Without a separator the whole text is the head. "tun/tun-in" gives "tun"; "TUN" and an empty
    // text give "unknown".
    const std::string_view head = inbound_type.substr(0, inbound_type.find_first_of("/:["));
    const auto found = std::find(kInboundKinds.begin(), kInboundKinds.end(), head);
    return found == kInboundKinds.end() ? "unknown" : std::string(*found);
}

std::optional<std::string> recognize_outlet_tag(std::string_view text) {
    for (const auto& [tag, outlet] : kOutletTags) {
        if (tag == text) return std::string(tag);
    }
    return std::nullopt;
}

std::optional<std::string> outlet_tag_class(std::string_view tag) {
    for (const auto& [known, outlet] : kOutletTags) {
        if (known == tag) return outlet.empty() ? std::nullopt : std::optional<std::string>(outlet);
    }
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_live_capture
