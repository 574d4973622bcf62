/*
 * Renders a report in both forms, gathers findings from each, and turns the merged list into a
 * one-item section that passes only when the list is empty. Share-link schemes and UUID-like runs
 * are found here, while node identities come from `diagnostic_redaction`. The functions keep no
 * state between calls.
 */
#include "services/diagnostics/report/self_check.h"

#include <algorithm>
#include <array>

#include "services/diagnostics/report/report_text.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

constexpr std::string_view kSeparator = "://";
// The names before "://" whose links redaction removes; a finding is the name
// with its separator, in lower case.
constexpr std::array<std::string_view, 8> kSchemeNames = {"vless", "vmess",    "trojan",    "ss",
                                                          "ssr",   "hysteria", "hysteria2", "tuic"};
constexpr std::string_view kUuidFinding = "uuid-like-value";

bool is_uuid_run_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// Each run is measured at its full extent, then judged by length and hyphen count, not by where
// the hyphens stand. The usual 8-4-4-4-12 grouping has 32 digits and 4 hyphens, so 36 bytes; a
// 40-digit hash without hyphens does not count. No byte is tested as part of two runs, so the scan
// stays linear.
bool has_uuid_like_run(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_uuid_run_byte(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        std::size_t hyphens = 0;
        while (at < text.size() && is_uuid_run_byte(text[at])) hyphens += text[at++] == '-' ? 1 : 0;
        if (at - start == 36 && hyphens == 4) return true;
    }
    return false;
}

constexpr std::string_view kPassMessage = "Rendered report and JSON payload passed sensitive-material self-check";
constexpr std::string_view kFailMessage = "Rendered report or JSON payload still contains sensitive-looking material";

}  // namespace

std::vector<std::string> find_sensitive_text_markers(std::string_view text) {
    // A scheme is found where its name stands right before a separator, plain
    // ("://") or percent-encoded, which is where the redaction finds a link.
    std::array<bool, kSchemeNames.size()> found{};
    // A plain separator contains "://" and an encoded one needs a '%', so text with neither skips
    // the lower-case copy and the search.
    if (text.find("://") != std::string_view::npos || text.find('%') != std::string_view::npos) {
        const std::string lower = text::ascii_lower(text);
        for (std::size_t i = 0; i < kSchemeNames.size(); ++i) {
            const std::string_view name = kSchemeNames[i];
            for (std::size_t at = lower.find(name); at != std::string::npos && !found[i]; at = lower.find(name, at + 1)) {
                found[i] = diagnostic_redaction::proxy_link_separator_length(lower, at + name.size()) != 0;
            }
        }
    }
    std::vector<std::string> findings;
    for (std::size_t i = 0; i < kSchemeNames.size(); ++i) {
        if (found[i]) findings.push_back(std::string(kSchemeNames[i]) + std::string(kSeparator));
    }
    if (has_uuid_like_run(text)) findings.emplace_back(kUuidFinding);
    std::sort(findings.begin(), findings.end());
    return findings;
}

DiagnosticSection finalize_diagnostic_report(const diagnostic_model::DiagnosticReport& report, const Clock& clock,
                                             const diagnostic_redaction::NodeIdentity& identity, bool debug) {
    // Taken before rendering, so the section's duration covers both forms and their scans.
    const auto start = clock.steady_now();
    const std::string text = render_diagnostic_report_with_tcp_evidence(report);
    // The project's writer cannot fail; were the JSON form ever empty, the
    // scan would cover the text alone and `jsonLength` say 0.
    const std::string json_form = report.serialize();
    std::vector<std::string> findings = find_sensitive_text_markers(text);
    for (auto& finding : find_sensitive_text_markers(json_form)) findings.push_back(std::move(finding));
    for (const std::string* form : {&text, &json_form}) {
        for (auto& finding : diagnostic_redaction::find_node_identities(*form, identity, debug)) {
            findings.push_back(std::move(finding));
        }
    }
    std::sort(findings.begin(), findings.end());
    findings.erase(std::unique(findings.begin(), findings.end()), findings.end());

    const bool clean = findings.empty();
    json::Value details{{"findings", findings}, {"jsonLength", json_form.size()}, {"textLength", text.size()}};
    std::vector<DiagnosticCheckResult> items;
    items.push_back(DiagnosticCheckResult::make("redaction-self-check",
                                                clean ? DiagnosticStatus::Pass : DiagnosticStatus::Fail,
                                                std::string(clean ? kPassMessage : kFailMessage), std::move(details)));
    return DiagnosticSection::make("report-self-check", "Report Self Check", start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_report
