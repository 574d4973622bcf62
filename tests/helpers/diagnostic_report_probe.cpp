// The report's text forms, its self check and the redaction of one report
// string, for a reviewer at the command line:
//   diagnostic_report_probe full <report.json>    the text form the runner writes
//   diagnostic_report_probe short <report.json>   the short text form
//   diagnostic_report_probe check <report.json>   the self-check section, as JSON
//   diagnostic_report_probe redact <key> default|debug   each line of standard
//       input as the report would show it under that key
// A report file is the report's JSON value (as `DiagnosticReport::to_value`
// writes it). Exit status 0, 1 when the report is refused, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/report/self_check.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

using namespace pyrrox;

namespace {

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s full|short|check <report.json>\n       %s redact <key> default|debug\n", self,
                 self);
    return 2;
}

int redact(const std::string& key, const std::string& mode) {
    if (mode != "default" && mode != "debug") return 2;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::printf("%s\n", diagnostic_redaction::redact_diagnostic_value(line, key, mode == "debug").c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return usage(argv[0]);
    const std::string mode = argv[1];
    if (mode == "redact") return argc == 4 && redact(argv[2], argv[3]) == 0 ? 0 : usage(argv[0]);
    if (argc != 3) return usage(argv[0]);
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto document = json::parse(text);
    if (!document) {
        std::printf("refused: %s\n", document.failure().text().c_str());
        return 1;
    }
    auto report = diagnostic_model::DiagnosticReport::from_value(*document);
    if (!report) {
        std::printf("refused: %s\n", report.error().c_str());
        return 1;
    }
    if (mode == "full") {
        std::fputs(diagnostic_report::render_diagnostic_report_with_tcp_evidence(*report).c_str(), stdout);
    } else if (mode == "short") {
        std::fputs(diagnostic_report::render_diagnostic_report_text(*report).c_str(), stdout);
    } else if (mode == "check") {
        std::printf("%s\n", diagnostic_report::finalize_diagnostic_report(*report).serialize_pretty().c_str());
    } else {
        return usage(argv[0]);
    }
    return 0;
}
