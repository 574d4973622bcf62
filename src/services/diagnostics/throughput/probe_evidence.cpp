/*
 * Small helpers that turn clock readings, runtime states, request failures and header texts into
 * the values a probe document holds. They keep no state of their own: time comes from the clock
 * passed in, and input that cannot be used mostly becomes an absent value.
 */
#include "services/diagnostics/throughput/probe_evidence.h"

#include <limits>

#include "foundation/json/enumeration.h"
#include "foundation/timestamp.h"

namespace pyrrox::diagnostic_throughput {
namespace {

// Needs an object; the caller below has checked that before it asks.
std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool connected_or_degraded(runtime_state::RuntimeStatus status) {
    return status == runtime_state::RuntimeStatus::Connected || status == runtime_state::RuntimeStatus::Degraded;
}

}  // namespace

std::uint64_t whole_ms(std::chrono::nanoseconds span) {
    // Part milliseconds are cut off, not rounded: 1999999 ns gives 1.
    return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(span.count() / 1'000'000);
}

json::Value runtime_status_value(const runtime_state::PersistedRuntimeState& state) {
    return std::string(json::enum_name(state.runtime_status));
}

std::string request_error_class(const http::HttpError& error) {
    // Tested first, so a connection attempt that timed out is a "timeout" and not a "connect"
    // failure.
    if (error.is_timeout() || error.timed_out) return "timeout";
    if (error.connect_failed || error.kind == http::HttpError::Kind::Connect ||
        error.kind == http::HttpError::Kind::Dns || error.kind == http::HttpError::Kind::Tls)
        return "connect";
    return "request";
}

std::string probe_time_now(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

json::Value finalize_probe_timing(json::Value document, const std::string& started_at, const Clock& clock) {
    if (!document.is_object()) return document;
    // Both finish times are read before `probeFinishedAt` is written below. A document that
    // already has its own finish time therefore keeps it, unless it holds a transfer finish time,
    // which wins.
    auto finished = text_member(document, "probeTransferFinishedAt");
    if (!finished) finished = text_member(document, "probeFinishedAt");
    document["probeStartedAt"] = started_at;
    document["probeFinishedAt"] = finished ? *finished : probe_time_now(clock);
    document["timingSource"] = "inProcessWallClock";
    return document;
}

bool runtime_identity_stable(const runtime_state::PersistedRuntimeState& before,
                             const runtime_state::PersistedRuntimeState& after, const std::string& node_id) {
    // A change between connected and degraded is still stable. A differing session start is not,
    // even when node and revisions are equal.
    return before.active_node_id == node_id && after.active_node_id == node_id && before.session_active &&
           after.session_active && connected_or_degraded(before.runtime_status) &&
           connected_or_degraded(after.runtime_status) && before.intent_revision == after.intent_revision &&
           before.applied_intent_revision == after.applied_intent_revision && before.started_at == after.started_at;
}

std::optional<std::string> visible_header_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // One byte outside the range drops the whole value instead of being cut out. Spaces pass, and
    // so does an empty value, which the length parser then turns down.
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    // "+12" gives 12, while "++12" fails at the second sign, which is not a digit.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so the value cannot wrap. After 1844674407370955161 a 5 still
        // fits, giving the 64-bit maximum, while a 6 is turned down.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace pyrrox::diagnostic_throughput
