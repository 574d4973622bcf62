#include "services/diagnostics/kernel_capture/log_chunk_handler.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "foundation/json/text_reader.h"
#include "foundation/program_path.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/kernel_capture/log_text_classifiers.h"
#include "services/diagnostics/live_capture/observation_store.h"
#include "services/diagnostics/live_capture/row_classifiers.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/destination_endpoint.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

using kernel_live_capture::LiveCaptureState;
using kernel_live_capture::LiveRoutingObservation;
using kernel_live_capture::note_capture_limitation;
using kernel_live_capture::saturating_add;

constexpr std::size_t kMaxExcludedLogKeys = 512;
constexpr std::size_t kMaxRequestIdDigits = 20;
constexpr std::string_view kLogsSource = "official-logs";
constexpr std::string_view kProcessPathPrefix = "router: found process path: ";
constexpr std::string_view kPreMatchPrefix = "router: pre-match: forward ";
constexpr std::string_view kRuleMatchPrefix = "router: match[";
constexpr std::string_view kConnectionTo = " connection to ";

// The levels a log line may carry, and the one each stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLevels{{
    {"warn", "warn"},
    {"info", "info"},
    {"warning", "warn"},
    {"panic", "panic"},
    {"fatal", "fatal"},
    {"error", "error"},
    {"debug", "debug"},
    {"trace", "trace"},
}};

std::optional<std::string_view> read_level(const json::Value& document) {
    auto type = document.find("type");
    if (type == document.end() || !type->is_string()) return std::nullopt;
    const auto& text = type->get_ref<const std::string&>();
    for (const auto& [word, level] : kLevels) {
        if (text == word) return level;
    }
    return std::nullopt;
}

const std::string* read_payload(const json::Value& document) {
    auto payload = document.find("payload");
    if (payload == document.end() || !payload->is_string()) return nullptr;
    const auto* text = payload->get_ptr<const std::string*>();
    if (text->size() > kMaxLogLineBytes || has_control_character(*text)) return nullptr;
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "[" ID " " DURATION "] " MESSAGE of a router event.
struct RouterEvent {
    std::string_view id;
    std::uint64_t duration_ms = 0;
    std::string_view message;
};

std::optional<RouterEvent> read_router_event(std::string_view payload) {
    if (!payload.starts_with('[')) return std::nullopt;
    const auto close = payload.find("] ", 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view head = payload.substr(1, close - 1);
    const auto space = head.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view id = head.substr(0, space);
    if (!all_digits(id) || id.size() > kMaxRequestIdDigits) return std::nullopt;
    const auto duration = parse_active_duration_ms(head.substr(space + 1));
    if (!duration) return std::nullopt;
    return RouterEvent{id, *duration, payload.substr(close + 2)};
}

void forget_process(LiveRoutingObservation& row) {
    row.correlation_limited = true;
    row.process_known = false;
    row.exe_name.reset();
    row.process_path_hash.reset();
    row.parent_directory_hash.reset();
}

void update_destination(LiveRoutingObservation& row, const kernel_live_capture::DestinationEndpoint& destination) {
    const bool conflict = (row.destination_host && *row.destination_host != destination.host) ||
                          (row.target_port && row.target_port != destination.port);
    if (conflict) forget_process(row);
    row.destination_host = destination.host;
    row.target_port = destination.port;
}

void update_chain(const LiveCaptureState& state, LiveRoutingObservation& row, std::string_view chain) {
    if (auto tag = diagnostic_live_capture::recognize_outlet_tag(chain)) {
        row.known_chains = {std::move(*tag)};
    } else {
        row.unknown_chain_hashes = {kernel_live_capture::keyed_capture_digest(state.capture_key_bytes(), "chain", chain)};
    }
}

void exclude(LiveCaptureState& state, const std::string& key) {
    diagnostic_live_capture::remove_observation_row(state, key);
    state.excluded_log_keys.push_back(key);
    if (state.excluded_log_keys.size() > kMaxExcludedLogKeys) state.excluded_log_keys.pop_front();
    saturating_add(state.excluded_rows);
}

std::optional<kernel_live_capture::DestinationEndpoint> kept_destination(std::string_view text) {
    return kernel_live_capture::parse_destination_endpoint(text);
}

// What the message tests made of the line: recognised or not, or the line's
// connection excluded (its handling ends there).
enum class MessageOutcome { recognised, unrecognised, excluded };

MessageOutcome apply_message_tests(LiveCaptureState& state, LiveRoutingObservation& row, const std::string& key,
                                   std::string_view message) {
    bool recognised = false;
    if (message.starts_with(kProcessPathPrefix)) {
        recognised = diagnostic_live_capture::record_observed_process_path(
            state.capture_key_bytes(), row, message.substr(kProcessPathPrefix.size()));
    }
    if (const auto at = message.find(kConnectionTo); at != std::string_view::npos) {
        const std::string_view before = message.substr(0, at);
        const bool inbound = before.starts_with("inbound/");
        const bool outbound = before.starts_with("outbound/");
        const auto destination = inbound || outbound ? kept_destination(message.substr(at + kConnectionTo.size()))
                                                     : std::nullopt;
        if (destination) {
            if (list_contains_text(state.excluded_endpoints, destination->host)) {
                exclude(state, key);
                return MessageOutcome::excluded;
            }
            update_destination(row, *destination);
            row.network = before.find("packet") != std::string_view::npos ? "udp" : "tcp";
            recognised = true;
            if (inbound) {
                row.inbound_kind = diagnostic_live_capture::classify_inbound_kind(before.substr(8));
            } else {
                const std::string_view out = before.substr(9);
                row.observed_outlet = std::string(classify_outbound_outlet(out));
                if (const auto open = out.find('['); open != std::string_view::npos) {
                    const std::string_view rest = out.substr(open + 1);
                    update_chain(state, row, rest.substr(0, rest.find(']')));
                }
            }
        }
    }
    if (message.starts_with(kPreMatchPrefix)) {
        const std::string_view rest = message.substr(kPreMatchPrefix.size());
        const auto from = rest.find(" connection from ");
        const auto to = from == std::string_view::npos ? from : rest.find(" to ", from + 17);
        const auto via = to == std::string_view::npos ? to : rest.find(" via outbound/", to + 4);
        const auto destination =
            via == std::string_view::npos ? std::nullopt : kept_destination(rest.substr(to + 4, via - to - 4));
        if (destination) {
            if (list_contains_text(state.excluded_endpoints, destination->host)) {
                exclude(state, key);
                return MessageOutcome::excluded;
            }
            update_destination(row, *destination);
            row.network = std::string(classify_network_name(rest.substr(0, from)));
            const std::string_view out = rest.substr(via + 14);
            row.observed_outlet = std::string(classify_outbound_outlet(out));
            if (const auto open = out.find('['); open != std::string_view::npos) {
                const std::string_view chain = out.substr(open + 1);
                if (!chain.empty() && chain.ends_with(']')) update_chain(state, row, chain.substr(0, chain.size() - 1));
            }
            recognised = true;
        }
    }
    if (message.starts_with(kRuleMatchPrefix) && message.find(" => ") != std::string_view::npos) {
        row.observed_rule_kind = "matched";
        row.rule_hash = kernel_live_capture::keyed_capture_digest(state.capture_key_bytes(), "rule", message);
        recognised = true;
    }
    return recognised ? MessageOutcome::recognised : MessageOutcome::unrecognised;
}

bool is_error_level(std::string_view level) {
    return level == "warn" || level == "error" || level == "fatal" || level == "panic";
}

void drop_line(LiveCaptureState& state, std::string_view reason) {
    saturating_add(state.logs_dropped_events);
    note_capture_limitation(state, reason);
}

}  // namespace

void LogStreamCursor::restart(std::chrono::steady_clock::time_point now) {
    line.clear();
    skipping = false;
    window_start = now;
    window_lines = 0;
}

std::vector<std::string> split_log_chunk(LogStreamCursor& cursor, std::string_view chunk, std::uint64_t& dropped) {
    std::vector<std::string> lines;
    for (const char byte : chunk) {
        if (byte == '\n') {
            if (cursor.skipping) {
                cursor.skipping = false;
            } else if (cursor.line.empty()) {
                // an empty line counts nowhere
            } else if (lines.size() >= kMaxLinesPerChunk) {
                cursor.line.clear();
                ++dropped;
            } else {
                lines.push_back(std::move(cursor.line));
                cursor.line.clear();
            }
        } else if (cursor.skipping) {
            // the rest of an over-long line
        } else if (cursor.line.size() >= kMaxLogLineBytes) {
            cursor.line.clear();
            cursor.skipping = true;
            ++dropped;
        } else {
            cursor.line.push_back(byte);
        }
    }
    return lines;
}

void handle_log_line(LiveCaptureState& state, LogStreamCursor& cursor, std::string_view line, const Clock& clock) {
    if (cursor.window_lines >= kMaxLinesPerWindow) {
        drop_line(state, "budget_exceeded");
        return;
    }
    ++cursor.window_lines;
    auto document = json::parse(line);
    if (!document) {
        drop_line(state, "log_parse_failed");
        return;
    }
    const std::string received_at = timestamp::format_rfc3339_utc(clock.wall_now());
    if (state.stopped) return;
    if (state.segment_count == 0) {
        note_capture_limitation(state, "no_current_core");
        return;
    }
    const auto level = document->is_object() ? read_level(*document) : std::nullopt;
    const std::string* payload = level ? read_payload(*document) : nullptr;
    if (!payload) {
        drop_line(state, "log_parse_failed");
        return;
    }
    saturating_add(state.logs_received_count);
    state.logs_last_received_at = kernel_live_capture::normalize_rfc3339_text(received_at);

    const auto event = read_router_event(*payload);
    if (!event) {
        saturating_add(state.logs_unrecognized_events);
        return;
    }
    const std::string key = kernel_live_capture::keyed_capture_digest(
        state.capture_key_bytes(), "log-request", std::to_string(state.segment_count) + ":" + std::string(event->id));
    if (std::find(state.excluded_log_keys.begin(), state.excluded_log_keys.end(), key) != state.excluded_log_keys.end()) {
        saturating_add(state.excluded_rows);
        return;
    }
    auto row = diagnostic_live_capture::find_observation_row(state, key)
                   .value_or(diagnostic_live_capture::new_observation_row(kLogsSource, state.segment_count, key, received_at));
    const auto outcome = apply_message_tests(state, row, key, event->message);
    if (outcome == MessageOutcome::excluded) return;
    if (is_error_level(*level)) {
        row.error_class = std::string(classify_error_class(event->message));
    } else if (outcome == MessageOutcome::unrecognised) {
        saturating_add(state.logs_unrecognized_events);
        return;
    }
    if (row.last_active_duration_ms && event->duration_ms < *row.last_active_duration_ms) {
        forget_process(row);
        row.observed_outlet = "unknown";
    }
    row.last_active_duration_ms = event->duration_ms;
    row.last_log_level = std::string(*level);
    row.last_seen_at = kernel_live_capture::normalize_rfc3339_text(received_at);
    diagnostic_live_capture::retain_observation_row(state, std::move(row));
    saturating_add(state.logs_accepted_events);
}

bool handle_log_chunk(kernel_live_capture::LiveCapture& capture, LogStreamCursor& cursor, std::string_view chunk,
                      const Clock& clock) {
    if (chunk.size() > kMaxLogChunkBytes) return false;
    std::uint64_t dropped = 0;
    const auto lines = split_log_chunk(cursor, chunk, dropped);
    const auto now = clock.steady_now();
    if (now - cursor.window_start >= std::chrono::seconds(1)) {
        cursor.window_start = now;
        cursor.window_lines = 0;
    }
    std::lock_guard lock(capture.capture_lock);
    if (dropped > 0) {
        saturating_add(capture.state.logs_dropped_events, dropped);
        note_capture_limitation(capture.state, "log_line_truncated");
    }
    for (const auto& line : lines) handle_log_line(capture.state, cursor, line, clock);
    return true;
}

}  // namespace pyrrox::diagnostic_kernel_capture
