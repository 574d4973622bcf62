/*
 * Reads the end of one log file through replaceable file calls and reports it as missing, failed
 * or scanned. Sizes are taken before and after the read and go with the bytes to
 * scan_kernel_log_window, whose object then gets "path" and "exists".
 */
#include "services/diagnostics/log_evidence/log_file_scan.h"

#include <utility>

#include "services/diagnostics/log_evidence/log_window_scan.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

json::Value missing(const platform::Path& path) {
    return json::Value{{"path", kernel_log_path_text(path)}, {"exists", false}};
}

// A file refused unread by the open says what stood there instead.
json::Value failed(const platform::Path& path, const Error& error) {
    json::Value out{{"path", kernel_log_path_text(path)}, {"exists", true}, {"error", error.message}};
    if (error.code == platform::kLinkRefused) out["pathKind"] = "link";
    if (error.code == platform::kHardLinkRefused) out["pathKind"] = "hardLink";
    if (error.code == platform::kNotRegularFile) out["pathKind"] = "notRegularFile";
    return out;
}

}  // namespace

std::string kernel_log_path_text(const platform::Path& path) { return utf8::decode_lossy(path.native()); }

json::Value scan_kernel_log_file(const platform::Path& path) { return scan_kernel_log_file(path, KernelLogFileCalls{}); }

json::Value scan_kernel_log_file(const platform::Path& path, const KernelLogFileCalls& calls) {
    if (path.empty()) return missing(path);
    if (!calls.metadata(path)) return missing(path);
    // The path answered a moment ago, so a failure now is reported as failed, with "exists" true,
    // and not as missing.
    auto before = calls.metadata(path);
    if (!before) return failed(path, before.failure());
    auto file = calls.open(path);
    if (!file) return failed(path, file.failure());

    KernelLogWindow window;
    window.file_size_before = before->size;
    // A file of 10000000 bytes is read from 1611392 on, one of 5000 bytes from 0. The comparison
    // keeps the unsigned subtraction from wrapping.
    window.scan_start =
        before->size > kernel_log_scan_bytes_max ? before->size - kernel_log_scan_bytes_max : 0;
    // Every failure below closes the file before it is reported.
    auto fail_closed = [&](const Error& error) {
        (void)file->close();
        return failed(path, error);
    };
    if (auto sought = calls.seek(*file, window.scan_start); !sought) return fail_closed(sought.failure());
    auto bytes = calls.read(*file, kernel_log_scan_bytes_max);
    if (!bytes) return fail_closed(bytes.failure());
    auto open_size = calls.identity(*file);
    if (!open_size) return fail_closed(open_size.failure());
    // The handle's size belongs to the file that was read, this one to whatever stands at the path
    // now; they can differ when the file was replaced or grew meanwhile.
    auto after = calls.metadata(path);
    if (!after) return fail_closed(after.failure());
    (void)file->close();

    window.open_file_size = open_size->size;
    window.file_size_after_path = after->size;
    window.bytes = std::move(*bytes);
    json::Value out = scan_kernel_log_window(std::move(window));
    out["path"] = kernel_log_path_text(path);
    out["exists"] = true;
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
