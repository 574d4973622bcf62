/*
 * Finds the kernel configuration file, reads it under a size cap, checks its encoding, parses it
 * and passes the document to the summarizer of its layout. The steps run in that order, and the
 * first one that fails ends the run with an outcome object that carries a status instead of a
 * summary.
 */
#include "services/diagnostics/config_summary/kernel_config_summary.h"

#include <utility>

#include "foundation/json/text_reader.h"
#include "foundation/record_file.h"
#include "services/diagnostics/config_summary/legacy_summary.h"
#include "services/diagnostics/config_summary/sing_box_summary.h"
#include "services/state/startup_recovery/data_dir.h"
#include "vocabulary/utf16.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

json::Value error_outcome(std::string error, const std::string& path) {
    json::Value outcome = json::Value::object();
    outcome["error"] = std::move(error);
    outcome["path"] = path;
    outcome["status"] = "error";
    return outcome;
}

}  // namespace

std::string summary_path_text(const platform::Path& path) { return utf8::decode_lossy(path.string()); }

bool is_sing_box_layout(const json::Value& document) {
    return document.is_object() && document.contains("route") && document.contains("experimental");
}

json::Value summarize_kernel_config_file(const platform::Path& path) {
    const std::string path_text = summary_path_text(path);
    // Any failure to read the attributes counts as missing, not only an absent file.
    if (!platform::file_metadata(path)) {
        json::Value outcome = json::Value::object();
        outcome["path"] = path_text;
        outcome["status"] = "missing";
        return outcome;
    }
    auto bytes = record_file::read_file_capped(path, kKernelConfigSummaryReadLimit);
    if (!bytes) {
        if (bytes.code().common() == Errc::too_large) {
            return error_outcome("kernel configuration too large: " + path_text, path_text);
        }
        return error_outcome(bytes.error(), path_text);
    }
    // The file can vanish between the attribute check above and the read, so a read that succeeds
    // without content has its own error.
    if (!*bytes) return error_outcome("kernel configuration disappeared while it was read: " + path_text, path_text);
    // Checked before the parse, so a bad encoding is reported as such and not as invalid JSON.
    if (auto fault = utf16::utf8_error(**bytes)) return error_outcome(*fault, path_text);
    auto document = json::parse(**bytes);
    if (!document) return error_outcome("invalid json: " + document.failure().text(), path_text);
    // Whatever lacks either marker key goes to the legacy summarizer, even valid JSON that is no
    // object, such as [].
    if (is_sing_box_layout(*document)) return summarize_sing_box_config(path_text, *document);
    return summarize_legacy_kernel_config(path_text, *document);
}

json::Value summarize_kernel_config() {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) {
        // This outcome has no "path", because without the folder no file path can be formed.
        json::Value outcome = json::Value::object();
        outcome["error"] = folder.error();
        outcome["status"] = "error";
        return outcome;
    }
    return summarize_kernel_config_file(*folder / kKernelConfigFileName);
}

}  // namespace pyrrox::diagnostic_config_summary
