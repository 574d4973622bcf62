// The report of a one-click run for a reviewer at the command line:
//   diagnostic_assembly_probe <runner input file>
// On the simulated machine of PYRROX_SIM_ROOT: the in-process build, or the
// fallback report when it fails; prints the report's path, its summary word
// and, for a fallback, the reason. A file that is no JSON is handed over as
// its text (a document of the wrong kind). Exit 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/assembly/report_with_fallback.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <runner input file>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto parsed = json::parse(text);
    json::Value document = parsed ? std::move(*parsed) : json::Value(text);
    const auto report = diagnostic_assembly::build_diagnostic_report_with_fallback(
        diagnostic_assembly::standard_resource_folder_lookup(), std::move(document));
    std::printf("%s %s\n", report.report_path.c_str(),
                std::string(diagnostic_model::json_text(report.summary_status)).c_str());
    if (report.upload_ready_payload.contains("fallback")) {
        std::printf("fallback: %s\n", report.upload_ready_payload["reason"].get<std::string>().c_str());
    }
    return 0;
}
