// Feeds one JSON file to the diagnostic model's readers and prints what they
// made of it, for a reviewer at the command line:
//   diagnostic_model_probe runner-input <file>   the legacy folding, then the
//       runner input: one line per field in declared order, or the failure text
//   diagnostic_model_probe report <file>         a diagnostic report read from
//       its value, as report assembly reads it back: its summary and one line
//       per section, or the failure text
// Exit status 0 when the document reads, 1 when it is refused, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_model;

namespace {

// A free value in brief: short ones whole, long ones by kind and size.
std::string brief(const json::Value& value) {
    std::string text = json::to_compact(value);
    if (text.size() <= 72) return text;
    if (value.is_object()) return "object of " + std::to_string(value.size()) + " members";
    if (value.is_array()) return "array of " + std::to_string(value.size()) + " elements";
    return text.substr(0, 69) + "...";
}

int refused(const std::string& text) {
    std::printf("refused: %s\n", text.c_str());
    return 1;
}

int runner_input(const std::string& text) {
    auto document = json::parse(text);
    if (!document) return refused(document.failure().text());
    fold_legacy_runner_input_keys(*document);
    auto input = RunnerInput::deserialize(std::move(*document));
    if (!input) return refused(input.error());
    const json::Value members = input->to_value();
    for (const auto& field : RunnerInput::schema().fields()) {
        std::printf("%s: %s\n", std::string(field.key).c_str(), brief(members.at(std::string(field.key))).c_str());
    }
    return 0;
}

int report(const std::string& text) {
    auto document = json::parse(text);
    if (!document) return refused(document.failure().text());
    auto read = DiagnosticReport::from_value(*document);
    if (!read) return refused(read.error());
    std::printf("reportId: %s\nsummaryStatus: %s\nsections: %zu\n", read->report_id.c_str(),
                std::string(json_text(read->summary_status)).c_str(), read->sections.size());
    for (const auto& section : read->sections) {
        std::printf("  %s: %s, %llu ms, %zu checks\n", section.key.c_str(),
                    std::string(json_text(section.status)).c_str(),
                    static_cast<unsigned long long>(section.duration_ms), section.items.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s runner-input|report <file>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const std::string mode = argv[1];
    if (mode == "runner-input") return runner_input(text);
    if (mode == "report") return report(text);
    std::fprintf(stderr, "usage: %s runner-input|report <file>\n", argv[0]);
    return 2;
}
