/*
 * Probes a proxy listener on the local machine by connecting, sending one fixed request and
 * checking the start of the answer. probe_local_proxy_listener spends one deadline on the whole
 * exchange: the connect gets the time left, then a DeadlineStream works out the remainder again
 * before each send and receive. The SOCKS and HTTP exchanges share that stream and return either
 * nothing, for success, or the kind of failure. The outcome keeps reachability apart from protocol
 * success, so a listener that accepts and then answers wrongly is reachable with a failure.
 */
#include "services/runtime/runtime_listener_health/listener_probe.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "platform/tcp_stream.h"

namespace pyrrox::runtime_listener_health {
namespace {

using namespace std::chrono_literals;

// Held as a view, so its length leaves out the literal's closing zero and that byte is not sent.
constexpr std::string_view kHttpRequest = "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// SOCKS version 5, one method offered, and that method is 0, no authentication.
constexpr std::array<std::byte, 3> kSocksGreeting{std::byte{0x05}, std::byte{0x01}, std::byte{0x00}};
constexpr std::size_t kStatusChunk = 64;
constexpr std::size_t kStatusLineLimit = 512;
constexpr std::size_t kLargestSend = 2147483647;
constexpr std::uint64_t kLargestSocketTimeoutMs = 4294967295;

bool is_deadline_failure(const ErrorCode& code) {
    // A time-out, or a call that would have blocked, means the deadline ran out.
    return code.common() == Errc::timeout || code.common() == Errc::busy;
}

// The remaining time as a socket time-out: milliseconds rounded up, at most
// 4294967295 (Windows takes a DWORD).
std::uint32_t socket_timeout_ms(std::chrono::nanoseconds remaining) {
    // Rounding up keeps a remainder under one millisecond from becoming 0, which Windows sockets
    // take as no time-out at all: 200 microseconds gives 1. Callers pass only positive remainders,
    // so the cast to unsigned cannot wrap.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(ms), kLargestSocketTimeoutMs));
}

// Keeps references to the stream and the clock, so it must not outlive them. A fixed time-out per
// call would let a peer that trickles single bytes stretch the exchange; shrinking it each time
// bounds the total.
class DeadlineStream {
public:
    DeadlineStream(platform::TcpStream& stream, Deadline deadline, const Clock& clock)
        : stream_(stream), deadline_(deadline), clock_(clock) {}

    std::optional<ListenerFailure> write_all(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            auto remaining = time_left(clock_, deadline_);
            if (remaining <= 0ns) return ListenerFailure::deadline;
            if (!stream_.set_send_timeout(socket_timeout_ms(remaining))) return ListenerFailure::write;
            auto sent = stream_.send_some(bytes.first(std::min(bytes.size(), kLargestSend)));
            if (!sent) return is_deadline_failure(sent.code()) ? ListenerFailure::deadline : ListenerFailure::write;
            // A send of 0 bytes makes no progress and would repeat until the deadline, so it ends
            // the write.
            if (*sent == 0) return ListenerFailure::write;
            // A partial send leaves the rest for the next pass: with 1 of 3 bytes sent, 2 remain.
            bytes = bytes.subspan(*sent);
        }
        return std::nullopt;
    }

    // One receive of up to buffer.size() bytes; the count read.
    Result<std::size_t, ListenerFailure> read_some(std::span<std::byte> buffer) {
        auto remaining = time_left(clock_, deadline_);
        if (remaining <= 0ns) return ListenerFailure::deadline;
        if (!stream_.set_receive_timeout(socket_timeout_ms(remaining))) return ListenerFailure::read;
        auto got = stream_.receive_some(buffer);
        if (!got) return is_deadline_failure(got.code()) ? ListenerFailure::deadline : ListenerFailure::read;
        if (*got == 0) return ListenerFailure::read;  // the peer closed
        return *got;
    }

private:
    platform::TcpStream& stream_;
    Deadline deadline_;
    const Clock& clock_;
};

std::optional<ListenerFailure> socks_exchange(DeadlineStream& io) {
    if (auto failed = io.write_all(kSocksGreeting)) return failed;
    std::array<std::byte, 2> reply{};
    std::size_t have = 0;
    // The two bytes may arrive separately. The span shrinks to what is missing, so nothing past
    // the reply is read, and read_some never returns 0 as a success, so each pass advances.
    while (have < reply.size()) {
        auto got = io.read_some(std::span(reply).subspan(have));
        if (!got) return got.failure();
        have += *got;
    }
    // The first byte is the version, the second the chosen method; 05 FF, no acceptable method, is
    // therefore an invalid response.
    if (reply[0] != std::byte{0x05} || reply[1] != std::byte{0x00}) return ListenerFailure::invalid_response;
    return std::nullopt;
}

// "HTTP/1.0" or "HTTP/1.1", a space, "400", a space, then any reason phrase;
// the line (CR LF removed) printable ASCII only and not empty.
bool is_bad_request_status_line(std::string_view line) {
    // "HTTP/1.1 400 Bad Request" plus CR LF splits into "HTTP/1.1", "400" and the phrase. Without
    // the space after 400 the line is refused.
    if (line.size() < 2 || !line.ends_with("\r\n")) return false;
    line.remove_suffix(2);
    if (line.empty()) return false;
    for (char c : line) {
        // Works whether char is signed or not: a byte above 127 is either negative or greater than
        // 126. Tabs and a stray CR are refused too.
        if (c < 32 || c > 126) return false;
    }
    auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    auto version = line.substr(0, space);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return false;
    auto rest = line.substr(space + 1);
    auto second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    return rest.substr(0, second) == "400";
}

std::optional<ListenerFailure> http_exchange(DeadlineStream& io) {
    if (auto failed = io.write_all(std::as_bytes(std::span(kHttpRequest)))) return failed;
    std::string line;
    std::array<std::byte, kStatusChunk> chunk{};
    for (;;) {
        if (line.size() >= kStatusLineLimit) return ListenerFailure::invalid_response;
        // Caps the line at the limit: with 500 bytes held, the next read asks for 12 and not 64.
        const std::size_t want = std::min(kStatusChunk, kStatusLineLimit - line.size());
        auto got = io.read_some(std::span(chunk).first(want));
        if (!got) return got.failure();
        const auto* bytes = reinterpret_cast<const char*>(chunk.data());
        // Only the bytes just received count; the rest of the chunk may hold leftovers from an
        // earlier pass.
        std::string_view piece(bytes, *got);
        // Searching the new piece is enough, as earlier pieces were appended only because they
        // held no line feed.
        auto feed = piece.find('\n');
        if (feed != std::string_view::npos) {
            line.append(piece.substr(0, feed + 1));  // what follows the line feed is dropped
            break;
        }
        line.append(piece);
    }
    if (!is_bad_request_status_line(line)) return ListenerFailure::invalid_response;
    return std::nullopt;
}

}  // namespace

std::string_view listener_failure_name(ListenerFailure failure) {
    switch (failure) {
    case ListenerFailure::deadline: return "deadline";
    case ListenerFailure::connect: return "connect";
    case ListenerFailure::write: return "write";
    case ListenerFailure::read: return "read";
    case ListenerFailure::invalid_response: return "invalid-response";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "invalid-response";
}

std::optional<std::string_view> ListenerProbeOutcome::failure_class() const {
    if (!failure) return std::nullopt;
    return listener_failure_name(*failure);
}

ListenerProbeOutcome probe_local_proxy_listener(std::uint16_t port, Deadline deadline, ListenerProtocol protocol,
                                                const Clock& clock) {
    auto remaining = time_left(clock, deadline);
    // With no time left, no connection is tried, so false here does not show that the port is
    // closed.
    if (remaining <= 0ns) return {ListenerFailure::deadline, false};
    auto stream = platform::TcpStream::connect({"127.0.0.1", port, false},
                                               std::chrono::ceil<std::chrono::milliseconds>(remaining));
    if (!stream) {
        return {is_deadline_failure(stream.code()) ? ListenerFailure::deadline : ListenerFailure::connect, false};
    }
    DeadlineStream io(*stream, deadline, clock);
    auto failure = protocol == ListenerProtocol::socks ? socks_exchange(io) : http_exchange(io);
    // A right answer that came too late is still a failed probe.
    if (!failure && time_left(clock, deadline) <= 0ns) failure = ListenerFailure::deadline;
    stream->close();
    // Reachable stays true for every failure after the connect, a missed deadline included.
    return {failure, true};
}

ListenerProbeOutcome probe_local_socks_listener(std::uint16_t port, Deadline deadline, const Clock& clock) {
    return probe_local_proxy_listener(port, deadline, ListenerProtocol::socks, clock);
}

ListenerProbeOutcome probe_local_http_listener(std::uint16_t port, Deadline deadline, const Clock& clock) {
    return probe_local_proxy_listener(port, deadline, ListenerProtocol::http, clock);
}

}  // namespace pyrrox::runtime_listener_health
