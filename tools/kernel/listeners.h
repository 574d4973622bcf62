// The TCP listeners of the inbounds: all bound before the start counts as
// done, each accepting until closed.
#pragma once

#include <memory>
#include <vector>

#include "kernel.h"

namespace pyrrox::kernel {

class Listeners {
public:
    explicit Listeners(Kernel& kernel) : kernel_(kernel) {}

    // Binds every socks, http and mixed inbound; the failure names the inbound and the bind error.
    Result<void> bind_all();
    // Starts accepting on every bound listener.
    void start();
    void close_all();

private:
    struct Listener {
        const Inbound* inbound;
        asio::ip::tcp::acceptor acceptor;
    };
    Task<void> accept_loop(Listener& listener);

    Kernel& kernel_;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

// Binds `address`:`port` for listening, with the system's reason on failure.
Result<asio::ip::tcp::acceptor> bind_tcp(asio::io_context& io, const asio::ip::address& address, std::uint16_t port);

}  // namespace pyrrox::kernel
