#include "services/kernel/routing_rules/rules_store.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/ip_address.h"
#include "foundation/json/text_reader.h"
#include "foundation/timestamp.h"
#include "foundation/url/url.h"
#include "platform/process.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::routing_rules {

namespace {

constexpr std::uint64_t kLocalFileLimit = 16 * 1024 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kBodyTimeout = std::chrono::seconds(10);

Result<std::string> read_capped(const platform::Path& path) {
    auto metadata = platform::file_metadata(path);
    if (!metadata) return metadata.failure();
    if (metadata->size > kLocalFileLimit) return fail("file too large (" + path.string() + ")");
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto text = platform::read_up_to(*file, kLocalFileLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kLocalFileLimit) return fail("file too large (" + path.string() + ")");
    return text;
}

bool file_exists(const platform::Path& path) { return platform::file_metadata(path).ok(); }

Result<std::optional<std::string>> read_geodata_version(const platform::Path& manifest_path) {
    if (!file_exists(manifest_path)) return std::optional<std::string>{};
    auto text = read_capped(manifest_path);
    if (!text) return text.failure();
    auto manifest = json::parse(*text);
    if (!manifest) return manifest.failure().to_error();
    return manifest_geodata_version(*manifest);
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    auto v4 = ip::parse_ipv4(host);
    return v4 && (*v4 >> 24) == 127;
}

Error decoding_error() { return fail("error decoding response body"); }

}  // namespace

EnvironmentReader process_environment() {
    return [](const std::string& name) { return platform::environment_variable(name); };
}

std::optional<std::string> manifest_geodata_version(const json::Value& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    auto version = manifest.find("version");
    if (version != manifest.end()) {
        return version->is_string() ? std::optional<std::string>(version->get<std::string>()) : std::nullopt;
    }
    auto resolved = manifest.find("resolvedVersion");
    if (resolved != manifest.end() && resolved->is_string()) return resolved->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> remote_routing_rules_url(const EnvironmentReader& environment) {
    auto value = environment("PYRROX_ROUTING_RULES_URL");
    if (!value || !utf16::is_valid_utf8(*value)) value = environment("ZAROVOZOR_AVIZIRU_ZIVID_IRE");
    if (!value || !utf16::is_valid_utf8(*value)) return std::nullopt;
    std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<void> check_remote_routing_rules_url(const std::string& url) {
    auto parsed = url::parse(url);
    if (!parsed) return fail("builder error: " + parsed.error());
    bool allowed = parsed->scheme == "https" ||
                   (parsed->scheme == "http" && parsed->host && is_loopback_host(*parsed->host));
    if (!allowed) return fail("remote routing rule url refused (" + url + "): https required");
    return success();
}

Result<RoutingRuleBundle> fetch_remote_routing_rules(const std::string& url, const RefreshOptions& options) {
    if (auto allowed = check_remote_routing_rules_url(url); !allowed) return allowed.failure();

    http::ClientOptions client_options;
    client_options.connect_timeout = kRequestTimeout;
    client_options.total_timeout = kRequestTimeout + kBodyTimeout;
    client_options.https_redirects_only = true;
    client_options.extra_root_pem = options.extra_root_pem;
    auto client = http::Client::create(client_options);
    if (!client) return client.failure();

    auto response = (*client)->get(url);
    if (!response) return fail("error sending request for url (" + url + ")");
    long status = response->status();
    if (status < 200 || status > 299) {
        std::string_view phrase = http::status_reason_phrase(status);
        return fail("remote routing rule request failed status=" + std::to_string(status) + " " +
                    (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)));
    }
    const std::string too_large =
        "remote routing rule body too large (limit " + std::to_string(kRemoteBodyLimit) + " bytes)";
    if (auto announced = response->exact_size_hint(); announced && *announced > kRemoteBodyLimit) {
        return fail(too_large);
    }
    std::string body;
    auto deadline = http::Clock::now() + kBodyTimeout;
    for (;;) {
        auto chunk = response->next_chunk(deadline);
        if (!chunk) return fail(chunk.failure().message);
        if (chunk->kind == http::Chunk::Kind::End) break;
        if (chunk->kind == http::Chunk::Kind::Deadline) return decoding_error();
        if (body.size() + chunk->data.size() > kRemoteBodyLimit) return fail(too_large);
        body += chunk->data;
    }
    auto bundle = RoutingRuleBundle::deserialize(body);
    if (!bundle) return decoding_error();
    return std::move(bundle).value();
}

Result<NormalizedBundle> parse_kernel_routing_rules(const platform::Path& path) {
    auto text = read_capped(path);
    if (!text) return text.failure();
    auto bundle = RoutingRuleBundle::deserialize(*text);
    if (!bundle) return bundle.failure();
    return normalize_routing_rule_bundle(std::move(bundle).value());
}

std::string routing_rules_text(const RoutingRuleBundle& bundle) { return bundle.serialize_pretty(); }

Result<void> write_json_atomically(const platform::Path& target, const RoutingRuleBundle& bundle) {
    return write_file_atomically(target, routing_rules_text(bundle));
}

Result<RoutingRulesRefresh> refresh_routing_rules(const std::optional<platform::Path>& base_folder,
                                                  const std::vector<std::string>& control_plane_domains,
                                                  const RefreshOptions& options) {
    auto resources = resource_folder::resolve_resource_binaries_dir(base_folder);
    if (!resources) return resources.failure();
    const platform::Path seed_path = *resources / "routing-rules.json";
    auto config_path = app_paths::kernel_config_file();
    if (!config_path) return config_path.failure();
    if (!config_path->has_parent_path()) return fail("sing-box config parent directory unavailable");
    const platform::Path active_path = config_path->parent_path() / "routing-rules.json";

    auto geodata = read_geodata_version(*resources / "sing-box-rule-set-version.json");
    if (!geodata) return geodata.failure();

    RoutingRulesRefresh out;
    RoutingRuleState& state = out.state;
    state.control_plane_direct_domains = with_service_api_host_rules(control_plane_domains);
    state.geodata_version = *geodata;
    state.remote_url = remote_routing_rules_url(options.environment);
    state.active_file_path = active_path.string();
    state.seed_file_path = seed_path.string();

    state.active_source = "local";
    std::vector<RuleDrop> seed_drops;  // the copy holds none of them any more
    if (!file_exists(active_path)) {
        auto seed = parse_kernel_routing_rules(seed_path);
        if (!seed) return seed.failure();
        if (auto written = write_json_atomically(active_path, seed->bundle); !written) return written.failure();
        state.active_source = "seed";
        seed_drops = std::move(seed->drops);
    }
    auto active = parse_kernel_routing_rules(active_path);
    if (!active) return active.failure();
    out.bundle = std::move(active->bundle);
    out.drops = state.active_source == "seed" ? std::move(seed_drops) : std::move(active->drops);

    if (!state.remote_url) {
        if (!file_exists(active_path)) {
            auto seed = parse_kernel_routing_rules(seed_path);
            if (!seed) return seed.failure();
            out.bundle = std::move(seed->bundle);
            out.drops = std::move(seed->drops);
            state.active_source = "seed";
        }
    } else if (auto fetched = fetch_remote_routing_rules(*state.remote_url, options); fetched) {
        NormalizedBundle normal = normalize_routing_rule_bundle(std::move(fetched).value());
        if (auto written = write_json_atomically(active_path, normal.bundle); !written) return written.failure();
        out.bundle = std::move(normal.bundle);
        out.drops = std::move(normal.drops);
        state.active_source = "remote";
        state.remote_applied = true;
    } else {
        state.last_error = fetched.error();
    }

    state.active_version = out.bundle.version;
    state.last_synced_at = timestamp::utc_now_text();
    return out;
}

}  // namespace pyrrox::routing_rules
