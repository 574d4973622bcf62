/*
 * Loads the runner's JSON test input from the source tree and builds the service sets the tests
 * run on. Input goes through parsing, key folding and deserialization; a failed parse or
 * deserialization throws with its reason. The in-memory services start from the fixture ones and
 * replace the report directory, writing and removal.
 */
#include "runner_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/sections/section_network_double.h"
#include "support/build_paths.h"

namespace pyrrox::diagnostic_runner::testing {

std::string fixture_path() {
    return (pyrrox::testing::source_dir() / "tests/services/diagnostics/runner/runner_input_from_off.json").string();
}

json::Value fixture_document() {
    // A file that fails to open raises nothing here: it reads as empty text, which the parse below
    // has to reject.
    std::ifstream file(fixture_path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto document = json::parse(text);
    if (!document) throw std::runtime_error("fixture: " + document.failure().text());
    diagnostic_model::fold_legacy_runner_input_keys(*document);
    return std::move(*document);
}

diagnostic_model::RunnerInput input_from(json::Value document) {
    auto input = diagnostic_model::RunnerInput::deserialize(std::move(document));
    if (!input) throw std::runtime_error("runner input: " + input.error());
    return std::move(*input);
}

diagnostic_model::RunnerInput fixture_input(const json::Value& options_redaction) {
    json::Value document = fixture_document();
    // Set before deserializing, and as any JSON value, so a test can also pass a non-string mode.
    document["options"]["redaction"] = options_redaction;
    return input_from(std::move(document));
}

diagnostic_sections::SectionNetwork fixture_network() {
    return diagnostic_sections::testing::runner_test_network(
        {{kPlantedHost, {{}, diagnostic_sections::testing::kBrokenLookupText}}});
}

RunnerServices fixture_services(pyrrox::testing::FakeTime& time) {
    return standard_runner_services(time, time, fixture_network());
}

RunnerServices memory_services(pyrrox::testing::FakeTime& time, MemoryFiles& files) {
    RunnerServices services = fixture_services(time);
    services.report_directory = []() -> Result<platform::Path> { return platform::Path("/reports"); };
    // The lambdas hold `files` by reference, so it must outlive the returned services and their
    // copies. Writing a path again replaces its content.
    services.write_file = [&files](const platform::Path& path, std::string_view bytes) -> Result<void> {
        files.files[path.string()] = std::string(bytes);
        return success();
    };
    // Erasing a path that was never written does nothing.
    services.remove_file = [&files](const platform::Path& path) { files.files.erase(path.string()); };
    return services;
}

}  // namespace pyrrox::diagnostic_runner::testing
