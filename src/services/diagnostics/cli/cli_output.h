// The one document each diagnostic command prints on standard output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

// The members in their printed order; "status" is "ok", "limited" or "error".
struct DiagnosticCliOutput {
    std::string command;
    std::string status;
    std::optional<std::string> message;
    json::Value data;
};

// Where the document goes: the process's standard output, or a test's double.
struct CliOutputStream {
    std::function<Result<void>(std::string_view)> write;
    std::function<Result<void>()> flush;

    static CliOutputStream standard_output();
};

// The file layout of the JSON writer (two spaces, data's objects in key
// order), then one line feed.
std::string render_diagnostic_cli_output(const DiagnosticCliOutput& output);

// One write of the rendered text, then a flush; the failed step's text.
Result<void> print_diagnostic_cli_output(const DiagnosticCliOutput& output, const CliOutputStream& stream);
Result<void> print_ok_cli_output(std::string command, json::Value data, const CliOutputStream& stream);
Result<void> print_limited_cli_output(std::string command, std::string message, json::Value data,
                                      const CliOutputStream& stream);

}  // namespace pyrrox::diagnostic_cli
