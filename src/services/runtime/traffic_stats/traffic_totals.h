// The kernel's cumulative byte counters, read from its control API, and the
// stable codes every way of failing is classified into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/json/record.h"
#include "services/common/http_client_pool/http_client.h"
#include "vocabulary/result.h"

namespace pyrrox::traffic_stats {

inline constexpr const char* kStatsUserAgent = "pyrrox-desktop-stats/1";

// The part of the control API's "/connections" answer that is read: both
// totals required, every other key skipped; or the two values as an array.
struct ClashConnectionsResponse : json::RecordForms<ClashConnectionsResponse> {
    std::uint64_t download_total = 0;
    std::uint64_t upload_total = 0;

    static const json::RecordSchema<ClashConnectionsResponse>& schema();
};

struct TrafficTotals {
    std::uint64_t download_total = 0;
    std::uint64_t upload_total = 0;

    bool operator==(const TrafficTotals&) const = default;
};

// The client the totals are read with: no proxy of any kind, at most 2 idle
// connections, 1 s per request, no redirects.
http::ClientOptions stats_client_options();

// The totals through the process's stats client, made on the first query;
// when it could not be made, every query fails with "create stats client
// failed: <reason>".
Result<TrafficTotals> query_traffic_totals();

// One GET of "/connections" with the kernel's secret. Fails with
// "clash api connections request failed: <reason>", "clash api connections
// status=<n>" or "decode clash api connections response failed: <reason>";
// on success submits the "totals" observation.
Result<TrafficTotals> query_kernel_connection_totals(http::Client& client);

// The answer's body read strictly: nothing but white space after the value.
Result<TrafficTotals> parse_kernel_connection_totals(std::string_view body);

// The "stats_..." code of a failure text (its first 512 characters, ASCII
// letters lower-cased).
std::string_view classify_traffic_failure(std::string_view failure);

}  // namespace pyrrox::traffic_stats
