#include "services/diagnostics/self_test/temporary_config.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::proxy_self_test {

TemporaryConfigFile& TemporaryConfigFile::operator=(TemporaryConfigFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TemporaryConfigFile::remove() {
    if (path_.empty()) return;
    (void)platform::remove_file(path_);
    path_.clear();
}

Result<void> bind_config_to_loopback_ports(json::Value& document, const LoopbackPorts& ports) {
    if (!document.is_object() || !document.contains("inbounds") || !document["inbounds"].is_array())
        return fail(std::string(kConfigHasNoInbounds));
    for (json::Value& inbound : document["inbounds"]) {
        if (!inbound.is_object() || !inbound.contains("tag") || !inbound["tag"].is_string()) continue;
        const std::string& tag = inbound["tag"].get_ref<const std::string&>();
        std::uint16_t port = 0;
        if (tag == "http-in") port = ports.http;
        else if (tag == "socks-in") port = ports.socks;
        else continue;
        inbound["listen"] = "127.0.0.1";
        inbound["listen_port"] = port;
    }
    if (!document.contains("experimental") || !document["experimental"].is_object())
        document["experimental"] = json::Value::object();
    json::Value& experimental = document["experimental"];
    if (!experimental.contains("clash_api") || !experimental["clash_api"].is_object())
        experimental["clash_api"] = json::Value::object();
    experimental["clash_api"]["external_controller"] = fmt::format("127.0.0.1:{}", ports.api);
    return {};
}

json::Value self_test_log_object(const platform::Path& log_path) {
    return json::Value{{"level", "debug"}, {"output", log_path.string()}, {"timestamp", true}};
}

Result<platform::Path> temporary_config_path() {
    auto data = startup_recovery::sing_box_data_dir();
    if (!data) return data.failure();
    const platform::Path folder = (*data / "sing-box-config.json").parent_path();
    if (folder.empty()) return fail(std::string(kConfigDirectoryUnavailable));
    if (auto made = platform::create_directories(folder); !made) return made.failure();
    const platform::CivilTime t = platform::to_local_time(platform::now());
    return folder / fmt::format("{}{}-{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}.json", kTemporaryConfigPrefix,
                                platform::current_process_id(), t.year, t.month, t.day, t.hour, t.minute, t.second,
                                t.nanosecond / 1'000'000);
}

Result<TemporaryConfig> build_temporary_config(const runtime_state::ProxyNode& node,
                                               const runtime_state::RuntimeView& view, const LoopbackPorts& ports,
                                               const platform::Path& log_path) {
    kernel_config::KernelConfigInputs inputs;
    inputs.routing_rules = view.routing_rule_bundle;
    inputs.control_plane_direct_domains = view.routing_rule_state.control_plane_direct_domains;
    inputs.ip_strategy = view.effective_ip_strategy;
    auto secret = kernel_config::generate_control_api_secret();
    if (!secret) return secret.failure();
    inputs.control_api_secret = *secret;
    if (auto binaries = resource_folder::resolve_resource_binaries_dir(std::nullopt))
        inputs.shipped_rule_sets = resource_folder::list_shipped_rule_sets(*binaries);

    auto built = kernel_config::build_kernel_config(node, false, true, inputs);
    if (!built) return built.failure();
    json::Value document = std::move(built->document);
    if (auto bound = bind_config_to_loopback_ports(document, ports); !bound) return bound.failure();
    document["log"] = self_test_log_object(log_path);

    auto path = temporary_config_path();
    if (!path) return path.failure();
    auto file = platform::open_for_overwrite(*path);
    if (!file) return file.failure();
    TemporaryConfig config{TemporaryConfigFile(*path), std::move(secret).value()};
    if (auto written = platform::write_all(*file, kernel_config::kernel_config_text(document)); !written)
        return written.failure();
    return config;
}

}  // namespace pyrrox::proxy_self_test
