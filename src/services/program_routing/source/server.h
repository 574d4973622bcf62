// The rule-source server: the small HTTP/1.1 server on 127.0.0.1 from which a
// TUN kernel downloads its two program rule sets, "/<token>/B.json" (blocked)
// and "/<token>/P.json" (proxy), with a bearer only that kernel was given.
// Every authorised request passes the delivery record, so the journal shows
// what was offered and what the kernel acknowledged.
//
// A listener is one thread, "program-rule-source", polling a non-blocking
// socket; each admitted connection gets its own thread, "program-rule-request",
// at most four at once (more are answered 503 by the listener). A request has
// 1.5 s and 16,384 bytes for its head and 4 s for its answer, all real time
// (socket time-outs), so a hostile local client holds one place for about
// 5.5 s at most and never the store locks. The bearer is compared in constant
// time and never logged or kept anywhere but in the listener's memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/thread.h"
#include "platform/tcp_listener.h"
#include "services/program_routing/rules/store.h"
#include "vocabulary/result.h"

namespace pyrrox::program_rule_source {

using program_routing::Path;

inline constexpr std::uint32_t kMaxActiveRequests = 4;
inline constexpr std::size_t kMaxRequestHeadBytes = 16384;
inline constexpr std::size_t kRequestChunkBytes = 2048;
inline constexpr std::chrono::milliseconds kRequestHeadTime{1500};
inline constexpr std::chrono::milliseconds kResponseTime{4000};

// What a listener serves; every request thread gets its own copy.
struct RuleSourceContext {
    Path directory;             // the program-routing folder
    std::string token;          // the journal instance served: the first path segment
    std::string authorization;  // the whole expected Authorization value, e.g. "Bearer <64 hex>"
};

// A running listener, owned by whoever started it (the kernel launch or the
// hot worker, through `rule_source_slot`). Dropping a handle that was not
// stopped stops it as well.
class RuleSourceListener {
public:
    RuleSourceListener() = default;
    RuleSourceListener(RuleSourceListener&&) noexcept = default;
    RuleSourceListener& operator=(RuleSourceListener&&) noexcept = default;

    // The port the socket is bound to (the system's choice when bound to 0).
    std::uint16_t port() const { return port_; }
    // Whether the listener thread has ended (stopped, or ended by a fault):
    // such a listener serves nothing and has to be replaced.
    bool finished() const { return !ended_ || ended_->load(); }
    // Requests being served right now (0 to 4).
    std::uint32_t active_requests() const { return active_ ? active_->load() : 0; }

private:
    friend Result<RuleSourceListener> spawn_rule_source_listener(platform::TcpListener, Path, std::string, std::string);
    friend void stop_rule_source_listener(RuleSourceListener&);

    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<bool>> ended_;
    std::shared_ptr<std::atomic<std::uint32_t>> active_;
    std::uint16_t port_ = 0;
    NamedThread thread_;
};

// A listening socket on 127.0.0.1:`port` (0: the system chooses) in
// non-blocking mode; any failure is "program_rules_source_bind_failed".
Result<platform::TcpListener> bind_rule_source_socket(std::uint16_t port);

// Starts the listener thread on a bound socket. "program_rules_source_bind_failed"
// when the socket's port cannot be read back, "program_rules_source_start_failed"
// when the thread cannot be started; the socket is closed on both.
Result<RuleSourceListener> spawn_rule_source_listener(platform::TcpListener socket, Path directory, std::string token,
                                                      std::string authorization);

// Sets the stop flag and waits for the listener thread, which first lets the
// requests it serves finish; a fault of that thread is discarded. Stopping an
// empty or already stopped handle does nothing.
void stop_rule_source_listener(RuleSourceListener& listener);

// --- One request, as a request thread runs it --------------------------------

// Answers one request on `connection` and closes it; the counter is lowered
// by one as the very last step.
void serve_rule_source_request(RuleSourceContext context, platform::TcpStream connection,
                               std::shared_ptr<std::atomic<std::uint32_t>> active);

// The whole response (head as in `format_rule_source_response_head`, then
// the body) within 4 s from now.
Result<void> write_rule_source_response(platform::TcpStream& connection, std::uint16_t status,
                                        const std::optional<std::string>& etag, std::string_view body);

// Sends every byte before `deadline` ("... timed out" when it passes, a failure
// when the system takes nothing).
Result<void> send_all_before_deadline(platform::TcpStream& connection, std::string_view bytes,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace pyrrox::program_rule_source
