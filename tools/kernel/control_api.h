// The Clash-style control API on `external_controller`: plain HTTP/1.1 with a
// Bearer secret, the mode, the outbounds, the live connections (listed and
// closed), and the endless /logs and /traffic streams.
#pragma once

#include <memory>

#include "kernel.h"

namespace pyrrox::kernel {

class ControlApi {
public:
    ControlApi(Kernel& kernel, asio::ip::tcp::acceptor acceptor);
    void start();
    void close();

private:
    Task<void> accept_loop();
    Task<void> serve(std::shared_ptr<TcpStream> client);
    // An endless chunked stream of log entries at or above `wanted`, or of traffic per second.
    Task<void> stream(std::shared_ptr<TcpStream> client, bool logs, Level wanted);

    Kernel& kernel_;
    asio::ip::tcp::acceptor acceptor_;
};

// The /connections document and the /configs document, as the API writes them.
std::string connections_document(Kernel& kernel);
std::string configs_document(Kernel& kernel);
std::string proxies_document(const Kernel& kernel);

}  // namespace pyrrox::kernel
