// What a running kernel shares between its listeners, outbounds and router.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "connections.h"
#include "log.h"
#include "router.h"
#include "streams.h"
#include "vless.h"

namespace pyrrox::kernel {

struct Kernel {
    Kernel(asio::io_context& io, const Config& config, Log& log);

    asio::io_context& io;
    const Config& config;
    Log& log;
    Router router;
    ConnectionTable connections;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    // Only PYRROX_KERNEL_ALLOW_REMOTE=1 lets outbounds leave loopback.
    bool allow_remote = false;
};

// "inbound/socks[socks-in]", "outbound/vless[selected-proxy]".
std::string component_tag(const std::string& kind, const std::string& type, const std::string& tag);

// Protocol-specific answers of an inbound around the outbound dial.
struct InboundAnswers {
    // Written to the client once the outbound is connected (SOCKS success, "200 Connection established").
    std::function<Task<std::error_code>(ByteStream& client)> connected;
    // Written to the client when the dial failed (may be empty).
    std::function<Task<void>(ByteStream& client)> failed;
    // Sent to the server before relaying (a forwarded HTTP request head).
    std::string first_upload;
};

// Routes a connection whose destination the inbound has read, dials the
// chosen outbound and relays until either side ends. `client` replays what
// the inbound read past its handshake.
Task<void> handle_connection(Kernel& kernel, std::unique_ptr<TcpStream> client, std::string leftover,
                             Metadata metadata, InboundAnswers answers);

// Why a dial failed; `refused` marks a destination the stand-in will not leave loopback for.
struct DialFailure {
    std::string reason;
    bool refused = false;
};

// Connects an outbound to `destination`; the caller logs the failure.
Task<Result<std::unique_ptr<ByteStream>, DialFailure>> dial_outbound(Kernel& kernel, const Outbound& outbound,
                                                        const Destination& destination, const LogScope& scope);

// Copies both ways until one side ends or fails, then closes both; counts
// payload bytes and logs how each direction ended. `closing` is set when the
// connection is closed from outside.
Task<void> relay(Log& log, ByteStream& client, ByteStream& server, Connection& connection, const bool& closing);

}  // namespace pyrrox::kernel
