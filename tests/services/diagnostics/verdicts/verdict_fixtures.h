// Small helpers of the throughput verdict tests: JSON from text, and kernel
// log lines in sing-box's timestamped form and in Xray's form (the only one
// that carries a bracketed request id), read as UTC.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_verdicts::fixtures {

inline json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

class UtcZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

// "+0000 2025-03-14 <time> INFO [3183291431 12ms] <message>"; no time part when `time` is empty.
inline diagnostic_log_evidence::KernelLogLine sing_box_line(std::string_view time, std::string_view message,
                                                            std::optional<std::string> launch = std::nullopt) {
    std::string line = time.empty() ? "" : "+0000 2025-03-14 " + std::string(time) + " ";
    line += "INFO [3183291431 12ms] ";
    line += message;
    return diagnostic_log_evidence::read_kernel_log_line(line, "launch-x-access-tail", std::move(launch), UtcZone());
}

// "2025/03/14 <time> [Info] [<request>] <message>".
inline diagnostic_log_evidence::KernelLogLine xray_line(std::string_view time, std::string_view request,
                                                        std::string_view message,
                                                        std::optional<std::string> launch = std::nullopt) {
    std::string line = "2025/03/14 " + std::string(time) + " [Info] [" + std::string(request) + "] ";
    line += message;
    return diagnostic_log_evidence::read_kernel_log_line(line, "launch-x-error-tail", std::move(launch), UtcZone());
}

// The message of a line made by either helper.
inline std::string message_of(const diagnostic_log_evidence::KernelLogLine& record) {
    const std::string& line = record.line;
    const auto xray = line.find("[Info] [");
    if (xray != std::string::npos) return line.substr(line.find("] ", xray + 8) + 2);
    return line.substr(line.find("12ms] ") + 6);
}

}  // namespace pyrrox::diagnostic_verdicts::fixtures
