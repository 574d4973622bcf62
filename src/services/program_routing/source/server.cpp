#include "services/program_routing/source/server.h"

#include <algorithm>
#include <list>
#include <span>
#include <system_error>
#include <variant>

#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/source/delivery.h"
#include "services/program_routing/source/request_head.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/text.h"

namespace pyrrox::program_rule_source {

namespace code = program_rules_code;
using platform::TcpStream;
using program_routing::RoutingObservation;
using program_routing::SlotName;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kIdlePoll{25};
constexpr std::chrono::milliseconds kAcceptFailurePause{100};
constexpr int kListenBacklog = 16;

void record_rule_source_observation(std::string code_word) {
    RoutingObservation observation;
    observation.phase = "rule-source";
    observation.code = std::move(code_word);
    program_routing::record_routing_observation(std::move(observation));
}

// A socket time-out for what is left of a deadline: whole milliseconds
// rounded up, at least 1 (0 would mean no limit) and at most what the option
// holds.
std::uint32_t timeout_milliseconds(std::chrono::nanoseconds left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, UINT32_MAX));
}

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// A refusal; a failure to write it changes nothing.
void refuse(TcpStream& connection, std::uint16_t status) {
    (void)write_rule_source_response(connection, status, std::nullopt, {});
}

// How a request ended: answered (whatever the status), or cut off without an
// answer because it timed out, failed on the socket or was not text.
enum class Ending { answered, limited };

// Receives the head until its blank line within the head time. An answer
// already given (400) or a cut-off ends the request; otherwise the head's
// bytes.
std::variant<std::string, Ending> receive_head(TcpStream& connection, steady_clock::time_point deadline) {
    std::string buffer;
    std::byte chunk[kRequestChunkBytes];
    for (;;) {
        const auto left = deadline - steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return Ending::limited;
        if (!connection.set_receive_timeout(timeout_milliseconds(left))) return Ending::limited;
        auto received = connection.receive_some(chunk);
        // A connection the peer reset or shut down before its blank line is a
        // request closed early, like a receive of 0 bytes: answered 400 where
        // the answer can still be written.
        const bool closed = !received && received.code() == platform::kConnectionClosed;
        if (!received && !closed) return Ending::limited;
        if (closed || *received == 0 || buffer.size() + *received > kMaxRequestHeadBytes) {
            refuse(connection, 400);
            return Ending::answered;
        }
        buffer.append(reinterpret_cast<const char*>(chunk), *received);
        if (buffer.find("\r\n\r\n") != std::string::npos) return buffer;
    }
}

Ending answer_request(const RuleSourceContext& context, TcpStream& connection) {
    auto received = receive_head(connection, steady_clock::now() + kRequestHeadTime);
    if (auto* ending = std::get_if<Ending>(&received)) return *ending;
    auto parsed = parse_rule_source_head(std::get<std::string>(received));
    if (auto* refusal = std::get_if<HeadRefusal>(&parsed)) {
        if (*refusal == HeadRefusal::not_text) return Ending::limited;
        refuse(connection, 400);
        return Ending::answered;
    }
    const auto& head = std::get<RuleSourceRequestHead>(parsed);
    if (!head.authorization || !text::equals_constant_time(*head.authorization, context.authorization)) {
        refuse(connection, 401);
        return Ending::answered;
    }
    SlotName slot;
    const std::string prefix = "/" + context.token + "/";
    if (head.target == prefix + "B.json") {
        slot = SlotName::Blocked;
    } else if (head.target == prefix + "P.json") {
        slot = SlotName::Proxy;
    } else {
        refuse(connection, 404);
        return Ending::answered;
    }
    auto delivery = record_rule_source_delivery(context.directory, context.token, slot, head.if_none_match);
    if (!delivery) {
        refuse(connection, 503);
        return Ending::answered;
    }
    if (delivery->observation) program_routing::record_routing_observation(std::move(*delivery->observation));
    const std::string body = delivery->not_modified ? std::string() : encode_rule_source(delivery->predicate);
    auto written = write_rule_source_response(connection, delivery->not_modified ? 304 : 200, delivery->etag, body);
    return written ? Ending::answered : Ending::limited;
}

struct RequestThread {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

void run_rule_source_listener(std::stop_token owner_gone, platform::TcpListener socket,
                              const RuleSourceContext& context, const std::atomic<bool>& stop,
                              const std::shared_ptr<std::atomic<std::uint32_t>>& active) {
    std::list<RequestThread> requests;
    Sleeper& sleeper = real_sleeper();
    for (;;) {
        if (stop.load() || owner_gone.stop_requested()) {
            // Requests under way finish first: their answers and journal steps
            // are never cut short by a stop.
            for (auto& request : requests) (void)request.thread.join();
            socket.close();
            return;
        }
        requests.remove_if([](RequestThread& request) {
            if (!request.done->load()) return false;
            (void)request.thread.join();
            return true;
        });
        auto accepted = socket.try_accept();
        if (!accepted) {
            sleeper.sleep_for(kAcceptFailurePause, owner_gone);
            continue;
        }
        if (!*accepted) {
            sleeper.sleep_for(kIdlePoll, owner_gone);
            continue;
        }
        platform::AcceptedConnection connection = std::move(**accepted);
        if (!connection.peer) {
            connection.stream.close();
            sleeper.sleep_for(kAcceptFailurePause, owner_gone);
            continue;
        }
        if (!connection.stream.set_blocking()) {
            record_rule_source_observation("accepted-socket-mode-limited");
            continue;
        }
        if (!is_loopback_peer(connection.peer->ip, connection.peer->is_ipv6) || active->load() >= kMaxActiveRequests) {
            refuse(connection.stream, 503);
            continue;
        }
        active->fetch_add(1);
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            requests.push_back(
                RequestThread{NamedThread("program-rule-request",
                                          [context, stream = std::make_shared<TcpStream>(std::move(connection.stream)),
                                           active, done]() mutable {
                                              serve_rule_source_request(context, std::move(*stream), active);
                                              done->store(true);
                                          }),
                              done});
        } catch (const std::system_error&) {
            // No thread: the connection is dropped unanswered and its place freed.
            active->fetch_sub(1);
        }
    }
}

}  // namespace

Result<platform::TcpListener> bind_rule_source_socket(std::uint16_t port) {
    auto socket = platform::TcpListener::bind_ipv4("127.0.0.1", port, kListenBacklog);
    if (!socket) return fail_code(code::source_bind_failed);
    return socket;
}

Result<RuleSourceListener> spawn_rule_source_listener(platform::TcpListener socket, Path directory, std::string token,
                                                      std::string authorization) {
    auto port = socket.local_port();
    if (!port) return fail_code(code::source_bind_failed);
    RuleSourceListener listener;
    listener.port_ = *port;
    listener.stop_ = std::make_shared<std::atomic<bool>>(false);
    listener.ended_ = std::make_shared<std::atomic<bool>>(false);
    listener.active_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    try {
        listener.thread_ = NamedThread(
            "program-rule-source",
            [socket = std::make_shared<platform::TcpListener>(std::move(socket)),
             context = RuleSourceContext{std::move(directory), std::move(token), std::move(authorization)},
             stop = listener.stop_, ended = listener.ended_, active = listener.active_](std::stop_token owner_gone) {
                struct MarkEnded {
                    std::atomic<bool>& ended;
                    ~MarkEnded() { ended.store(true); }
                } mark{*ended};
                run_rule_source_listener(owner_gone, std::move(*socket), context, *stop, active);
            });
    } catch (const std::system_error&) {
        return fail_code(code::source_start_failed);
    }
    return listener;
}

void stop_rule_source_listener(RuleSourceListener& listener) {
    if (listener.stop_) listener.stop_->store(true);
    if (listener.thread_.joinable()) (void)listener.thread_.join();
}

void serve_rule_source_request(RuleSourceContext context, TcpStream connection,
                               std::shared_ptr<std::atomic<std::uint32_t>> active) {
    if (answer_request(context, connection) == Ending::limited) record_rule_source_observation("request-limited");
    connection.close();
    active->fetch_sub(1);
}

Result<void> write_rule_source_response(TcpStream& connection, std::uint16_t status,
                                        const std::optional<std::string>& etag, std::string_view body) {
    const std::string head = format_rule_source_response_head(status, etag, body.size());
    const auto deadline = steady_clock::now() + kResponseTime;
    if (auto sent = send_all_before_deadline(connection, head, deadline); !sent) return sent;
    return send_all_before_deadline(connection, body, deadline);
}

Result<void> send_all_before_deadline(TcpStream& connection, std::string_view bytes,
                                      steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        const auto left = deadline - steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return fail(Errc::timeout, "send timed out");
        if (auto limit = connection.set_send_timeout(timeout_milliseconds(left)); !limit) return limit;
        auto sent = connection.send_some(as_bytes(bytes.substr(0, std::min<std::size_t>(bytes.size(), INT32_MAX))));
        if (!sent) return sent.failure();
        if (*sent == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(*sent);
    }
    return success();
}

}  // namespace pyrrox::program_rule_source
