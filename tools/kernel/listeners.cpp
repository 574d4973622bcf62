/*
 * Binds one TCP acceptor for each inbound that is not a tun, then passes each accepted connection
 * to the coroutine that serves its inbound's type. bind_all has to succeed before start, which
 * spawns one accept loop per acceptor on the kernel's io_context. The loops keep references into
 * listeners_, so this object must outlive them. close_all ends the loops by closing their
 * acceptors; connections already handed on run detached and are not touched here.
 */
#include "listeners.h"

#include "inbounds.h"
#include "system_errors.h"

namespace pyrrox::kernel {

Result<asio::ip::tcp::acceptor> bind_tcp(asio::io_context& io, const asio::ip::address& address, std::uint16_t port) {
    asio::ip::tcp::endpoint endpoint(address, port);
    asio::ip::tcp::acceptor acceptor(io);
    std::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Has to come before bind to have effect: it lets a restarted kernel take a port whose old
    // connections still linger in TIME_WAIT.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    std::string shown = Destination{address.to_string(), port}.text();
    if (error) return fail("listen tcp " + shown + ": bind: " + system_error_text(error));
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("listen tcp " + shown + ": listen: " + system_error_text(error));
    return acceptor;
}

Result<void> Listeners::bind_all() {
    for (const Inbound& inbound : kernel_.config.inbounds) {
        if (inbound.type == "tun") continue;
        auto acceptor = bind_tcp(kernel_.io, inbound.listen, inbound.listen_port);
        if (!acceptor) {
            return fail("start inbound/" + inbound.type + "[" + inbound.tag + "]: " + acceptor.error());
        }
        // Each Listener sits on the heap so that its address stays the same while the vector
        // grows, since accept_loop holds a reference to it. The inbound pointer leads into the
        // kernel's config, which must stay alive and unmoved.
        listeners_.push_back(std::make_unique<Listener>(Listener{&inbound, std::move(acceptor.value())}));
        kernel_.log.write(Level::info, component_tag("inbound", inbound.type, inbound.tag),
                          "tcp server started at " + Destination{inbound.listen.to_string(), inbound.listen_port}.text());
    }
    return success();
}

void Listeners::start() {
    for (auto& listener : listeners_) asio::co_spawn(kernel_.io, accept_loop(*listener), asio::detached);
}

void Listeners::close_all() {
    for (auto& listener : listeners_) {
        std::error_code ignored;
        listener->acceptor.close(ignored);
    }
}

Task<void> Listeners::accept_loop(Listener& listener) {
    for (;;) {
        asio::ip::tcp::endpoint peer;
        auto [error, socket] = co_await listener.acceptor.async_accept(peer, use_io);
        // Closing the acceptor cancels a waiting accept with operation_aborted. The is_open test
        // covers a close that lands after an accept completed but before this coroutine resumed;
        // that socket is then dropped.
        if (error == asio::error::operation_aborted || !listener.acceptor.is_open()) co_return;
        if (error) continue;
        std::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        auto stream = std::make_unique<TcpStream>(std::move(socket), peer);
        const Inbound& inbound = *listener.inbound;
        if (inbound.type == "socks") {
            asio::co_spawn(kernel_.io, serve_socks(kernel_, inbound, std::move(stream), {}), asio::detached);
        } else if (inbound.type == "http") {
            asio::co_spawn(kernel_.io, serve_http(kernel_, inbound, std::move(stream), {}), asio::detached);
        } else {
            asio::co_spawn(kernel_.io, serve_mixed(kernel_, inbound, std::move(stream)), asio::detached);
        }
    }
}

}  // namespace pyrrox::kernel
