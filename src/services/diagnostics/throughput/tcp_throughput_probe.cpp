/*
 * Measures one download through the local proxy and reports the outcome as a JSON document.
 * run_tcp_throughput_probe reads the quality baseline, checks the budget, the endpoint and the
 * persisted runtime state, then sends the request and feeds a SampleAccumulator until one of the
 * stop reasons ends the loop. The state is loaded again afterwards, because the transfer can be
 * credited to the node only if the runtime stayed on it. The node-quality store is written last,
 * so the baseline never contains this probe's own sample. The other functions fill in groups of
 * keys or prepare the address.
 */
#include "services/diagnostics/throughput/tcp_throughput_probe.h"

#include <algorithm>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/url/url.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/common/node_quality/quality_store.h"
#include "services/diagnostics/throughput/probe_evidence.h"
#include "services/diagnostics/throughput/quality_baseline.h"
#include "services/diagnostics/throughput/sample_accumulator.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using runtime_state::PersistedRuntimeState;
using json::Value;

// Asks for exactly kThroughputMaxBytes, so a full answer with a Content-Length ends as
// content_length and one without it as max_bytes; the two numbers have to change together.
constexpr std::string_view kDownloadPath = "/__down?bytes=33554432";

// The node and the session of the state before, for the early documents.
void write_identity_before(Value& d, const PersistedRuntimeState& before) {
    d["runtimeNodeIdBefore"] = json::or_null(before.active_node_id);
    d["runtimeStatusBefore"] = runtime_status_value(before);
    d["intentRevisionBefore"] = before.intent_revision;
    d["appliedIntentRevisionBefore"] = before.applied_intent_revision;
    d["sessionStartedAtBefore"] = json::or_null(before.started_at);
}

// A null pointer means the state couldn't be loaded after the transfer; the keys are still
// written, with null.
void write_identity_after(Value& d, const PersistedRuntimeState* after) {
    d["runtimeNodeIdAfter"] = after ? json::or_null(after->active_node_id) : Value(nullptr);
    d["runtimeStatusAfter"] = after ? runtime_status_value(*after) : Value(nullptr);
    d["intentRevisionAfter"] = after ? Value(after->intent_revision) : Value(nullptr);
    d["appliedIntentRevisionAfter"] = after ? Value(after->applied_intent_revision) : Value(nullptr);
    d["sessionStartedAtAfter"] = after ? json::or_null(after->started_at) : Value(nullptr);
    d["sessionActiveAfter"] = after ? Value(after->session_active) : Value(nullptr);
}

Value sample_aggregation_basis() {
    return {
        {"windowRate", "bytes * 8 / durationMs / 1000"},
        {"halfAverageMbps", "time_midpoint_split; prorated_window_bytes / half_duration"},
        {"crossingWindowAssumption", "uniform_byte_rate_within_each_window"},
        {"tailDegradationRatio",
         "(secondHalfAverageMbps - firstHalfAverageMbps) / firstHalfAverageMbps; null_when_first_half_zero"},
        {"offsetOrigin", "probeRequestStartedAt; monotonic_elapsed_ms"},
        {"zeroRateWindowsIncluded", true},
    };
}

// The budget passed in is already capped, so maxDurationMs shows the limit that applied to this
// run: a caller asking for 30 s sees 18000.
void write_bounds(Value& d, std::chrono::nanoseconds budget) {
    d["bounded"] = true;
    d["maxBytes"] = kThroughputMaxBytes;
    d["maxDurationMs"] = whole_ms(budget);
    d["minBytes"] = kThroughputMinBytes;
    d["minDurationMs"] = kThroughputMinDurationMs;
    d["bodyStallThresholdMs"] = kBodyStallThresholdMs;
    d["sampleIntervalMs"] = kSampleIntervalMs;
    d["responseCloseBasis"] = kResponseCloseBasis;
    d["sampleRateBasis"] =
        "body_transfer_only; first_body_read_to_probeTransferFinishedAt_including_terminal_stall";
    d["sampleDistributionBasis"] =
        "unweighted_per_window; p10/p50/p95/peak/sampleSpreadRatio/sampleCoefficientOfVariation; "
        "zero_rate_windows_included";
    d["sampleAggregationBasis"] = sample_aggregation_basis();
    d["nodeQualityBandwidthMetric"] = "averageMbps";
    d["note"] =
        "This is a bounded TCP download capability estimate through the selected node, not the YouTube player's "
        "actual bitrate.";
}

// The speed-test origin's host name alone, and the download address.
struct DownloadTarget {
    std::string host;
    std::string url;
};
// Absent when the origin is empty, can't be parsed or has no host; the caller then sends no
// request.
std::optional<DownloadTarget> download_target(const std::string& origin) {
    if (origin.empty()) return std::nullopt;
    auto parsed = url::parse(origin);
    if (!parsed || !parsed->host) return std::nullopt;
    // kDownloadPath starts with a slash, so the trailing ones are dropped to leave exactly one at
    // the joint.
    std::string base = origin;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return DownloadTarget{*parsed->host, base + std::string(kDownloadPath)};
}

}  // namespace

json::Value run_tcp_throughput_probe(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget,
                                     const ProbeContext& context) {
    Clock& clock = *context.clock;
    // The capped value drives the minimum check, the read timeout and the loop, so it is settled
    // first: 30 s becomes 18 s, while 2 s stays 2 s and is skipped below.
    budget = std::min<std::chrono::nanoseconds>(budget, kThroughputBudgetCap);
    if (!node_id) return Value{{"status", "skipped"}, {"reason", "selected_node_missing"}, {"selectedNodeId", nullptr}};
    const std::string& node = *node_id;
    Value baseline = build_local_quality_baseline(node, clock);

    const auto endpoints = diagnostic_endpoints();
    const auto target = download_target(endpoints.url(DiagnosticEndpoint::SpeedTestDownload));
    const auto not_started = [&](std::string_view status, std::string_view reason) {
        return Value{{"status", status},
                     {"reason", reason},
                     {"selectedNodeId", node},
                     {"qualityBaselineBefore", baseline},
                     {"timingSource", "not_started"}};
    };
    if (budget < kThroughputMinimumBudget) return not_started("skipped", "diagnostic_budget_insufficient");
    // An unset endpoint sends nothing: a limited result that says so.
    if (!target) return not_started("limited", "speed-test download endpoint is not available in this build");

    const std::string started_at = probe_time_now(clock);
    const auto finish = [&](Value d) { return finalize_probe_timing(std::move(d), started_at, clock); };
    Value d = {{"selectedNodeId", node}, {"qualityBaselineBefore", baseline}};

    auto before = runtime_state_store::load_runtime_state(clock, *context.sleeper);
    if (!before) {
        d["status"] = "limited";
        d["reason"] = "runtime_state_unavailable";
        d["error"] = before.error();
        d["viaLocalProxy"] = true;
        return finish(std::move(d));
    }
    // Nothing in the request names the node: the traffic goes to the local listener. With another
    // node active or no active session, the figures would say nothing of the selected node, so it
    // stops before sending.
    if (before->active_node_id != node || !before->session_active) {
        d["status"] = "limited";
        d["reason"] = "node_identity_unconfirmed";
        d["runtimeNodeIdBefore"] = json::or_null(before->active_node_id);
        d["sessionActiveBefore"] = before->session_active;
        d["viaLocalProxy"] = true;
        return finish(std::move(d));
    }

    http::ClientOptions options;
    options.proxy = http::Proxy{http::Proxy::Kind::Http, "127.0.0.1", kLocalHttpProxyPort};
    options.connect_timeout = std::chrono::seconds(5);
    // The loop checks the budget only between reads, so a read that blocks ends through this
    // timeout.
    options.read_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(budget);
    // A redirect comes back as its own 3xx status and ends in the http_status branch, so the bytes
    // counted come from the configured endpoint alone.
    options.follow_redirects = false;
    options.user_agent = std::string(kProbeUserAgent);
    options.extra_root_pem = endpoints.extra_root_pem;
    auto client = http::Client::create(options);
    if (!client) {
        d["status"] = "error";
        d["errorClass"] = "client_build";
        d["error"] = client.error();
        return finish(std::move(d));
    }

    d["viaLocalProxy"] = true;
    d["probeRequestStartedAt"] = probe_time_now(clock);
    // Durations come from the steady clock and start here, before connecting, so elapsedMs and the
    // budget include the connection and the wait for headers; probe_time_now supplies only the
    // timestamps.
    const Instant request_start = clock.steady_now();
    const auto since_start = [&] { return clock.steady_now() - request_start; };
    auto sent = (*client)->get(target->url);
    if (!sent) {
        d["elapsedMs"] = whole_ms(since_start());
        d["probeTransferFinishedAt"] = probe_time_now(clock);
        d["status"] = "error";
        const std::string error_class = request_error_class(sent.failure());
        d["errorClass"] = error_class;
        d["error"] = http::describe_http_error(sent.failure());
        d["completionReason"] = "request_error";
        d["bodyReadLimited"] = false;
        d["bodyReadComplete"] = false;
        d["responseClosedAt"] = nullptr;
        d = finish(std::move(d));
        // A failure is the node's only when the node's side failed, and its
        // quality keeps it as a failed sample: the kernel's listener took the
        // request and refused the tunnel (it could not open it through the
        // node), or the time ran out before anything came back through the
        // tunnel (the kernel never answered, or the node answered nothing, not
        // even the site's TLS handshake). A time-out once the site's TLS
        // session was up is the site's, as a status it answers is; a listener
        // that is not there at all says nothing of the node.
        const http::HttpError& failure = sent.failure();
        // A refused connection to the listener meets neither condition, so nothing is recorded and
        // nodeQualityRecorded is left out of the document.
        if (failure.proxy_status || (failure.timed_out && failure.connect_failed)) {
            auto recorded = node_quality::record_throughput_quality_failure(node, error_class);
            d["nodeQualityRecorded"] = recorded.ok();
            if (!recorded) d["nodeQualityWriteError"] = recorded.error();
        }
        return d;
    }
    // Held in an optional so that reset() can destroy it at a chosen moment, between the stamps
    // probeTransferFinishedAt and responseClosedAt.
    std::optional<http::Response> response(std::move(sent).value());
    const auto headers_ms = whole_ms(since_start());
    d["responseHeadersElapsedMs"] = headers_ms;
    d["responseCloseBasis"] = kResponseCloseBasis;
    const long status = response->status();
    d["httpStatus"] = status;
    // Only 2xx bodies are measured. Another status ends with the body unread, and no failed sample
    // is stored for the node.
    if (status < 200 || status > 299) {
        d["elapsedMs"] = whole_ms(since_start());
        d["probeTransferFinishedAt"] = probe_time_now(clock);
        response.reset();
        d["responseClosedAt"] = probe_time_now(clock);
        d["status"] = "error";
        d["errorClass"] = "http_status";
        d["completionReason"] = "http_status";
        d["bodyReadLimited"] = true;
        d["bodyReadComplete"] = false;
        d["eofObserved"] = false;
        return finish(std::move(d));
    }

    const auto length_text = visible_header_text(response->header("Content-Length"));
    // Without an accepted length has_length is false, and the 0 in length is then never consulted.
    // A real Content-Length of 0 ends the loop at once as content_length, with no bytes and the
    // status error or limited.
    const auto content_length = length_text ? parse_content_length(*length_text) : std::nullopt;
    const bool has_length = content_length.has_value();
    const std::uint64_t length = content_length.value_or(0);
    const auto encoding = visible_header_text(response->header("Transfer-Encoding"));
    const auto content_type = visible_header_text(response->header("Content-Type"));

    // Bytes are counted, never kept: a chunk longer than one read is carried
    // to the next read.
    SampleAccumulator samples(request_start);
    // carried is how much of carry has been counted. A chunk of 150000 bytes becomes reads of
    // 65536, 65536 and 18928, so readCount counts these slices, not chunks.
    std::string carry;
    std::size_t carried = 0;
    std::optional<std::string> read_error;
    std::string reason;
    bool eof = false;
    for (;;) {
        const auto total = samples.total_bytes();
        // The order of the checks decides the reason when several hold: a complete body is
        // reported as such even if the byte cap or the budget was reached at the same time.
        if (has_length && total >= length) {
            reason = "content_length";
            break;
        }
        if (total >= kThroughputMaxBytes) {
            reason = "max_bytes";
            break;
        }
        if (since_start() >= budget) {
            reason = "timeout_budget";
            break;
        }
        // total is below the cap here, so want is at least 1. The last slice is shortened to land
        // exactly on kThroughputMaxBytes; the rest of its chunk is dropped uncounted.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kThroughputReadSize, kThroughputMaxBytes - total));
        if (carried == carry.size()) {
            auto chunk = response->next_chunk();
            if (!chunk) {
                const auto& error = chunk.failure();
                samples.record_failed_read(clock.steady_now(), error.is_timeout() || error.timed_out);
                read_error = error.message;
                reason = "read_error";
                break;
            }
            if (chunk->kind != http::Chunk::Kind::Data) {
                eof = true;
                // With a Content-Length of 1000 and 600 bytes read, the end of the body is an
                // error, incomplete_body, which later makes the result unusable; eofObserved is
                // true all the same.
                if (has_length && length > total) {
                    read_error = "body ended before Content-Length was read";
                    reason = "incomplete_body";
                } else {
                    reason = "eof";
                }
                break;
            }
            carry = std::move(chunk->data);
            carried = 0;
            // Going round again repeats the limit checks and keeps zero-byte reads out of
            // record_read, which expects n > 0.
            if (carry.empty()) continue;
        }
        const std::size_t n = std::min(want, carry.size() - carried);
        carried += n;
        samples.record_read(clock.steady_now(), n);
        if (context.after_read) context.after_read(samples.total_bytes());
    }
    // Taken before the response is destroyed, so the time spent closing it enters neither
    // elapsedMs nor the terminal gap.
    const Instant finished = clock.steady_now();
    d["probeTransferFinishedAt"] = probe_time_now(clock);
    response.reset();
    d["responseClosedAt"] = probe_time_now(clock);
    samples.finish(finished);
    const auto figures = derive_throughput_figures(samples);

    // 5 MiB in 0.8 s misses the minimum duration and is partial; 32 MiB in 0.8 s passes, since
    // reaching the byte cap stands in for the duration. Running out of budget isn't a read error,
    // so such a transfer can still be ok.
    const bool usable = !read_error && samples.total_bytes() >= kThroughputMinBytes &&
                        (figures.elapsed_ms >= kThroughputMinDurationMs || samples.total_bytes() >= kThroughputMaxBytes);
    std::string status_text = usable ? "ok" : samples.total_bytes() > 0 ? "partial" : "error";

    auto after = runtime_state_store::load_runtime_state(clock, *context.sleeper);
    // A state that can't be loaded counts as unstable. This overrides only the status:
    // measurementUsable keeps the verdict on the transfer itself.
    const bool stable = after && runtime_identity_stable(*before, *after, node);
    if (!stable) status_text = "limited";

    d["status"] = status_text;
    d["measurementUsable"] = usable;
    d["endpointHost"] = target->host;
    d["contentLength"] = has_length ? Value(length) : Value(nullptr);
    d["transferEncoding"] = json::or_null(encoding);
    d["contentType"] = json::or_null(content_type);
    d["completionReason"] = reason;
    d["readError"] = json::or_null(read_error);
    // Both flags follow from reason: max_bytes gives limited and not complete, while
    // content_length gives the opposite even at the same 32 MiB.
    d["bodyReadLimited"] = reason == "timeout_budget" || reason == "max_bytes";
    d["bodyReadComplete"] = !read_error && (reason == "content_length" || reason == "eof");
    d["eofObserved"] = eof;
    d["completedMaxBytes"] = samples.total_bytes() >= kThroughputMaxBytes;
    d["timeoutBudgetReached"] = reason == "timeout_budget";
    write_throughput_figures(d, samples, figures);
    write_bounds(d, budget);
    write_identity_before(d, *before);
    write_identity_after(d, after ? &*after : nullptr);
    d["nodeIdentityStable"] = stable;
    d["runtimeStateAfterError"] = after ? Value(nullptr) : Value(after.error());
    d = finish(std::move(d));

    d["nodeQualityRecorded"] = false;
    if (usable && stable && status_text == "ok") {
        // The stored figure is the whole-transfer average, which includes the wait for headers, as
        // nodeQualityBandwidthMetric says. A failed write leaves the status at ok and only adds
        // nodeQualityWriteError, because the measurement itself stands.
        auto recorded = node_quality::record_throughput_quality_sample(node, figures.average_mbps, std::nullopt);
        if (recorded) {
            d["nodeQualityRecorded"] = true;
        } else {
            d["nodeQualityWriteError"] = recorded.error();
        }
    }
    return d;
}

}  // namespace pyrrox::diagnostic_throughput
