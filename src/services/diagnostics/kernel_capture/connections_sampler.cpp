#include "services/diagnostics/kernel_capture/connections_sampler.h"

#include <array>
#include <chrono>

#include "foundation/json/text_reader.h"
#include "foundation/program_path.h"
#include "foundation/timestamp.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/diagnostics/live_capture/observation_store.h"
#include "services/diagnostics/live_capture/row_classifiers.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/destination_endpoint.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

using kernel_live_capture::LiveCaptureState;
using kernel_live_capture::LiveRoutingObservation;

constexpr std::chrono::milliseconds kRequestTimeout{900};
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxChainElements = 16;
constexpr std::size_t kMaxStartBytes = 64;
constexpr std::string_view kConnectionsSource = "official-connections";
constexpr std::array<std::string_view, 3> kNetworks{"icmp", "tcp", "udp"};

ConnectionsPoll limited(std::string_view reason) { return {std::nullopt, reason}; }

const std::string* text_member(const json::Value& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool usable_id(const std::string* id) {
    return id && !id->empty() && id->size() <= kMaxIdBytes && !has_control_character(*id);
}

std::optional<kernel_live_capture::DestinationEndpoint> entry_destination(const json::Value& metadata) {
    if (const auto* host = text_member(metadata, "host"); host && !host->empty()) {
        if (auto destination = kernel_live_capture::parse_destination_endpoint(*host)) return destination;
    }
    if (const auto* address = text_member(metadata, "destinationIP")) {
        return kernel_live_capture::parse_destination_endpoint(*address);
    }
    return std::nullopt;
}

// A port as the kernel writes it (decimal text, an optional "+") or as a
// JSON integer; none for anything outside 0 to 65535.
std::optional<std::uint16_t> entry_port(const json::Value& metadata) {
    auto found = metadata.find("destinationPort");
    if (found == metadata.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value < 65536 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(value)) : std::nullopt;
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value >= 0 && value < 65536 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(value))
                                           : std::nullopt;
    }
    if (!found->is_string()) return std::nullopt;
    std::string_view text = found->get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<bool> started_before(const json::Value& entry, const std::optional<std::string>& capture_start) {
    const auto* start = text_member(entry, "start");
    if (!start || start->size() > kMaxStartBytes || !capture_start) return std::nullopt;
    auto opened = timestamp::parse_rfc3339(*start);
    auto began = timestamp::parse_rfc3339(*capture_start);
    if (!opened || !began) return std::nullopt;
    return *opened < *began;
}

void record_chains(LiveCaptureState& state, LiveRoutingObservation& row, const json::Value& chains) {
    row.known_chains.clear();
    row.unknown_chain_hashes.clear();
    row.observed_outlet = "unknown";
    const std::size_t count = std::min(chains.size(), kMaxChainElements);
    for (std::size_t i = 0; i < count; ++i) {
        if (!chains[i].is_string()) continue;
        const auto& text = chains[i].get_ref<const std::string&>();
        if (auto tag = diagnostic_live_capture::recognize_outlet_tag(text)) {
            if (row.observed_outlet == "unknown") {
                if (auto outlet = diagnostic_live_capture::outlet_tag_class(*tag)) row.observed_outlet = *outlet;
            }
            row.known_chains.push_back(std::move(*tag));
        } else {
            row.unknown_chain_hashes.push_back(
                kernel_live_capture::keyed_capture_digest(state.capture_key_bytes(), "chain", text));
        }
    }
}

void record_entry(LiveCaptureState& state, const json::Value& entry, const std::string& now) {
    const std::string* id = entry.is_object() ? text_member(entry, "id") : nullptr;
    if (!usable_id(id)) {
        kernel_live_capture::saturating_add(state.rejected_rows);
        return;
    }
    auto metadata = entry.find("metadata");
    if (metadata == entry.end() || !metadata->is_object()) {
        kernel_live_capture::saturating_add(state.rejected_rows);
        return;
    }
    const auto destination = entry_destination(*metadata);
    if (destination && std::find(state.excluded_endpoints.begin(), state.excluded_endpoints.end(),
                                 destination->host) != state.excluded_endpoints.end()) {
        kernel_live_capture::saturating_add(state.excluded_rows);
        return;
    }
    const std::string key = kernel_live_capture::keyed_capture_digest(
        state.capture_key_bytes(), "connection", std::to_string(state.segment_count) + ":" + *id);
    auto row = diagnostic_live_capture::find_observation_row(state, key)
                   .value_or(diagnostic_live_capture::new_observation_row(kConnectionsSource, state.segment_count, key, now));
    row.last_seen_at = kernel_live_capture::normalize_rfc3339_text(now);
    row.started_before_capture = started_before(entry, state.started_at);
    if (const auto* path = text_member(*metadata, "processPath")) {
        diagnostic_live_capture::record_observed_process_path(state.capture_key_bytes(), row, *path);
    }
    if (destination) {
        row.destination_host = destination->host;
        if (auto port = entry_port(*metadata)) row.target_port = port;
    }
    const auto* network = text_member(*metadata, "network");
    row.network = network && std::find(kNetworks.begin(), kNetworks.end(), *network) != kNetworks.end()
                      ? *network
                      : std::string("unknown");
    const auto* inbound = text_member(*metadata, "type");
    row.inbound_kind = diagnostic_live_capture::classify_inbound_kind(inbound ? *inbound : std::string());
    if (auto chains = entry.find("chains"); chains != entry.end() && chains->is_array()) {
        record_chains(state, row, *chains);
    }
    if (const auto* rule = text_member(entry, "rule")) {
        row.observed_rule_kind = *rule == "final" ? "final" : "matched";
        row.rule_hash = kernel_live_capture::keyed_capture_digest(state.capture_key_bytes(), "rule", *rule);
    }
    diagnostic_live_capture::retain_observation_row(state, std::move(row));
    kernel_live_capture::saturating_add(state.connections_accepted_rows);
}

}  // namespace

Result<std::shared_ptr<http::Client>> make_connections_client() {
    http::ClientOptions options;
    options.connect_timeout = kControlApiConnectTimeout;
    options.total_timeout = kRequestTimeout;
    options.follow_redirects = false;
    options.http_version = http::HttpVersion::Http1_1;
    return http::Client::create(options);
}

ConnectionsPoll poll_kernel_connections(http::Client& client, std::uint16_t port,
                                        const std::optional<std::string>& authorization) {
    const auto deadline = http::Clock::now() + kRequestTimeout;
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/connections";
    if (authorization) request.headers = {{"Authorization", *authorization}};
    auto response = client.send(request);
    if (!response) return limited("connections_unavailable");
    if (response->status() != 200) return limited("connections_status_rejected");
    auto body = http::read_response_body_limited(std::move(response).value(), kMaxConnectionsBodyBytes, deadline);
    if (!body) {
        return limited(body.failure().kind == http::BodyReadError::Kind::TooLarge ? "connections_body_limited"
                                                                                 : "connections_unavailable");
    }
    auto document = json::parse(*body);
    if (!document) return limited("connections_parse_failed");
    const auto* connections = document->is_object() ? &(*document) : nullptr;
    auto list = connections ? connections->find("connections") : json::Value::const_iterator{};
    if (!connections || list == connections->end() || !list->is_array() || list->size() > kMaxConnectionEntries) {
        return limited("connections_body_limited");
    }
    return {std::move(document).value(), {}};
}

void record_connections_sample(LiveCaptureState& state, const ConnectionsPoll& poll, const Clock& clock) {
    if (!poll.document) {
        kernel_live_capture::note_capture_limitation(state, poll.reason);
        return;
    }
    if (state.segment_count == 0) {
        kernel_live_capture::note_capture_limitation(state, "no_current_core");
        return;
    }
    const std::string now = timestamp::format_rfc3339_utc(clock.wall_now());
    kernel_live_capture::saturating_add(state.connections_sample_count);
    state.connections_last_success_at = kernel_live_capture::normalize_rfc3339_text(now);
    const auto& list = poll.document->at("connections");
    const std::size_t count = std::min(list.size(), kMaxConnectionEntries);
    for (std::size_t i = 0; i < count; ++i) record_entry(state, list[i], now);
}

}  // namespace pyrrox::diagnostic_kernel_capture
