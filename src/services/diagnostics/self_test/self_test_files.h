// The self test's two files in the logs folder: its log, into which the flow,
// its probes and the temporary kernel all append, and its result file.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::string_view kSelfTestLogPrefix = "sing-box-proxy-only";
inline constexpr std::string_view kSelfTestResultPrefix = "proxy-only-selftest-result";
inline constexpr std::string_view kResultFileNotWritten = "result_file_not_written";

// "[<UTC time>] [proxy-only-selftest] phase=<phase> <text>" and a line feed,
// appended in one write; a line that cannot be written is lost, silently.
void append_self_test_log(const platform::Path& log_path, std::string_view phase, std::string_view text,
                          const Clock& clock = system_clock());

// The document in the two-space layout in a new result file, created under a
// name no one holds (`write_new_file`: a taken name is refused, a write that
// fails leaves no file); its path, or why it could not be made or written.
Result<platform::Path> write_self_test_result_file(const json::Value& document);

// The result file written and named in the document as `resultPath`; one that
// could not be written fails the self test: `status` "fail", `failureReason`
// "result_file_not_written" (an earlier failure's reason stays), and
// `resultFileError` the reason the write gave.
void keep_self_test_result(json::Value& document);

}  // namespace pyrrox::proxy_self_test
