#include "services/account/session_trace/session_operation_log.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "foundation/timestamp.h"
#include "vocabulary/text.h"

namespace pyrrox::session_trace {
namespace {

constexpr std::array<std::string_view, 7> kKnownSessionOperations{
    "native_signup",         "native_logout",         "commit_session",
    "native_device_login",   "native_account_login",  "ensure_native_session",
    "sync_native_client_session",
};

constexpr std::array<std::string_view, 22> kKnownSessionStages{
    "start",          "reuse",          "done",
    "security-start", "security-pass",  "security-error",
    "http-start",     "http-done",      "http-send-error",
    "read-body-error", "decode-error",  "invalid-response",
    "data-decode-error", "api-error",   "unauthorized",
    "unauthorized-clear-error", "commit-error", "device-login-start",
    "device-login-done", "fallback-to-device-login", "skip-invalid-session",
    "skip-no-session",
};

enum class SessionFieldKind { integer, boolean, text };

struct SessionFieldRule {
    std::string_view key;
    SessionFieldKind kind;
    std::array<std::string_view, 4> accepted{};  // the texts a text key accepts
};

constexpr std::array<SessionFieldRule, 20> kSessionFieldRules{{
    {"code", SessionFieldKind::integer},
    {"epoch", SessionFieldKind::integer},
    {"status", SessionFieldKind::integer},
    {"bodyLen", SessionFieldKind::integer},
    {"paramCount", SessionFieldKind::integer},
    {"headerCount", SessionFieldKind::integer},
    {"applied", SessionFieldKind::boolean},
    {"isTimeout", SessionFieldKind::boolean},
    {"isConnect", SessionFieldKind::boolean},
    {"emailPresent", SessionFieldKind::boolean},
    {"usernamePresent", SessionFieldKind::boolean},
    {"passwordPresent", SessionFieldKind::boolean},
    {"inviteCodePresent", SessionFieldKind::boolean},
    {"sessionAvailable", SessionFieldKind::boolean},
    {"deviceTokenAvailable", SessionFieldKind::boolean},
    {"authFromKeyPresent", SessionFieldKind::boolean},
    {"mode", SessionFieldKind::text, {"username", "email", "mixed", "unknown"}},
    {"method", SessionFieldKind::text, {"GET", "POST"}},
    {"authFrom", SessionFieldKind::text, {"none", "device", "account"}},
    {"errorKey", SessionFieldKind::text, {"api.networkError", "api.invalidResponse", "api.responseTooLarge"}},
}};

// Keys that end the scan: what follows them is free text that may hold secrets.
constexpr std::array<std::string_view, 2> kSessionStopKeys{"error", "message"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& known, std::string_view word) {
    return std::find(known.begin(), known.end(), word) != known.end();
}

// An optional "+" or "-", then decimal digits, in the signed 64-bit range.
std::optional<std::int64_t> parse_session_integer(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    auto magnitude = text::parse_decimal_u64(value);
    if (!magnitude) return std::nullopt;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (*magnitude > kLargest) return std::nullopt;
        return static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > kLargest + 1) return std::nullopt;
    if (*magnitude == kLargest + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
}

// The value a key=value word keeps, or nothing when the key is not in the
// table or the value is not one the key accepts.
std::optional<json::Value> checked_session_field(std::string_view key, std::string_view value) {
    auto rule = std::find_if(kSessionFieldRules.begin(), kSessionFieldRules.end(),
                             [&](const SessionFieldRule& r) { return r.key == key; });
    if (rule == kSessionFieldRules.end()) return std::nullopt;
    switch (rule->kind) {
    case SessionFieldKind::integer:
        if (auto number = parse_session_integer(value)) return json::Value(*number);
        return std::nullopt;
    case SessionFieldKind::boolean:
        if (value == "true") return json::Value(true);
        if (value == "false") return json::Value(false);
        return std::nullopt;
    case SessionFieldKind::text:
        if (!value.empty() && is_one_of(rule->accepted, value)) return json::Value(std::string(value));
        return std::nullopt;
    }
    return std::nullopt;
}

// The words of a detail one at a time, split at runs of Unicode white space,
// so that a long detail is only read as far as it is looked at.
class SessionDetailWords {
public:
    explicit SessionDetailWords(std::string_view detail) : detail_(detail) {}

    std::optional<std::string_view> next() {
        while (at_ < detail_.size()) {
            std::size_t space = text::white_space_length(detail_, at_);
            if (space == 0) break;
            at_ += space;
        }
        if (at_ >= detail_.size()) return std::nullopt;
        const std::size_t begin = at_;
        while (at_ < detail_.size() && text::white_space_length(detail_, at_) == 0) ++at_;
        return detail_.substr(begin, at_ - begin);
    }

private:
    std::string_view detail_;
    std::size_t at_ = 0;
};

}  // namespace

json::Value SessionOperationRecord::to_value() const {
    json::Value value = json::Value::object();
    value["at"] = at;
    value["fields"] = fields.is_object() ? fields : json::Value::object();
    value["operation"] = operation;
    value["stage"] = stage;
    return value;
}

std::optional<SessionOperationRecord> make_session_operation_record(std::string_view operation,
                                                                    std::string_view detail,
                                                                    std::chrono::system_clock::time_point at) {
    if (!is_one_of(kKnownSessionOperations, operation)) return std::nullopt;
    SessionDetailWords words(detail);
    auto stage = words.next();
    if (!stage || !is_one_of(kKnownSessionStages, *stage)) return std::nullopt;

    json::Value fields = json::Value::object();
    for (std::size_t looked = 0; looked < kSessionDetailWordsAfterStage; ++looked) {
        auto word = words.next();
        if (!word) break;
        auto equals = word->find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = word->substr(0, equals);
        if (is_one_of(kSessionStopKeys, key)) break;
        if (auto value = checked_session_field(key, word->substr(equals + 1))) {
            fields[std::string(key)] = std::move(*value);
        }
    }
    return SessionOperationRecord{timestamp::format_rfc3339_utc(at), std::move(fields), std::string(operation),
                                  std::string(*stage)};
}

void SessionOperationLog::record(std::string_view operation, std::string_view detail) {
    // Built before the lock is tried: the lock covers the queue update only.
    auto made = make_session_operation_record(operation, detail, clock_->wall_now());
    if (!made) return;
    auto records = records_.try_lock();
    if (!records) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if ((*records)->size() >= kSessionOperationLogCapacity) (*records)->pop_front();
    (*records)->push_back(std::move(*made));
}

std::optional<SessionOperationLogCopy> SessionOperationLog::try_copy() {
    auto records = records_.try_lock();
    if (!records) return std::nullopt;
    SessionOperationLogCopy copy;
    copy.records.assign((*records)->begin(), (*records)->end());
    copy.dropped = dropped_.load(std::memory_order_relaxed);
    return copy;
}

SessionOperationLog& process_session_operation_log() {
    // Never destroyed: steps may be recorded by threads still running at exit.
    static auto* log = new SessionOperationLog();
    return *log;
}

void record_session_operation(std::string_view operation, std::string_view detail) {
    process_session_operation_log().record(operation, detail);
}

void log_session_step(std::string_view operation, std::string_view detail) {
    record_session_operation(operation, detail);
}

}  // namespace pyrrox::session_trace
