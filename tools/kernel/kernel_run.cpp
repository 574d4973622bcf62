#include "kernel_run.h"

#include <cstdio>

#include "inbounds.h"
#include "kernel.h"
#include "listeners.h"

namespace pyrrox::kernel {
namespace {

int fatal(const std::string& message, const RunOptions& options) {
    std::string line = fatal_line(message, std::chrono::steady_clock::now() - options.started, options.color);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

// What this build cannot start yet fails the start instead of pretending.
std::optional<std::string> unavailable_part(const Config& config) {
    for (const auto& inbound : config.inbounds) {
        if (inbound.type == "tun") {
            return "start inbound/tun[" + inbound.tag + "]: the TUN inbound is not available in this build";
        }
    }
    for (const auto& entry : config.route.rule_sets) {
        if (entry.type == "remote") {
            return "initial rule-set: " + entry.tag + ": remote rule sets are not available in this build";
        }
    }
    return std::nullopt;
}

}  // namespace

int run_kernel(const Config& config, const RunOptions& options) {
    Log log(config.log, options.color);
    if (auto opened = log.open(); !opened) return fatal(opened.error(), options);
    if (auto missing = unavailable_part(config)) return fatal(*missing, options);

    asio::io_context io(1);
    Kernel kernel(io, config, log);
    for (const auto& entry : config.route.rule_sets) {
        if (entry.content && entry.content->opaque) {
            log.write(Level::warn, "router",
                      "rule-set " + entry.tag + ": stand-in kernel: binary rule-set content is not evaluated, it matches nothing");
        }
    }
    Listeners listeners(kernel);
    if (auto bound = listeners.bind_all(); !bound) return fatal(bound.error(), options);
    std::optional<asio::ip::tcp::acceptor> controller;
    if (config.clash_api.present && !config.clash_api.external_controller.empty()) {
        auto endpoint = parse_host_port(config.clash_api.external_controller, 0);
        auto address = endpoint ? parse_address(endpoint->host) : fail("no port");
        if (!address) {
            return fatal("start clash-server: invalid external_controller: " + config.clash_api.external_controller,
                         options);
        }
        auto acceptor = bind_tcp(io, *address, endpoint->port);
        if (!acceptor) return fatal("start clash-server: " + acceptor.error(), options);
        controller.emplace(std::move(acceptor.value()));
    }
    listeners.start();

    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const std::error_code&, int) {
        listeners.close_all();
        if (controller) controller->close();
        kernel.connections.close_all();
        io.stop();
    });
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - options.started).count();
    char started[64];
    std::snprintf(started, sizeof started, "sing-box started (%.2fs)", elapsed);
    log.write(Level::info, "", started);
    io.run();
    return 0;
}

}  // namespace pyrrox::kernel
