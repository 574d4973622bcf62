/*
 * Calls the injected clear once and prints its outcome as one document. Failures go through
 * print_then_fail, so the printed message and the returned error are the same text.
 */
#include "services/diagnostics/cli/cleanup_command.h"

#include <string>

namespace pyrrox::diagnostic_cli {
namespace {

constexpr const char* kCommand = "cleanup";

Result<void> print_then_fail(json::Value data, const std::string& message, const CliOutputStream& output) {
    // When printing fails, that error is returned in place of `message`.
    if (auto printed = print_diagnostic_cli_output({kCommand, "error", message, std::move(data)}, output); !printed) {
        return printed;
    }
    return fail(message);
}

Result<void> report_failure(const std::string& message, const CliOutputStream& output) {
    return print_then_fail(json::Value{{"message", message}, {"success", false}}, message, output);
}

}  // namespace

Result<void> run_cleanup_command(const ClearNetworkResidue& clear, const CliOutputStream& output) {
    // Calling an empty std::function would throw, so this is answered first.
    if (!clear) return report_failure("network recovery is not available in this process", output);
    auto outcome = clear();
    if (!outcome) return report_failure(outcome.error(), output);
    auto data = outcome->to_value();
    if (!data) return report_failure("failed to serialize network recovery result: " + data.error(), output);
    // Serialized before this test, so an unsuccessful clear still prints its whole result as data.
    if (!outcome->success) return print_then_fail(std::move(data).value(), outcome->message, output);
    return print_ok_cli_output(kCommand, std::move(data).value(), output);
}

}  // namespace pyrrox::diagnostic_cli
