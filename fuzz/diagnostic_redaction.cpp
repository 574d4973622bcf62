// The redaction of report strings and of free text over any bytes: whatever
// the key and the mode, no share link of the eight schemes, in any letter
// case, is left in what `redact_diagnostic_value` or `redact_proxy_urls`
// returns; and the report's text forms and self check take any texts.
#include <array>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/report/self_check.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

using namespace pyrrox;

namespace {

constexpr std::array<std::string_view, 8> kSchemes = {"vless://", "vmess://",    "trojan://",    "ss://",
                                                      "ssr://",   "hysteria://", "hysteria2://", "tuic://"};

bool holds_a_scheme(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    for (std::string_view scheme : kSchemes) {
        if (lower.find(scheme) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    // Up to the first NUL the key, the rest the value; with no NUL the key is
    // empty and the whole input the value.
    const std::size_t split = input.find('\0');
    const std::string_view key = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
    const std::string_view value = split == std::string_view::npos ? input : input.substr(split + 1);

    for (bool debug : {false, true}) {
        fuzz::require(!holds_a_scheme(diagnostic_redaction::redact_diagnostic_value(value, key, debug)),
                      "no share link is left in a redacted report value");
    }
    fuzz::require(!holds_a_scheme(diagnostic_redaction::redact_proxy_urls(input)),
                  "no share link is left in redacted free text");

    diagnostic_model::DiagnosticReport report;
    report.report_id = std::string(key);
    diagnostic_model::DiagnosticSection section;
    section.key = "tcp-only-evidence";
    section.title = std::string(key);
    section.items.push_back(diagnostic_model::DiagnosticCheckResult::make(
        "m7-tcp-only-evidence-bundle", diagnostic_model::DiagnosticStatus::Warn, std::string(value),
        json::Value{{"text", std::string(value)}, {"ratio", static_cast<double>(size) / 3}}));
    report.sections.push_back(std::move(section));
    const std::string text = diagnostic_report::render_diagnostic_report_with_tcp_evidence(report);
    fuzz::require(text.find('\r') == std::string::npos, "no carriage return is written");
    const auto check = diagnostic_report::finalize_diagnostic_report(report);
    fuzz::require(check.items.size() == 1, "the self check holds one check");
    fuzz::require(check.items[0].details.at("textLength").get<std::size_t>() == text.size(),
                  "the self check measures the full text form");
    return 0;
}
