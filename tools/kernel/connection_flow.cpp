// One connection from an inbound: log it, route it, carry out the action, and
// relay through the chosen outbound, with the connection in the table meanwhile.
#include <cstring>

#include "kernel.h"
#include "system_errors.h"

namespace pyrrox::kernel {
namespace {

// A client stream that first gives back what the inbound read past its handshake.
class ReplayStream : public ByteStream {
public:
    ReplayStream(ByteStream& inner, std::string pending) : inner_(inner), pending_(std::move(pending)) {}
    Task<IoResult> read_some(asio::mutable_buffer buffer) override {
        if (!pending_.empty()) {
            std::size_t count = std::min(buffer.size(), pending_.size());
            std::memcpy(buffer.data(), pending_.data(), count);
            pending_.erase(0, count);
            co_return IoResult{{}, count};
        }
        co_return co_await inner_.read_some(buffer);
    }
    Task<std::error_code> write_all(asio::const_buffer buffer) override { return inner_.write_all(buffer); }
    void close() override { inner_.close(); }

private:
    ByteStream& inner_;
    std::string pending_;
};

// How one direction of a relay ended: the error of its read or of its write.
struct DirectionEnd {
    std::error_code error;
    bool read = true;
};

Task<DirectionEnd> copy(ByteStream& from, ByteStream& to, Connection& connection, bool upload) {
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        IoResult read = co_await from.read_some(asio::buffer(buffer));
        if (read.bytes > 0) {
            if (auto error = co_await to.write_all(asio::buffer(buffer.data(), read.bytes))) co_return DirectionEnd{error, false};
            if (upload) {
                connection.add_upload(read.bytes);
            } else {
                connection.add_download(read.bytes);
            }
        }
        if (read.error) co_return DirectionEnd{read.error, true};
    }
}

// "finished" at debug for a read end of stream; "closed" at trace, without
// reason, for a reset, a broken pipe or a close by the kernel; "closed: <reason>"
// at error otherwise.
void log_end(Log& log, const Connection& connection, bool upload, const DirectionEnd& end, bool closed_here) {
    std::string direction = upload ? "connection upload " : "connection download ";
    if (!closed_here && end.read && end.error == asio::error::eof) {
        log.write(Level::debug, "connection", direction + "finished", &connection.scope());
    } else if (closed_here || is_ordinary_close(end.error)) {
        log.write(Level::trace, "connection", direction + "closed", &connection.scope());
    } else {
        log.write(Level::error, "connection", direction + "closed: " + system_error_text(end.error), &connection.scope());
    }
}

}  // namespace

Kernel::Kernel(asio::io_context& io_context, const Config& kernel_config, Log& kernel_log)
    : io(io_context), config(kernel_config), log(kernel_log), router(kernel_config, kernel_log) {
    tls.set_default_verify_paths();
    const char* allow = std::getenv("PYRROX_KERNEL_ALLOW_REMOTE");
    allow_remote = allow != nullptr && std::string(allow) == "1";
}

std::string component_tag(const std::string& kind, const std::string& type, const std::string& tag) {
    return kind + "/" + type + "[" + tag + "]";
}

Task<void> relay(Log& log, ByteStream& client, ByteStream& server, Connection& connection, const bool& closing) {
    auto executor = co_await asio::this_coro::executor;
    // The upload runs beside; whichever direction ends first closes both, which
    // ends the other. The timer only waits for the upload to finish.
    auto upload_done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto upload_finished = std::make_shared<bool>(false);
    // Set once one direction ended: the other then ends because the kernel closed it.
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(
        executor,
        [&log, &client, &server, &connection, &closing, upload_done, upload_finished, ended]() -> Task<void> {
            DirectionEnd end = co_await copy(client, server, connection, true);
            log_end(log, connection, true, end, *ended || closing);
            *ended = true;
            client.close();
            server.close();
            *upload_finished = true;
            upload_done->cancel();
        },
        asio::detached);
    DirectionEnd end = co_await copy(server, client, connection, false);
    log_end(log, connection, false, end, *ended || closing);
    *ended = true;
    client.close();
    server.close();
    if (!*upload_finished) co_await upload_done->async_wait(use_io);
}

Task<void> handle_connection(Kernel& kernel, std::unique_ptr<TcpStream> client_socket, std::string leftover,
                             Metadata metadata, InboundAnswers answers) {
    auto connection = kernel.connections.open(metadata);
    const LogScope& scope = connection->scope();
    std::string inbound = component_tag("inbound", metadata.inbound_type, metadata.inbound_tag);
    kernel.log.write(Level::info, inbound, "inbound connection from " + metadata.source_text(), &scope);
    kernel.log.write(Level::info, inbound, "inbound connection to " + metadata.destination.text(), &scope);

    ReplayStream client(*client_socket, std::move(leftover));
    connection->set_closer([&client] { client.close(); });
    // However this ends, the table forgets the connection and nothing outside
    // can reach the streams of this frame any more.
    struct Unlist {
        Kernel& kernel;
        std::shared_ptr<Connection> connection;
        ~Unlist() {
            connection->set_closer(nullptr);
            kernel.connections.remove(connection->id());
        }
    } unlist{kernel, connection};

    RouteDecision decision = kernel.router.route(metadata, &scope);
    if (decision.action == ActionKind::reject) {
        kernel.log.write(Level::debug, "router", "connection closed: rejected", &scope);
        connection->set_route("", decision.rule);
        client_socket->reset();
        co_return;
    }
    if (decision.action == ActionKind::hijack_dns) {
        // No DNS server here: a hijacked TCP stream has nowhere to go.
        connection->set_route("", decision.rule);
        client.close();
        co_return;
    }
    const Outbound* outbound = kernel.config.outbound(decision.outbound);
    connection->set_route(decision.outbound, decision.rule);
    if (outbound == nullptr) {
        kernel.log.write(Level::error, "connection", "outbound not found: " + decision.outbound, &scope);
        client.close();
        co_return;
    }
    std::string outbound_tag = component_tag("outbound", outbound->type, outbound->tag);
    if (outbound->type == "block") {
        kernel.log.write(Level::info, outbound_tag, "blocked connection to " + metadata.destination.text(), &scope);
        kernel.log.write(Level::error, "connection",
                         "open connection to " + metadata.destination.text() + " using " + outbound_tag +
                             ": operation not permitted",
                         &scope);
        client.close();
        co_return;
    }
    auto server = co_await dial_outbound(kernel, *outbound, metadata.destination, scope);
    if (!server) {
        if (server.failure().refused) {
            kernel.log.write(Level::error, outbound_tag, server.failure().reason, &scope);
        } else {
            kernel.log.write(Level::error, "connection",
                             "open connection to " + metadata.destination.text() + " using " + outbound_tag + ": " +
                                 server.failure().reason,
                             &scope);
        }
        if (answers.failed) co_await answers.failed(client);
        client.close();
        co_return;
    }
    ByteStream& remote = **server;
    // Set when the connection is closed from outside (the control API, the kernel's end).
    bool closing = false;
    connection->set_closer([&client, &remote, &closing] {
        closing = true;
        client.close();
        remote.close();
    });
    if (!answers.first_upload.empty()) {
        if (co_await remote.write_all(asio::buffer(answers.first_upload))) {
            client.close();
            remote.close();
            co_return;
        }
        connection->add_upload(answers.first_upload.size());
    }
    if (answers.connected && co_await answers.connected(client)) {
        remote.close();
        client.close();
        co_return;
    }
    co_await relay(kernel.log, client, remote, *connection, closing);
}

}  // namespace pyrrox::kernel
