/*
 * Checks that a probe may run, sends one GET through the local proxy, reads the body within its
 * bounds and writes down the evidence. The persisted runtime state is loaded before the request
 * and again after the response is dropped, and the two copies decide whether the result belongs to
 * one unchanged connection. The document grows step by step, so an early exit keeps what was known
 * by then. Each exit passes through the same finishing step, which adds the timing keys.
 */
#include "services/diagnostics/throughput/local_proxy_http_probe.h"

#include <algorithm>
#include <limits>

#include "foundation/diagnostic_endpoints.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using json::Value;
using runtime_state::PersistedRuntimeState;

void write_variant(Value& d, const ProbeVariant& v) {
    d["variantId"] = v.variant_id;
    d["targetClass"] = v.target_class;
    d["endpoint"] = v.endpoint;
    d["endpointHost"] = v.endpoint_host;
}

// Without `with_session` the session key is left out, not written as null; the failed-request path
// uses that form.
void write_before(Value& d, const PersistedRuntimeState& s, bool with_session) {
    d["runtimeNodeIdBefore"] = json::or_null(s.active_node_id);
    d["runtimeStatusBefore"] = runtime_status_value(s);
    if (with_session) d["sessionActiveBefore"] = s.session_active;
    d["intentRevisionBefore"] = s.intent_revision;
    d["appliedIntentRevisionBefore"] = s.applied_intent_revision;
    d["sessionStartedAtBefore"] = json::or_null(s.started_at);
}

// A null state still writes each key, as null, so a failed reload does not change the shape of the
// document.
void write_after(Value& d, const PersistedRuntimeState* s) {
    d["runtimeNodeIdAfter"] = s ? json::or_null(s->active_node_id) : Value(nullptr);
    d["runtimeStatusAfter"] = s ? runtime_status_value(*s) : Value(nullptr);
    d["sessionActiveAfter"] = s ? Value(s->session_active) : Value(nullptr);
    d["intentRevisionAfter"] = s ? Value(s->intent_revision) : Value(nullptr);
    d["appliedIntentRevisionAfter"] = s ? Value(s->applied_intent_revision) : Value(nullptr);
    d["sessionStartedAtAfter"] = s ? json::or_null(s->started_at) : Value(nullptr);
}

// Stops at the maximum instead of wrapping; the subtraction is done first so that the check itself
// cannot overflow.
std::uint64_t add_counted(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A 4xx still shows that a server answered over the whole path, so 404 works while 503 does not.
bool path_works(long status) { return status >= 200 && status <= 499; }

}  // namespace

// Counts the body without keeping it. Each pass checks the declared length, the byte cap and the
// budget, in that order, and then takes at most one read from the current chunk, fetching a new
// one when it is used up. `completion_reason` is set on each return, and `error` stays empty for
// "content_length", "max_bytes" and "eof".
BodyReadOutcome read_bounded_body(http::Response& response, std::optional<std::uint64_t> declared_length,
                                  const BodyReadBudget& bound) {
    BodyReadOutcome out;
    const Clock& clock = *bound.context->clock;
    std::string carry;
    std::size_t carried = 0;
    const bool has_length = declared_length.has_value();
    const std::uint64_t length = declared_length.value_or(0);
    for (;;) {
        // Comes before the cap check so that a declared body of exactly 65536 bytes counts as
        // complete, not as cut off. A declared length of 0 returns here without a read.
        if (has_length && out.body_bytes >= length) {
            out.completion_reason = "content_length";
            return out;
        }
        if (out.body_bytes >= kLocalProbeMaxBodyBytes) {
            out.completion_reason = "max_bytes";
            return out;
        }
        // The budget bounds the body read as a whole, not only each wait: a
        // server that trickles must not hold the probe past it.
        const auto left = bound.budget - (clock.steady_now() - bound.request_start);
        if (left <= std::chrono::nanoseconds::zero()) {
            out.error = std::string(kBodyBudgetExceeded);
            out.completion_reason = "read_error";
            return out;
        }
        std::uint64_t want = std::min<std::uint64_t>(kLocalProbeReadSize, kLocalProbeMaxBodyBytes - out.body_bytes);
        // Bytes beyond the declared length are never counted; the check above keeps this
        // difference above 0.
        if (has_length) want = std::min(want, length - out.body_bytes);
        if (carried == carry.size()) {
            // What is left was measured on the probe's clock, but the client waits on its own
            // clock, so the remainder is added to that clock's current time.
            auto chunk = response.next_chunk(http::Clock::now() +
                                             std::chrono::duration_cast<http::Clock::duration>(left));
            if (!chunk) {
                out.error = chunk.failure().message;
                out.completion_reason = "read_error";
                return out;
            }
            if (chunk->kind == http::Chunk::Kind::Deadline) {
                out.error = std::string(kBodyBudgetExceeded);
                out.completion_reason = "read_error";
                return out;
            }
            if (chunk->kind == http::Chunk::Kind::End) {
                out.eof_observed = true;
                // With 100 bytes declared and 60 received this is an incomplete body; without a
                // declared length, the end of the stream is the normal finish.
                if (has_length && out.body_bytes < length) {
                    out.error = "body ended before Content-Length was read";
                    out.completion_reason = "incomplete_body";
                } else {
                    out.completion_reason = "eof";
                }
                return out;
            }
            carry = std::move(chunk->data);
            carried = 0;
            // An empty chunk is not a read: it neither raises the count nor calls the hook, and
            // the budget is checked again before the next wait.
            if (carry.empty()) continue;
        }
        // Reads are counted in steps of at most 8192 bytes, whatever the chunk size: a chunk of
        // 20000 bytes gives 8192, 8192 and 3616, so three reads.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want, carry.size() - carried));
        carried += n;
        out.body_bytes = add_counted(out.body_bytes, n);
        out.read_count = add_counted(out.read_count, 1);
        if (bound.context->after_read) bound.context->after_read(out.body_bytes);
    }
}

json::Value finish_local_proxy_probe(json::Value result, const std::string& started_at, const Clock& clock) {
    result = finalize_probe_timing(std::move(result), started_at, clock);
    if (result.is_object()) result["viaLocalProxy"] = true;
    return result;
}

// The checks run from cheap to costly: node, budget and endpoint give "skipped" before the state
// is loaded, and a state that is unreadable or does not match gives "limited". No request is sent
// in these cases.
json::Value run_local_proxy_http_probe(const std::optional<std::string>& node_id, const ProbeVariant& variant,
                                       std::chrono::nanoseconds budget, const ProbeContext& context) {
    Clock& clock = *context.clock;
    const std::string started_at = probe_time_now(clock);
    const auto finish = [&](Value d) { return finish_local_proxy_probe(std::move(d), started_at, clock); };
    Value d = Value::object();
    write_variant(d, variant);
    if (!node_id) {
        d["status"] = "skipped";
        d["reason"] = "selected_node_missing";
        d["pathEvidence"] = "not_started";
        return finish(std::move(d));
    }
    const std::string& node = *node_id;
    d["selectedNodeId"] = node;
    if (budget < kLocalProbeMinimumBudget) {
        d["status"] = "skipped";
        d["reason"] = "diagnostic_budget_insufficient";
        d["pathEvidence"] = "not_started";
        return finish(std::move(d));
    }
    // An unset endpoint sends nothing.
    if (variant.endpoint.empty()) {
        d["status"] = "skipped";
        d["reason"] = variant.endpoint_name + " is not available in this build";
        d["pathEvidence"] = "not_started";
        return finish(std::move(d));
    }
    auto before = runtime_state_store::load_runtime_state(clock, *context.sleeper);
    if (!before) {
        d["status"] = "limited";
        d["reason"] = "runtime_state_unavailable";
        d["error"] = before.error();
        d["pathEvidence"] = "runtime_unconfirmed";
        return finish(std::move(d));
    }
    // A state without an active node also differs from `node`, so it ends here as well.
    if (before->active_node_id != node || !before->session_active) {
        d["status"] = "limited";
        d["reason"] = "node_identity_unconfirmed";
        write_before(d, *before, true);
        d["pathEvidence"] = "runtime_unconfirmed";
        return finish(std::move(d));
    }

    http::ClientOptions options;
    options.proxy = http::Proxy{http::Proxy::Kind::Http, "127.0.0.1", kLocalHttpProxyPort};
    // Both timeouts are the smaller of budget and cap: a budget of 3 s gives 3000 ms for each, one
    // of 20 s gives 8000 ms here and 4000 ms for connecting. The minimum budget checked above
    // keeps them from becoming 0.
    options.read_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(budget, kLocalProbeRequestTimeoutCap));
    options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(budget, kLocalProbeConnectTimeoutCap));
    // A redirect is recorded as the endpoint's own answer, so the header time covers one exchange
    // and not a chain of them.
    options.follow_redirects = false;
    options.user_agent = std::string(kProbeUserAgent);
    options.extra_root_pem = diagnostic_endpoints().extra_root_pem;
    auto client = http::Client::create(options);
    if (!client) {
        d["status"] = "error";
        d["errorClass"] = "client_build";
        d["error"] = client.error();
        return finish(std::move(d));
    }

    d["probeRequestStartedAt"] = probe_time_now(clock);
    // The header time, the total time and the body budget all count from this moment, so loading
    // the state and building the client are not part of them.
    const Instant request_start = clock.steady_now();
    const auto since_start = [&] { return clock.steady_now() - request_start; };
    http::Request request{"GET", variant.endpoint, {{"Accept", "*/*"}}, {}};
    auto sent = (*client)->send(request);
    if (!sent) {
        d["elapsedMs"] = whole_ms(since_start());
        // The finishing step uses this value as `probeFinishedAt`, so it has to be taken right
        // after the transfer.
        d["probeTransferFinishedAt"] = probe_time_now(clock);
        d["status"] = "error";
        d["errorClass"] = request_error_class(sent.failure());
        d["error"] = http::describe_http_error(sent.failure());
        d["completionReason"] = "request_error";
        d["bodyReadLimited"] = false;
        d["bodyReadComplete"] = false;
        d["responseClosedAt"] = nullptr;
        write_before(d, *before, false);
        d["pathEvidence"] = "request_failed";
        return finish(std::move(d));
    }
    std::optional<http::Response> response(std::move(sent).value());
    // Taken before the body is touched; this is the time the entry-path comparison reads. A failed
    // request leaves the key out.
    d["responseHeadersElapsedMs"] = whole_ms(since_start());
    const long status = response->status();
    const auto length_text = visible_header_text(response->header("Content-Length"));
    std::optional<std::uint64_t> declared;
    // A length that cannot be parsed counts as undeclared, and the body is then read up to its end
    // or the cap.
    if (length_text) declared = parse_content_length(*length_text);
    const auto content_type = visible_header_text(response->header("Content-Type"));

    const auto body = read_bounded_body(*response, declared, {&context, request_start, budget});
    d["elapsedMs"] = whole_ms(since_start());
    d["probeTransferFinishedAt"] = probe_time_now(clock);
    // The response is held in an optional so that it can be destroyed here, after the transfer
    // finish was noted and before the close time is taken.
    response.reset();
    d["responseClosedAt"] = probe_time_now(clock);
    d["responseCloseBasis"] = kResponseCloseBasis;

    auto after = runtime_state_store::load_runtime_state(clock, *context.sleeper);
    // A failed reload counts as not stable. Stability does not enter `status`, so a reader of the
    // result has to check both.
    const bool stable = after && runtime_identity_stable(*before, *after, node);
    write_before(d, *before, true);
    write_after(d, after ? &*after : nullptr);
    d["nodeIdentityStable"] = stable;
    d["runtimeIdentityStable"] = stable;

    const bool works = path_works(status);
    const bool complete = body.completion_reason == "content_length" || body.completion_reason == "eof";
    // A 404 with a complete body is "ok", a 200 cut at the cap is "limited", and a 503 or a broken
    // body is "error".
    d["status"] = works && !body.error && complete                                  ? "ok"
                  : works && !body.error && body.completion_reason == "max_bytes" ? "limited"
                                                                                   : "error";
    // A bad status takes precedence over a body failure, though `error` still carries the body's
    // message in that case.
    d["errorClass"] = !works ? Value("http_status") : body.error ? Value("body_read") : Value(nullptr);
    d["error"] = json::or_null(body.error);
    d["httpStatus"] = status;
    d["contentLength"] = declared ? Value(*declared) : Value(nullptr);
    d["contentType"] = json::or_null(content_type);
    d["bodyBytes"] = body.body_bytes;
    d["readCount"] = body.read_count;
    d["eofObserved"] = body.eof_observed;
    d["completionReason"] = body.completion_reason;
    d["bodyReadLimited"] = body.completion_reason == "max_bytes";
    d["bodyReadComplete"] = complete;
    d["pathEvidence"] = works ? "dns_tcp_tls_http" : "http_server_error";
    return finish(std::move(d));
}

}  // namespace pyrrox::diagnostic_throughput
