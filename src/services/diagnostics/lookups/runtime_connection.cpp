#include "services/diagnostics/lookups/runtime_connection.h"

#include <array>
#include <string>
#include <string_view>

#include "services/diagnostics/lookups/members.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_lookups {
namespace {

constexpr std::array<std::string_view, 4> kNoRecordMarks{"11004", "no such host", "dns error",
                                                         "failed to lookup address information"};

}  // namespace

bool is_runtime_connected(const json::Value& snapshot) {
    const std::string* status = string_member(snapshot, "runtimeStatus");
    return status != nullptr && text::equals_ascii_ci(*status, "connected") && member_is_true(snapshot, "sessionActive");
}

RecordCursor array_cursor(const json::Value& list) {
    if (!list.is_array()) return {};
    return list.get_ref<const json::Value::array_t&>();
}

std::optional<json::Value> next_dns_no_record_target(RecordCursor& cursor) {
    while (!cursor.empty()) {
        const json::Value& record = cursor.front();
        cursor = cursor.subspan(1);
        const std::string* written = string_member(record, "error");
        if (written == nullptr) continue;
        const std::string lowered = text::ascii_lower(*written);
        bool no_record = false;
        for (std::string_view mark : kNoRecordMarks) no_record = no_record || lowered.find(mark) != std::string::npos;
        if (!no_record) continue;
        const std::string* key = string_member(record, "key");
        return json::Value{{"error", *written}, {"key", key != nullptr ? *key : std::string("unknown")}};
    }
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_lookups
