#include "services/runtime/traffic_stats/traffic_totals.h"

#include <chrono>

#include "services/common/http_client_pool/body_readers.h"
#include "services/runtime/traffic_stats/control_api.h"
#include "services/runtime/traffic_stats/traffic_observer.h"

namespace pyrrox::traffic_stats {
namespace {

constexpr std::string_view kConnectionsRequestFailed = "clash api connections request failed: ";
constexpr std::string_view kConnectionsDecodeFailed = "decode clash api connections response failed: ";
constexpr std::size_t kClassifiedCharacters = 512;

// The first `count` characters of UTF-8 text (bytes of a broken sequence count
// as they come), ASCII letters lower-cased.
std::string lowered_failure_prefix(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t characters = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80 && characters++ == count) break;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

}  // namespace

const json::RecordSchema<ClashConnectionsResponse>& ClashConnectionsResponse::schema() {
    using json::Absence;
    using S = ClashConnectionsResponse;
    static const auto& table = *new json::RecordSchema<S>{
        "ClashConnectionsResponse",
        {json::field<&S::download_total, json::kind::U64>("downloadTotal", Absence::Required),
         json::field<&S::upload_total, json::kind::U64>("uploadTotal", Absence::Required)}};
    return table;
}

http::ClientOptions stats_client_options() {
    http::ClientOptions options;
    options.follow_redirects = false;
    options.connect_timeout = std::chrono::milliseconds(1000);
    options.total_timeout = std::chrono::milliseconds(1000);
    options.max_idle_connections = 2;
    options.http_version = http::HttpVersion::Http1_1;
    options.user_agent = kStatsUserAgent;
    return options;
}

Result<TrafficTotals> query_traffic_totals() {
    // Made once; a failure is remembered for the process and never retried.
    static const Result<std::shared_ptr<http::Client>> client = []() -> Result<std::shared_ptr<http::Client>> {
        auto made = http::Client::create(stats_client_options());
        if (!made) return fail("create stats client failed: " + made.error());
        return made;
    }();
    if (!client) return client.failure();
    return query_kernel_connection_totals(**client);
}

Result<TrafficTotals> parse_kernel_connection_totals(std::string_view body) {
    auto parsed = ClashConnectionsResponse::deserialize(body);
    if (!parsed) return fail(std::string(kConnectionsDecodeFailed) + parsed.error());
    return TrafficTotals{parsed->download_total, parsed->upload_total};
}

Result<TrafficTotals> query_kernel_connection_totals(http::Client& client) {
    auto authorization = control_api_authorization();
    if (!authorization) {
        return fail(std::string(kConnectionsRequestFailed) + control_api_secret_unavailable(authorization.error()));
    }
    http::Request request;
    request.url = control_api_connections_url();
    request.headers = {{"accept", "application/json"}, {"Authorization", *authorization}};
    auto response = client.send(request);
    if (!response) return fail(std::string(kConnectionsRequestFailed) + response.failure().message);
    const long status = response->status();
    if (status < 200 || status > 299) return fail("clash api connections status=" + std::to_string(status));
    // Any local program can listen on the port: the answer is capped like the
    // connection list, and a larger one is a decode failure.
    auto body = http::read_response_body_limited(std::move(*response), kControlApiBodyLimit);
    if (!body) return fail(std::string(kConnectionsDecodeFailed) + body.failure().message());
    auto totals = parse_kernel_connection_totals(*body);
    if (!totals) return totals;
    TrafficObservation observation;
    observation.kind = "totals";
    observation.code = "sample_observed";
    observation.down_total = totals->download_total;
    observation.up_total = totals->upload_total;
    submit_traffic_observation(std::move(observation));
    return totals;
}

std::string_view classify_traffic_failure(std::string_view failure) {
    struct Row {
        std::string_view contains;
        std::string_view code;
    };
    static constexpr Row kTable[] = {
        {"timed out", "stats_query_timeout"},           {"timeout", "stats_query_timeout"},
        {"status=", "stats_http_status_failed"},        {"decode", "stats_response_decode_failed"},
        {"create stats client", "stats_client_failed"}, {"lock", "stats_lock_failed"},
        {"request failed", "stats_request_failed"},
    };
    const std::string text = lowered_failure_prefix(failure, kClassifiedCharacters);
    for (const Row& row : kTable) {
        if (text.find(row.contains) != std::string::npos) return row.code;
    }
    return "stats_query_failed";
}

}  // namespace pyrrox::traffic_stats
