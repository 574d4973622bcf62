#include "services/diagnostics/self_test/self_test_files.h"

#include <string>

#include "foundation/log_files.h"
#include "foundation/new_file.h"
#include "foundation/timestamp.h"

namespace pyrrox::proxy_self_test {

void append_self_test_log(const platform::Path& log_path, std::string_view phase, std::string_view text,
                          const Clock& clock) {
    std::string line = "[" + timestamp::format_rfc3339_utc(clock.wall_now()) + "] [proxy-only-selftest] phase=";
    line.append(phase).append(" ").append(text).append("\n");
    auto file = platform::open_for_append(log_path);
    if (!file) return;
    (void)platform::write_all(*file, line);
}

Result<platform::Path> write_self_test_result_file(const json::Value& document) {
    auto path = log_files::create_timestamped_log_file(kSelfTestResultPrefix);
    if (!path) return path.failure();
    std::string text;
    try {
        text = document.dump(2);
    } catch (const json::Value::exception& error) {
        return fail(std::string("the self-test result cannot be written as JSON: ") + error.what());  // a text member that is not UTF-8
    }
    if (auto written = write_new_file(*path, text); !written) return written.failure();
    return *path;
}

void keep_self_test_result(json::Value& document) {
    auto written = write_self_test_result_file(document);
    if (written) {
        document["resultPath"] = written->string();
        return;
    }
    if (document.value("status", std::string()) != "fail") {
        document["status"] = "fail";
        document["failureReason"] = std::string(kResultFileNotWritten);
    }
    document["resultFileError"] = written.error();
}

}  // namespace pyrrox::proxy_self_test
