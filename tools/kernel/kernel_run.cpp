#include "kernel_run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "control_api.h"
#include "flow_channel.h"
#include "inbounds.h"
#include "kernel.h"
#include "listeners.h"
#include "remote_rule_sets.h"
#include "tun_adapter.h"

namespace pyrrox::kernel {
namespace {

int fatal(const std::string& message, const RunOptions& options) {
    std::string line = fatal_line(message, std::chrono::steady_clock::now() - options.started, options.color);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

Result<asio::ip::tcp::acceptor> bind_controller(asio::io_context& io, const std::string& controller) {
    auto endpoint = parse_host_port(controller, 0);
    auto address = endpoint ? parse_address(endpoint->host) : fail("no port");
    if (!address) return fail("start clash-server: invalid external_controller: " + controller);
    auto acceptor = bind_tcp(io, *address, endpoint->port);
    if (!acceptor) return fail("start clash-server: " + acceptor.error());
    return acceptor;
}

}  // namespace

int run_kernel(const Config& config, const RunOptions& options) {
    Log log(config.log, options.color);
    if (auto opened = log.open(); !opened) return fatal(opened.error(), options);

    asio::io_context io(1);
    Kernel kernel(io, config, log);
    // Taken from the start, as the kernel does: a stop that comes as soon as
    // a port answers waits for the run, it does not end the process unclean.
    asio::signal_set signals(io, SIGTERM, SIGINT);
    for (const auto& entry : config.route.rule_sets) {
        if (entry.content && entry.content->opaque) {
            log.write(Level::warn, "router",
                      "rule-set " + entry.tag +
                          ": stand-in kernel: binary rule-set content is not evaluated, it matches nothing");
        }
    }

    // Remote rule sets load before anything listens.
    RemoteRuleSets remote(kernel);
    Result<void> loaded = success();
    asio::co_spawn(io, [&]() -> Task<void> { loaded = co_await remote.fetch_all(); }, asio::detached);
    io.run();
    io.restart();
    if (!loaded) return fatal(loaded.error(), options);

    // The flow channel exists before any TCP port accepts, so a port that
    // answers means the channel is there too.
    std::unique_ptr<FlowChannel> flows;
    if (const char* path = std::getenv("PYRROX_KERNEL_FLOW_SOCKET"); path != nullptr && *path != '\0') {
        flows = std::make_unique<FlowChannel>(kernel, path);
        if (auto bound = flows->bind(); !bound) return fatal(bound.error(), options);
    }
    // Removed (routes, addresses, DNS, adapter) when run returns.
    std::vector<std::unique_ptr<TunAdapter>> tun_adapters;
    for (const Inbound& inbound : config.inbounds) {
        if (inbound.type != "tun") continue;
        auto adapter = TunAdapter::open(inbound);
        if (!adapter) return fatal("start inbound/tun[" + inbound.tag + "]: " + adapter.error(), options);
        tun_adapters.push_back(std::move(*adapter));
        log.write(Level::info, component_tag("inbound", "tun", inbound.tag), "started at " + inbound.tun.interface_name);
    }
    // The control API is bound before the inbounds, so a proxy port that
    // answers means the API answers too; its log line keeps its place after
    // the inbounds' lines.
    std::optional<asio::ip::tcp::acceptor> controller;
    if (config.clash_api.present && !config.clash_api.external_controller.empty()) {
        auto acceptor = bind_controller(io, config.clash_api.external_controller);
        if (!acceptor) return fatal(acceptor.error(), options);
        controller = std::move(acceptor.value());
    }
    Listeners listeners(kernel);
    if (auto bound = listeners.bind_all(); !bound) return fatal(bound.error(), options);
    std::unique_ptr<ControlApi> api;
    if (controller) {
        std::error_code ignored;
        auto bound = controller->local_endpoint(ignored);
        log.write(Level::info, "clash-api",
                  "restful api listening at " + Destination{bound.address().to_string(), bound.port()}.text());
        api = std::make_unique<ControlApi>(kernel, std::move(*controller));
    }

    listeners.start();
    if (api) api->start();
    if (flows) flows->start();
    remote.start_updates();

    signals.async_wait([&](const std::error_code&, int) {
        listeners.close_all();
        if (api) api->close();
        if (flows) flows->close();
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
