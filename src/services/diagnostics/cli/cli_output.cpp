/*
 * Turns one diagnostic document into JSON text and sends it through a pair of write and flush
 * callbacks. The ok and limited helpers only fill in the status before handing over to the common
 * print function.
 */
#include "services/diagnostics/cli/cli_output.h"

#include "foundation/json/writer.h"
#include "platform/standard_output.h"

namespace pyrrox::diagnostic_cli {

CliOutputStream CliOutputStream::standard_output() {
    return {[](std::string_view text) { return platform::write_standard_output(text); },
            [] { return platform::flush_standard_output(); }};
}

std::string render_diagnostic_cli_output(const DiagnosticCliOutput& output) {
    json::Writer writer(json::Layout::File);
    writer.begin_object();
    writer.key("command");
    writer.string(output.command);
    writer.key("status");
    writer.string(output.status);
    writer.key("message");
    // The key is printed even without a message: an ok document made by print_ok_cli_output has
    // "message": null.
    if (output.message) writer.string(*output.message);
    else writer.null();
    writer.key("data");
    writer.value(output.data);
    writer.end_object();
    std::string text = writer.take();
    text += '\n';
    return text;
}

Result<void> print_diagnostic_cli_output(const DiagnosticCliOutput& output, const CliOutputStream& stream) {
    // The text is complete before the stream is touched, so it goes out in a single write call. A
    // failed write skips the flush.
    if (auto written = stream.write(render_diagnostic_cli_output(output)); !written) return written;
    return stream.flush();
}

Result<void> print_ok_cli_output(std::string command, json::Value data, const CliOutputStream& stream) {
    return print_diagnostic_cli_output({std::move(command), "ok", std::nullopt, std::move(data)}, stream);
}

Result<void> print_limited_cli_output(std::string command, std::string message, json::Value data,
                                      const CliOutputStream& stream) {
    return print_diagnostic_cli_output({std::move(command), "limited", std::move(message), std::move(data)}, stream);
}

}  // namespace pyrrox::diagnostic_cli
