// The media evidence record over Xray-form fixture lines (the only form with
// request ids and carrier phrases) under launch ids: each pass checked by the
// few fields it moves.
#include "services/diagnostics/log_evidence/media_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// Feeds small sets of kernel log lines to aggregate_kernel_log_evidence and compares the counters,
// instants and samples it returns with values worked out by hand. A MediaFixture composes the text
// of a line, has it parsed under a launch id and keeps the result in the order of the calls;
// aggregate() then evaluates all the kept lines together. Parsing and evaluation use the same
// zone, which reads local times as UTC, so the instants built by at() match on a machine in any
// time zone. The tests share constants but no mutable state, since they build their own fixtures.
class MediaEvidenceZone final : public LocalZone {
public:
    // Gives exactly one instant for a local time, so no daylight-saving gap or overlap can make a
    // line's time missing or ambiguous. The seconds are the civil days times 86400 plus the
    // seconds of the day: 10:00:03 adds 36003 to the day's midnight.
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

// Names two targets: the CDN host comes first and the node after "via". Tests rely on both, the
// first for comparing requests by first target, the second for tying an error that names the node
// to this request.
constexpr const char* kCdn =
    "proxy/vless/outbound: tunneling request to tcp:rr1---sn-a.googlevideo.com:443 via node.example.com:443";
// Names the node but no CDN host, so under the id of a kCdn line it counts as another first
// target.
constexpr const char* kCarrierDial = "transport/internet/websocket: creating connection to wss://node.example.com/ws";

// Keeps the zone beside the lines so that a test cannot parse with one zone and aggregate with
// another. The lines are open to the tests, because ErrorAttribution copies them and appends one
// error per case.
struct MediaFixture {
    MediaEvidenceZone utc;
    std::vector<KernelLogLine> lines;

    // "2025/03/14 <time> [Info] [<request>] <message>" under `launch`; no time
    // when `time` is empty, no request id when `request` is empty.
    MediaFixture& add(std::optional<std::string> launch, std::string_view request, std::string_view time,
                      std::string_view message) {
        std::string line = time.empty() ? "" : "2025/03/14 " + std::string(time) + " ";
        line += "[Info] ";
        if (!request.empty()) line += "[" + std::string(request) + "] ";
        line += message;
        // The label given here comes back as "source" in the samples, so the expected JSON texts
        // below depend on it.
        lines.push_back(read_kernel_log_line(line, "xray-error-mediaLines", std::move(launch), utc));
        // Returning the fixture lets calls be chained, as the duplicate test does.
        return *this;
    }
    KernelMediaEvidence aggregate() const { return aggregate_kernel_log_evidence(lines, utc); }
};

// Instant on the fixtures' day in the hour from 10:00: at(0, 3, 500) is 10:00:03.500. Keep the
// millisecond below 1000, as it becomes the nanosecond part as it stands and is not carried into
// the seconds.
timestamp::Instant at(unsigned minute, unsigned second, std::uint32_t millisecond = 0) {
    return {timestamp::days_from_civil(2025, 3, 14) * 86400 + 10 * 3600 + minute * 60 + second,
            millisecond * 1'000'000};
}

TEST(LogEvidenceMediaRecord, EmptyInputAndDuplicates) {
    KernelMediaEvidence empty = aggregate_kernel_log_evidence({});
    EXPECT_EQ(empty, KernelMediaEvidence{});
    EXPECT_EQ(empty.media_request_id_count(), 0u);
    // With no events the longest gap is unset, not 0, so that "nothing measured" differs from a
    // measured gap of zero.
    EXPECT_FALSE(empty.media_cdn_max_gap_ms.has_value());

    // Listed twice under L1 (as in two line sets of a scan): once; under L2 again.
    MediaFixture f;
    f.add("L1", "70001", "10:00:00", kCdn).add("L1", "70001", "10:00:00", kCdn).add("L2", "70001", "10:00:00", kCdn);
    // Equal lines without a launch are folded as well. The total is therefore one for L1, one for
    // L2 and one here, which makes 3 requests out of 5 lines.
    f.add(std::nullopt, "", "10:00:00", kCdn).add(std::nullopt, "", "10:00:00", kCdn);
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.media_request_count, 3u);
    EXPECT_EQ(e.googlevideo_count, 3u);
    EXPECT_EQ(e.samples.size(), 3u);
    // Ids are counted by their text across launches: 70001 under L1 and under L2 is one id,
    // although it gave two requests.
    EXPECT_EQ(e.media_request_id_count(), 1u);
    EXPECT_EQ(e.media_request_idless_count, 1u);
}

TEST(LogEvidenceMediaRecord, DomainPassHostsRoutesAndSamples) {
    MediaFixture f;
    // Written first but not the earliest: the next line is two seconds older. This tells a window
    // taken by instant from one taken by the order of the lines.
    f.add("L1", "", "10:00:03", "app/dispatcher: sniffed domain: www.youtube.com [socks-in -> selected-proxy]");
    f.add("L1", "", "10:00:01", "app/dispatcher: sniffed domain: youtubei.googleapis.com [socks-in -> direct-out]");
    f.add("L1", "", "10:00:02", "app/dispatcher: sniffed domain: i.ytimg.com");
    f.add("L1", "", "10:00:04", "app/dispatcher: sniffed domain: r1---sn-a.gvt1.com");
    f.add("L1", "70001", "10:00:05",
          "from tcp:127.0.0.1:50000 accepted tcp:rr1---sn-a.googlevideo.com:443 [socks-in -> direct-out]");
    f.add("L1", "", "10:00:06", "GET https://rr2---sn-b.googlevideo.com/videoplayback?expire=1&sig=secret HTTP/1.1");
    // Names an address and no host, so no domain can match. It is counted as an unsniffed
    // candidate on TCP port 443 and not as a media request.
    f.add("L1", "", "10:00:07", "from tcp:127.0.0.1:50001 accepted tcp:142.250.72.14:443 [tun-in -> selected-proxy]");
    // An unrelated host. It must leave the route counts, the samples and the end of the
    // observation window untouched, which is why the last observed time below is 10:00:07 and not
    // 10:00:08.
    f.add("L1", "", "10:00:08", "app/dispatcher: sniffed domain: www.example.org");
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.youtube_entry_count, 1u);
    EXPECT_EQ(e.youtube_api_count, 1u);
    EXPECT_EQ(e.static_asset_count, 1u);
    EXPECT_EQ(e.gvt_count, 1u);
    EXPECT_EQ(e.googlevideo_count, 2u);
    EXPECT_EQ(e.video_playback_count, 1u);
    EXPECT_EQ(e.media_domain_hit_count, 2u);
    EXPECT_EQ(e.unsniffed_tcp443_candidate_count, 1u);
    // The two googlevideo lines are the media requests, one with an id and one without. The entry,
    // API and asset lines also have no id, yet they do not raise the idless count.
    EXPECT_EQ(e.media_request_count, 2u);
    EXPECT_EQ(e.media_request_ids, (std::set<std::string>{"70001"}));
    EXPECT_EQ(e.media_request_idless_count, 1u);
    // The routes add up to the seven related lines: proxy for 10:00:03 and 10:00:07, direct for
    // 10:00:01 and 10:00:05, unknown for the three that name no route. Of the two direct ones just
    // the googlevideo line is a direct media route; the API call is not.
    EXPECT_EQ(e.proxy_route_count, 2u);
    EXPECT_EQ(e.direct_route_count, 2u);
    EXPECT_EQ(e.media_direct_route_count, 1u);
    EXPECT_EQ(e.unknown_route_count, 3u);
    // The observation window by instant, as the lines write their times.
    EXPECT_EQ(e.first_observed_at, "2025/03/14 10:00:01");
    EXPECT_EQ(e.last_observed_at, "2025/03/14 10:00:07");

    // Fatal on a mismatch, because the checks below index samples 5 and 6. Samples stand in the
    // order of the lines, so index 5 is the sixth line added.
    ASSERT_EQ(e.samples.size(), 7u);
    // Compares the whole sample, so a new, renamed or dropped member shows up here. The query
    // after "?" must be replaced in the sampled line, so that the signature in the URL is not
    // copied into the record.
    EXPECT_EQ(
        json::to_compact(e.samples[5]),
        R"({"category":"googlevideo","line":"2025/03/14 10:00:06 [Info] GET https://rr2---sn-b.googlevideo.com/videoplayback?[REDACTED-QUERY] HTTP/1.1","source":"xray-error-mediaLines","targetHost":"rr2---sn-b.googlevideo.com","targetIp":null,"targetType":"domain"})");
    EXPECT_EQ(e.samples[6]["category"], "unsniffed-tcp443");
    EXPECT_EQ(e.samples[6]["targetType"], "ip");
    EXPECT_EQ(e.samples[6]["targetIp"], "142.250.72.14");
    EXPECT_TRUE(e.samples[6]["targetHost"].is_null());
}

// sing-box writes no Xray route text: the outbound of its connection line
// ("outbound/direct[direct]") is the route.
TEST(LogEvidenceMediaRecord, SingBoxOutboundLinesGiveTheRoute) {
    MediaFixture f;
    f.add("L1", "", "10:00:01", "outbound/vless[selected-proxy]: outbound connection to rr2---sn-b.googlevideo.com:443");
    f.add("L1", "", "10:00:02", "outbound/direct[direct]: outbound connection to rr1---sn-a.googlevideo.com:443");
    // An inbound line names the media host but no outbound, so its route stays unknown instead of
    // being taken for direct or proxy.
    f.add("L1", "", "10:00:03", "inbound/tun[tun-in]: inbound connection to rr3---sn-c.googlevideo.com:443");
    const KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.proxy_route_count, 1u);
    EXPECT_EQ(e.direct_route_count, 1u);
    EXPECT_EQ(e.media_direct_route_count, 1u);
    EXPECT_EQ(e.unknown_route_count, 1u);
}

// Checks that each first instant belongs to its own kind of event, and that gaps are measured
// between neighbouring CDN events. The two fixtures differ in which comes first, the QUIC block or
// the TCP media event.
TEST(LogEvidenceMediaRecord, TimingGapsAndFallback) {
    MediaFixture f;
    f.add("L1", "", "10:00:00", "app/dispatcher: sniffed domain: www.youtube.com");
    f.add("L1", "", "10:00:01", "app/dispatcher: sniffed domain: youtubei.googleapis.com");
    // QUIC blocked, then the same media over TCP 1.5 s later.
    f.add("L1", "", "10:00:02",
          "from udp:172.19.0.1:50000 accepted udp:142.250.72.14:443 [tun-in -> blocked-quic] blocked quic");
    // This line counts twice: as the TCP media event that ends the fallback delay and as the first
    // of the three CDN events.
    f.add("L1", "70001", "10:00:03.500",
          "from tcp:172.19.0.1:50001 accepted tcp:rr1---sn-a.googlevideo.com:443 [tun-in -> selected-proxy]");
    // CDN events (with request words) 5000 ms, then 5001 ms apart; one without request words.
    f.add("L1", "70002", "10:00:08.500", "app/dispatcher: sniffed domain: rr2---sn-a.googlevideo.com");
    f.add("L1", "70003", "10:00:13.501", "app/dispatcher: sniffed domain: rr3---sn-a.googlevideo.com");
    // Names a CDN host but is no event. Were it counted, it would add a third interval of 6499 ms
    // (10:00:20 less 10:00:13.501) and become the longest gap.
    f.add("L1", "", "10:00:20", "rr4---sn-a.googlevideo.com answered");
    f.add("L1", "", "", "app/dispatcher: sniffed domain: rr5---sn-a.googlevideo.com");  // no time: no event
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.first_youtube_entry_at, at(0, 0));
    EXPECT_EQ(e.first_youtube_api_at, at(0, 1));
    // The first media request is already the site's entry page at 10:00:00, while the first CDN
    // instant is 3.5 s later; the two must not be confused.
    EXPECT_EQ(e.first_media_request_at, at(0, 0));
    EXPECT_EQ(e.first_media_cdn_at, at(0, 3, 500));
    EXPECT_EQ(e.quic_block_event_count, 1u);
    EXPECT_EQ(e.first_quic_blocked_at, at(0, 2));
    // One, although three timed CDN events follow: the sniffed-domain lines do not say that a TCP
    // connection was accepted.
    EXPECT_EQ(e.tcp_media_event_count, 1u);
    EXPECT_EQ(e.first_tcp_media_at, at(0, 3, 500));
    // From the block at 10:00:02 to the TCP media event at 10:00:03.500.
    EXPECT_EQ(e.quic_to_tcp_fallback_delay_ms, 1500u);
    EXPECT_EQ(e.same_launch_fallback_pair_count, 1u);
    EXPECT_EQ(e.media_cdn_event_count, 3u);
    // Three events give two intervals, of 5000 and 5001 ms. Both exceed one second but just the
    // second exceeds five, so the bound is strict: exactly 5000 ms is not over 5 s.
    EXPECT_EQ(e.media_cdn_interval_count, 2u);
    EXPECT_EQ(e.media_cdn_max_gap_ms, 5001u);
    EXPECT_EQ(e.media_cdn_gap_over1s_count, 2u);
    EXPECT_EQ(e.media_cdn_gap_over5s_count, 1u);

    // A first QUIC block after the first TCP media event: no fallback; one CDN
    // event: no interval and no longest gap.
    MediaFixture late;
    late.add("L1", "70001", "10:00:00",
             "from tcp:172.19.0.1:50001 accepted tcp:rr1---sn-a.googlevideo.com:443 [tun-in -> selected-proxy]");
    late.add("L1", "", "10:00:02",
             "from udp:172.19.0.1:50000 accepted udp:142.250.72.14:443 [tun-in -> blocked-quic] blocked quic");
    KernelMediaEvidence l = late.aggregate();
    // Both instants must be present; otherwise the missing delay below could come from an
    // undetected event instead of from the order of the two.
    ASSERT_TRUE(l.first_quic_blocked_at && l.first_tcp_media_at);
    EXPECT_FALSE(l.quic_to_tcp_fallback_delay_ms.has_value());
    EXPECT_EQ(l.same_launch_fallback_pair_count, 0u);
    EXPECT_EQ(l.media_cdn_event_count, 1u);
    EXPECT_EQ(l.media_cdn_interval_count, 0u);
    EXPECT_FALSE(l.media_cdn_max_gap_ms.has_value());
}

// An error line tied to a CDN request in each way, and the counts and sample it gives.
TEST(LogEvidenceMediaRecord, ErrorAttribution) {
    // Its address belongs to neither CDN request of the fixture, so nothing but the buffer text
    // and closeness in time can tie it to one.
    const char* pressure =
        "transport/internet/tcp: dial tcp 198.51.100.9:443: connectex: An operation on a socket could not be "
        "performed because the system lacked sufficient buffer space or because a queue was full.";
    MediaFixture f;
    // The two requests that errors can be tied to. 70001 names the node, which the "its node" case
    // matches; 70002 names an address and is a CDN request through its playback path, and the
    // "same request" case repeats both its id and its address.
    f.add("L1", "70001", "10:00:00", kCdn);
    f.add("L1", "70002", "10:00:00", "app/proxyman: GET /videoplayback at 203.0.113.7:443");
    // Builds a single error line through a fixture of its own, so that it is parsed exactly like
    // the others. The line is returned by value because that fixture ends with the call.
    auto line = [](std::optional<std::string> launch, std::string_view request, std::string_view time,
                   std::string_view message) {
        MediaFixture one;
        one.add(std::move(launch), request, time, message);
        return one.lines.front();
    };
    // One error and what it must move. A media error need not be a confirmed one: the two are
    // separate columns, as the acknowledgement timeout shows.
    struct Case {
        const char* name;
        KernelLogLine error;
        bool media_error;
        std::optional<std::string> association;  // of its error sample
        std::uint64_t unattributed, confirmed;
        // A pointer to the member counter that must become 1, so that one loop can check a
        // different counter per case; null when the error is tied to nothing.
        std::uint64_t KernelMediaEvidence::*moved;  // the counter of its association, if any
    };
    // From the strongest tie to none: the error names the CDN host itself, repeats the request's
    // id and target, names its node shortly after, or is buffer pressure shortly after. The
    // acknowledgement timeout is a media error, since it names the CDN host, but stays
    // unattributed. Buffer pressure under another launch or without a time cannot be placed near a
    // request, so it is no media error at all.
    const Case cases[] = {
        {"a failing CDN line",
         line("L1", "", "10:00:01",
              "proxy/vless/outbound: failed to transfer response payload > "
              "rr1---sn-a.googlevideo.com:443 > context deadline exceeded"),
         true, "direct-media", 0, 1, &KernelMediaEvidence::direct_media_error_count},
        {"a CDN line's acknowledgement timeout",
         line("L1", "", "10:00:01",
              "transport/internet/websocket: failed to read ack timeout rr1---sn-a.googlevideo.com:443"),
         true, std::nullopt, 1, 0, nullptr},
        {"the same request (id, launch, first target)",
         line("L1", "70002", "10:00:02",
              "transport/internet/tcp: read tcp 203.0.113.7:443: wsarecv: An existing connection was forcibly "
              "closed by the remote host."),
         true, "request-id", 0, 1, &KernelMediaEvidence::request_id_associated_error_count},
        {"its node, close",
         line("L1", "", "10:00:03",
              "transport/internet/websocket: failed to dial WebSocket node.example.com:443 > "
              "websocket: bad handshake"),
         true, "target-time-window", 0, 1, &KernelMediaEvidence::target_associated_error_count},
        {"buffer pressure, close", line("L1", "", "10:00:04", pressure), true, "resource-pressure-window", 0, 1,
         &KernelMediaEvidence::resource_pressure_associated_error_count},
        {"buffer pressure in another launch", line("L2", "", "10:00:04", pressure), false, std::nullopt, 1, 0, nullptr},
        {"buffer pressure without a timestamp", line("L1", "", "", pressure), false, std::nullopt, 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so that the error of one case cannot add to the counts of the
        // next.
        std::vector<KernelLogLine> lines = f.lines;
        lines.push_back(c.error);
        KernelMediaEvidence e = aggregate_kernel_log_evidence(lines, f.utc);
        EXPECT_EQ(e.unattributed_transport_error_count, c.unattributed);
        EXPECT_EQ(e.confirmed_media_error_like_count, c.confirmed);
        // Direct errors are not part of the associated count; the two together make up the
        // confirmed ones.
        EXPECT_EQ(e.associated_media_error_count + e.direct_media_error_count, c.confirmed);
        // The null check is needed because applying a null member pointer is undefined behaviour.
        if (c.moved) {
            EXPECT_EQ(e.*c.moved, 1u);
        }
        EXPECT_EQ(e.media_error_like_count, c.media_error ? 1u : 0u);
        // An error that is no media error leaves no sample either, and the loop must then go on
        // before index 0 is read.
        ASSERT_EQ(e.error_samples.size(), c.media_error ? 1u : 0u);
        if (!c.media_error) continue;
        // The sample carries an explicit null for an error without an association, which or_null
        // supplies on the expected side.
        EXPECT_EQ(e.error_samples[0]["association"], json::or_null(c.association));
        EXPECT_EQ(e.error_samples[0]["launchId"], "L1");
    }
}

// The carrier's reset after a CDN request with the same id but another first
// target: a carrier failure by request id, an unattributed error, a conflict
// and a reuse.
TEST(LogEvidenceMediaRecord, CarrierResetUnderTheIdOfAnotherTarget) {
    MediaFixture f;
    // The request whose id the reset below repeats; no more than the id and the closeness in time
    // link the two lines.
    f.add("L1", "70001", "10:00:00", "app/dispatcher: sniffed domain: rr1---sn-a.googlevideo.com");
    f.add("L1", "70001", "10:00:01",
          "transport/internet/websocket: read tcp 10.0.0.2:50000->198.51.100.1:443: wsarecv: An existing connection "
          "was forcibly closed by the remote host.");
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.media_carrier_failure_count, 1u);
    EXPECT_EQ(e.media_carrier_request_id_association_count, 1u);
    // The class is a group and not a literal reading: a forced close reported by wsarecv falls
    // under "websocket-read-timeout".
    EXPECT_EQ(e.media_carrier_failure_class_counts, (TextTally{{"websocket-read-timeout", 1}}));
    EXPECT_EQ(e.unattributed_transport_error_count, 1u);
    // The shared id makes the reset a carrier failure but not a media error, because the target
    // differs. The media error counters must therefore stay at zero.
    EXPECT_EQ(e.media_error_like_count, 0u);
    EXPECT_EQ(e.media_failed_connection_count, 0u);
    // A candidate ends as strict, weak or in conflict, so the three counts below must add up to
    // this one: 0 + 0 + 1.
    EXPECT_EQ(e.request_id_association_candidate_count, 1u);
    EXPECT_EQ(e.request_id_strict_association_count, 0u);
    EXPECT_EQ(e.request_id_conflict_count, 1u);
    EXPECT_EQ(e.request_id_weak_observation_count, 0u);
    EXPECT_EQ(e.request_id_reuse_count, 1u);
}

TEST(LogEvidenceMediaRecord, RequestIdAssociationAndReuse) {
    // Begins with the same target as kCdn, which makes the pair a strict match below and no reuse
    // in the table of cases.
    const char* payload = "proxy/vless/outbound: failed to transfer response payload > rr1---sn-a.googlevideo.com:443";
    const char* reset =
        "transport/internet/websocket: wsarecv: An existing connection was forcibly closed by the "
        "remote host.";
    // Unlike the plain reset it names a target, and not that of kCdn. With both lines stamped this
    // gives a conflict; when either time is missing, it is a weak observation at most.
    const char* reset_of_node = "transport/internet/websocket: wsarecv: reset by 198.51.100.1:443";
    MediaFixture f;
    f.add("L1", "70001", "10:00:00", kCdn);
    f.add("L1", "70001", "10:00:02", payload);  // strict: the same request
    f.add("L1", "70002", "10:00:00", kCdn);
    f.add("L1", "70002", "10:00:01", reset);  // weak: the error names no target
    f.add("L1", "70003", "", kCdn);
    f.add("L1", "70003", "10:00:00", reset_of_node);  // weak: the candidate has no timestamp
    f.add("L1", "70004", "10:00:00", kCdn);
    f.add("L1", "70004", "", reset_of_node);          // weak: the error has no timestamp
    f.add("L1", "70005", "10:00:01", reset_of_node);  // no candidate
    f.add("L2", "70006", "10:00:00", kCdn);
    f.add("L1", "70006", "10:00:01", reset_of_node);  // no candidate: the request is another launch's
    f.add("L1", "70007", "10:00:00", kCdn);
    f.add("L1", "70007", "10:00:01", reset_of_node);  // conflict: both stamped and named, another first target
    KernelMediaEvidence e = f.aggregate();
    // Ids 70001 to 70004 and 70007. They split into one strict match, three weak observations and
    // one conflict; 70005 and 70006 have no request in their own launch and count nowhere here.
    EXPECT_EQ(e.request_id_association_candidate_count, 5u);
    EXPECT_EQ(e.request_id_strict_association_count, 1u);
    EXPECT_EQ(e.request_id_weak_observation_count, 3u);
    EXPECT_EQ(e.request_id_conflict_count, 1u);

    // Lines that all carry the id 70001, and whether that id counts as reused.
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> lines;  // launch, time, message
        std::uint64_t reuse;
    };
    // An id is reused when its lines are more than 5000 ms apart, have different first targets or
    // come from different launches, a missing launch counting as different from a named one. One
    // such sign is enough: two launches a second apart already give 1. Without instants the time
    // rule cannot apply, which leaves launch and target to decide.
    const Case cases[] = {
        {"5000 ms apart", {{"L1", "10:00:00", kCdn}, {"L1", "10:00:05", kCdn}}, 0},
        {"5001 ms apart", {{"L1", "10:00:00", kCdn}, {"L1", "10:00:05.001", kCdn}}, 1},
        {"one first target in two lines", {{"L1", "10:00:00", kCdn}, {"L1", "10:00:01", payload}}, 0},
        {"two first targets", {{"L1", "10:00:00", kCdn}, {"L1", "10:00:01", kCarrierDial}}, 1},
        {"two launches a second apart", {{"L1", "10:00:00", kCdn}, {"L2", "10:00:01", kCdn}}, 1},
        {"a launch and none", {{"L1", "", kCdn}, {"", "", kCdn}}, 1},
        {"no instants, one launch, one target", {{"L1", "", kCdn}, {"L1", "", kCdn}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFixture g;
        int n = 0;
        for (const auto& [launch, time, message] : c.lines) {
            std::optional<std::string> id;
            if (*launch) id = launch;
            // Distinct texts, so that no line is a duplicate of another.
            g.add(id, "70001", time, std::string(message) + " #" + std::to_string(++n));
        }
        EXPECT_EQ(g.aggregate().request_id_reuse_count, c.reuse);
    }
}

// Separates carrier attempts, which dial the node, from media connections, which name the CDN
// host. Attempts are tied to a media request by id or, failing that, by time.
TEST(LogEvidenceMediaRecord, CarrierAttemptsWindowsAndOutcomes) {
    MediaFixture f;
    f.add("L1", "70001", "10:00:00", "app/dispatcher: sniffed domain: rr1---sn-a.googlevideo.com");
    // Media-related, not the carrier: an attempt and a retry marker.
    f.add("L1", "", "10:00:00", "app/proxyman/outbound: opening connection to rr1---sn-a.googlevideo.com:443");
    f.add("L1", "", "10:00:00", "app/proxyman/outbound: retrying rr1---sn-a.googlevideo.com:443");
    // Five carrier attempts within 10:00:01, two within 10:00:02 and one in
    // 10:00:04, all close to the request.
    for (const char* time : {"10:00:01", "10:00:01.200", "10:00:01.400", "10:00:01.600", "10:00:01.999"})
        f.add("L1", "70001", time, std::string(kCarrierDial) + " " + time);
    f.add("L1", "", "10:00:02", std::string(kCarrierDial) + " retry");
    // No CDN request has the id 70009, so this attempt is tied by time, like the one without an id
    // before it.
    f.add("L1", "70009", "10:00:02.500", kCarrierDial);
    // Comes 1500 ms after the previous attempt, which makes the longest gap and the one gap over a
    // second.
    f.add("L1", "70001", "10:00:04", std::string(kCarrierDial) + " alone in its second");
    // No attempts: no request in the launch, no timestamp, too late.
    f.add("L2", "70001", "10:00:01", kCarrierDial);
    f.add("L1", "70001", "", std::string(kCarrierDial) + " unstamped");
    // The same id as the request but six seconds after it: the id alone does not make an attempt,
    // whereas four seconds after it still did.
    f.add("L1", "70001", "10:00:06", std::string(kCarrierDial) + " late");
    f.add("L1", "70001", "10:00:02", "transport/internet/websocket: stream established");
    f.add("L1", "", "10:00:03", "transport/internet/websocket: connection closed with close 1000 (normal)");
    f.add("L2", "", "10:00:03", "transport/internet/websocket: connection closed with close 1000 (normal)");
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.media_carrier_connection_attempt_count, 8u);
    // The five attempts of 10:00:01 and the one at 10:00:04 by id, and the two of 10:00:02 by
    // time: 6 + 2 = 8.
    EXPECT_EQ(e.media_carrier_request_id_association_count, 6u);
    EXPECT_EQ(e.media_carrier_time_window_association_count, 2u);
    EXPECT_EQ(e.media_carrier_event_count, 8u);
    EXPECT_EQ(e.media_carrier_interval_count, 7u);
    EXPECT_EQ(e.media_carrier_max_gap_ms, 1500u);
    EXPECT_EQ(e.media_carrier_gap_over1s_count, 1u);
    EXPECT_EQ(e.media_carrier_gap_over5s_count, 0u);
    EXPECT_EQ(e.first_media_carrier_at, at(0, 1));
    // Attempts are grouped by whole second: five, two and one. The peak is the largest group, and
    // the count covers groups of at least two, so the lone attempt at 10:00:04 gives no window.
    EXPECT_EQ(e.media_carrier_concurrent_window_peak, 5u);
    EXPECT_EQ(e.media_carrier_concurrent_window_count, 2u);
    EXPECT_EQ(e.media_carrier_retry_count, 1u);
    EXPECT_EQ(e.media_carrier_stream_open_count, 1u);
    EXPECT_EQ(e.media_carrier_success_evidence_count, 1u);
    // Both normal closes are counted, but just the one in L1, where there is a media request, is a
    // media close.
    EXPECT_EQ(e.normal_websocket_close1000_count, 2u);
    EXPECT_EQ(e.media_normal_websocket_close1000_count, 1u);
    EXPECT_EQ(e.media_connection_attempt_count, 1u);
    EXPECT_EQ(e.media_retry_marker_count, 1u);
    EXPECT_EQ(e.media_carrier_failure_count, 0u);
}

// Seven media errors that fall into seven classes, with one line often moving several counters.
// Their times are deliberately out of order, to show that phases follow instants and samples
// follow line order.
TEST(LogEvidenceMediaRecord, FailureClassesPhasesAndSampleLimits) {
    MediaFixture f;
    f.add("L1", "", "10:00:05",
          "proxy/vless/outbound: failed to transfer response payload > rr0.googlevideo.com:443 "
          "> 502 Bad Gateway");
    f.add("L1", "", "10:00:01", kCdn);
    f.add("L1", "", "10:00:00", "proxy/vless/outbound: failed to read response header > rr2.googlevideo.com:443");
    f.add("L1", "", "10:00:02", "transport/internet/websocket: wsarecv: timeout rr3.googlevideo.com:443");
    f.add("L1", "", "", "proxy/vless/outbound: websocket close 1006 for rr4.googlevideo.com:443");
    f.add("L1", "", "10:00:03", "proxy/vless/outbound: rr5.googlevideo.com:443 404 Not Found");
    f.add("L1", "", "10:00:03", "transport/internet/tcp: bind: address already in use rr6.googlevideo.com:443");
    for (int i = 0; i < 12; ++i)
        f.add("L1", "", "10:00:04", "sniffed domain: rr" + std::to_string(10 + i) + ".googlevideo.com");
    // The seventh media error: the site's API failing before the first CDN line, tied to no request.
    f.add("L1", "", "09:59:59", "proxy/vless/outbound: youtubei.googleapis.com:443 request failed");
    KernelMediaEvidence e = f.aggregate();
    EXPECT_EQ(e.media_failed_connection_count, 7u);
    // The 502 line moves this counter and the 502 counter, but it has a single class, payload
    // transfer; the status failure class is left to the 404 line.
    EXPECT_EQ(e.media_payload_transfer_count, 1u);
    EXPECT_EQ(e.media_http502_count, 1u);
    EXPECT_EQ(e.media_response_header_decode_count, 1u);
    EXPECT_EQ(e.media_timeout_count, 1u);
    EXPECT_EQ(e.media_wsarecv_timeout_count, 1u);
    EXPECT_EQ(e.media_abnormal_close_count, 1u);
    EXPECT_EQ(e.media_http404_count, 1u);
    EXPECT_EQ(e.media_http_status_failure_count, 1u);
    EXPECT_EQ(e.media_bind_conflict_count, 1u);
    // The address already in use moves three counters: bind conflict, socket pressure and resource
    // pressure.
    EXPECT_EQ(e.media_socket_pressure_count, 1u);
    EXPECT_EQ(e.media_resource_pressure_associated_count, 1u);
    // The first CDN instant is the earliest of any CDN line, failing or not;
    // an error at that instant is after it.
    EXPECT_EQ(e.first_media_cdn_at, at(0, 0));
    EXPECT_EQ(e.media_error_before_cdn_count, 1u);
    // Errors stamped 10:00:00, 10:00:02, 10:00:03 (twice) and 10:00:05. The one before and the
    // unstamped one make up the rest: 1 + 5 + 1 = 7.
    EXPECT_EQ(e.media_error_after_cdn_count, 5u);
    EXPECT_EQ(e.media_error_unknown_phase_count, 1u);
    EXPECT_EQ(e.media_error_class_counts, (TextTally{{"bind-conflict", 1},
                                                     {"http-status-failure", 1},
                                                     {"other-media-transport", 1},
                                                     {"websocket-abnormal-close", 1},
                                                     {"websocket-read-timeout", 1},
                                                     {"websocket-response-header-decode", 1},
                                                     {"websocket-response-payload-transfer", 1}}));
    // The six errors that name a googlevideo host are direct. The API error names no CDN host, so
    // it is a media error without attribution.
    EXPECT_EQ(e.direct_media_error_count, 6u);
    EXPECT_EQ(e.unattributed_transport_error_count, 1u);

    // The thirteenth media line and the seventh media error are counted, not sampled.
    EXPECT_EQ(e.media_request_count, 19u);
    EXPECT_EQ(e.samples.size(), 12u);
    EXPECT_EQ(e.media_error_like_count, 7u);
    ASSERT_EQ(e.error_samples.size(), 6u);
    // The first error sample is the first line added, although its time is the latest of the
    // errors.
    EXPECT_EQ(
        json::to_compact(e.error_samples[0]),
        R"({"association":"direct-media","category":"googlevideo","errorClass":"websocket-response-payload-transfer","launchId":"L1","line":"2025/03/14 10:00:05 [Info] proxy/vless/outbound: failed to transfer response payload > rr0.googlevideo.com:443 > 502 Bad Gateway","requestId":null,"source":"xray-error-mediaLines"})");
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
