// How a line is tied to the media requests of its launch, on Xray-form lines
// (the only form with request ids): closeness at the 5000 ms edge and over
// every candidate instant, the same media request, and the two bases.
#include "services/diagnostics/log_evidence/media_association.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Reads local times as UTC, so the results do not depend on the time zone of the machine that runs
// the tests.
class AssociationZone final : public LocalZone {
public:
    // Gives exactly one candidate for every local time, so no time is ambiguous or skipped. A test
    // that needs several candidates sets them on the record itself. The fraction is passed on,
    // which the 5001 ms cases rely on.
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

// The line names two targets: the CDN host comes first, the node after "via" second. The error
// cases below tell a shared first target from any shared target.
constexpr const char* kCdnRequest =
    "proxy/vless/outbound: tunneling request to tcp:rr1---sn-a.googlevideo.com:443 via node.example.com:443";

// "<time> [Info] [<request>] <message>"; no time when `time` is empty, no
// request id when `request` is empty.
KernelLogLine xray_line(std::optional<std::string> launch, std::string_view request, std::string_view time,
                        std::string_view message) {
    static const AssociationZone utc;
    // The date is fixed, so cases differ only in the time of day, and a fraction such as
    // "10:00:05.001" can be written straight into the time.
    std::string line = time.empty() ? "" : "2025/03/14 " + std::string(time) + " ";
    line += "[Info] ";
    if (!request.empty()) line += "[" + std::string(request) + "] ";
    line += message;
    // The line goes through the real reader, so request id, targets and timestamp are parsed from
    // the text and not set by hand.
    return read_kernel_log_line(line, "xray-error-mediaLines", std::move(launch), utc);
}

TEST(LogEvidenceMediaAssociation, ClosenessAtTheEdgeAndOverEveryCandidate) {
    KernelLogLine request = xray_line("L1", "70001", "10:00:00", kCdnRequest);
    // The edge belongs to the window: exactly 5000 ms is close, one millisecond more is not.
    EXPECT_TRUE(is_close_in_time(request, xray_line("L1", "", "10:00:05", "x")));
    EXPECT_FALSE(is_close_in_time(request, xray_line("L1", "", "10:00:05.001", "x")));
    // The distance has no direction: a line five seconds before the request is as close as one
    // after it, whichever is passed first.
    EXPECT_TRUE(is_close_in_time(xray_line("L1", "", "09:59:55", "x"), request));
    EXPECT_FALSE(is_close_in_time(request, xray_line("L1", "", "", "x")));
    // Two records without a time are not close to each other; a missing time does not count as an
    // equal one.
    EXPECT_FALSE(is_close_in_time(xray_line("L1", "", "", "x"), xray_line("L1", "", "", "x")));

    // A local time shown twice: the later candidate is the close one, the
    // first (the record's timestamp) is not.
    KernelLogLine folded = xray_line("L1", "", "10:00:00", "x");
    // The candidates lie 3600 s before and 4 s after the request. Only the second is within 5 s,
    // so a comparison by timestamp alone would answer no.
    folded.candidate_instants = {{request.timestamp->unix_seconds - 3600, 0}, {request.timestamp->unix_seconds + 4, 0}};
    folded.timestamp = folded.candidate_instants.front();
    EXPECT_TRUE(is_close_in_time(folded, request));
}

TEST(LogEvidenceMediaAssociation, MediaBasis) {
    std::vector<KernelLogLine> requests = {xray_line("L1", "70001", "10:00:00", kCdnRequest)};
    const char* dial = "transport/internet/websocket: creating connection to wss://node.example.com/ws";
    struct Case {
        const char* name;
        KernelLogLine record;
        std::optional<std::string_view> basis;
    };
    // A CDN line is media by its own text and needs neither launch nor time. For other lines the
    // launch and the 5 s window must both match; an equal request id then gives the stronger
    // basis, and a different or absent one falls back to the time window. An equal id alone is not
    // enough, as the 5001 ms and L2 cases show.
    const Case cases[] = {
        {"a CDN line itself", xray_line(std::nullopt, "", "", kCdnRequest), "direct-media"},
        {"same request id, close", xray_line("L1", "70001", "10:00:05", dial), "request-id"},
        {"same request id, 5001 ms", xray_line("L1", "70001", "10:00:05.001", dial), std::nullopt},
        {"another request id, close", xray_line("L1", "70002", "10:00:01", dial), "time-window"},
        {"no request id, close", xray_line("L1", "", "10:00:01", dial), "time-window"},
        {"same request id, another launch", xray_line("L2", "70001", "10:00:01", dial), std::nullopt},
        {"no launch id", xray_line(std::nullopt, "70001", "10:00:01", dial), std::nullopt},
        {"no timestamp", xray_line("L1", "70001", "", dial), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(media_association_basis(c.record, requests), c.basis) << c.name;
}

TEST(LogEvidenceMediaAssociation, SameMediaRequestAndErrorBasis) {
    // Both requests have the same launch, id and time and differ only in their first target, so a
    // match that ignored the target could not tell them apart.
    std::vector<KernelLogLine> requests = {
        xray_line("L1", "70001", "10:00:00", kCdnRequest),
        xray_line("L1", "70001", "10:00:00",
                  "proxy/vless/outbound: tunneling request to tcp:203.0.113.9:443 via node.example.com:443")};
    // Names the CDN host as its target, which is the first target of requests[0] but not of
    // requests[1].
    const char* payload = "proxy/vless/outbound: failed to transfer response payload > rr1---sn-a.googlevideo.com:443";
    // The Windows socket text for exhausted buffers. Its address occurs in neither request, so
    // only the kind of failure can tie it to them.
    const char* pressure =
        "transport/internet/tcp: dial tcp 198.51.100.9:443: connectex: An operation on a socket could not be "
        "performed because the system lacked sufficient buffer space or because a queue was full.";
    // Names only the node, which the requests carry as their second target, after "via".
    const char* bad_handshake =
        "transport/internet/websocket: failed to dial WebSocket node.example.com:443 > "
        "websocket: bad handshake";
    struct Case {
        const char* name;
        KernelLogLine record;
        std::optional<std::string_view> basis;
    };
    // The bases go from strict to loose: same id and first target, then a shared target in the
    // window, then buffer pressure in the window. An acknowledgement timeout gets no basis even
    // with a matching id and host. A plain dial failure to an unrelated address gets none either,
    // so closeness alone does not tie an error to media.
    const Case cases[] = {
        {"same request, same first target", xray_line("L1", "70001", "10:00:02", payload), "request-id"},
        {"same first target, another request id", xray_line("L1", "70002", "10:00:02", payload), "target-time-window"},
        {"an acknowledgement timeout",
         xray_line("L1", "70001", "10:00:02", "proxy/vless/outbound: rr1---sn-a.googlevideo.com:443 open ack timeout"),
         std::nullopt},
        {"a target of the request (its node), close", xray_line("L1", "", "10:00:03", bad_handshake),
         "target-time-window"},
        {"a target of the request, 5001 ms", xray_line("L1", "", "10:00:05.001", bad_handshake), std::nullopt},
        {"buffer pressure without a shared target, close", xray_line("L1", "", "10:00:04", pressure),
         "resource-pressure-window"},
        {"buffer pressure in another launch", xray_line("L2", "", "10:00:04", pressure), std::nullopt},
        {"another failure without a shared target",
         xray_line("L1", "", "10:00:04", "transport/internet/websocket: failed to dial WebSocket 198.51.100.9:443"),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(error_association_basis(c.record, requests), c.basis) << c.name;

    // Placed exactly on the 5000 ms edge, so the first check also covers the inclusive limit, and
    // the later ones change one condition at a time.
    KernelLogLine same = xray_line("L1", "70001", "10:00:05", payload);
    EXPECT_TRUE(is_same_media_request(same, requests[0]));
    EXPECT_FALSE(is_same_media_request(same, requests[1])) << "another first target";
    EXPECT_FALSE(is_same_media_request(xray_line("L2", "70001", "10:00:05", payload), requests[0]));
    EXPECT_FALSE(is_same_media_request(xray_line("L1", "70001", "10:00:05.001", payload), requests[0]));
    // Same launch, id and window, but no target in the text: a missing target does not match.
    EXPECT_FALSE(is_same_media_request(xray_line("L1", "70001", "10:00:01", "[Info] no target here"), requests[0]));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
