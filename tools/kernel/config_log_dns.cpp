// The `log`, `dns` and `experimental` sections.
#include "config_decode.h"

namespace pyrrox::kernel {

const std::initializer_list<std::string_view> kStrategyWords = {"prefer_ipv4", "prefer_ipv6", "ipv4_only",
                                                                  "ipv6_only"};

LogOptions decode_log(Decoder& decoder, const Json* value) {
    Fields fields(decoder, value, "log", {"disabled", "level", "output", "timestamp"});
    LogOptions log;
    log.disabled = fields.boolean("disabled");
    std::string level = fields.word("level", {"trace", "debug", "info", "warn", "error", "fatal", "panic"});
    const Level levels[] = {Level::trace, Level::debug, Level::info, Level::warn,
                            Level::error, Level::fatal, Level::panic};
    for (Level candidate : levels) {
        if (level == level_word(candidate)) log.level = candidate;
    }
    log.output = fields.text("output");
    log.timestamp = fields.boolean("timestamp");
    return log;
}

namespace {

DnsServer decode_dns_server(Decoder& decoder, const Json& value, const std::string& path) {
    const Json* type = value.is_object() && value.contains("type") ? &value["type"] : nullptr;
    std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
    DnsServer server;
    if (kind == "local") {
        Fields fields(decoder, &value, path, {"type", "tag"});
        server.tag = fields.text("tag");
    } else if (kind == "udp") {
        Fields fields(decoder, &value, path, {"type", "tag", "server", "server_port"});
        server.tag = fields.text("tag");
        fields.text("server");
        fields.integer("server_port", 0, 65535);
    } else if (kind == "https") {
        Fields fields(decoder, &value, path, {"type", "tag", "server", "server_port", "path", "tls", "detour"});
        server.tag = fields.text("tag");
        fields.text("server");
        fields.integer("server_port", 0, 65535);
        fields.text("path");
        fields.text("detour");
        Fields tls(decoder, fields.raw("tls"), fields.path_of("tls"), {"enabled", "server_name"});
        tls.boolean("enabled");
        tls.text("server_name");
    } else if (type == nullptr) {
        // The untyped legacy server ({"address": ...}) is gone since 1.12.
        Fields fields(decoder, &value, path, {"type", "tag"});
        decoder.fail("json: unknown field \"" + (value.is_object() && !value.empty() ? value.begin().key() : "type") +
                     "\"");
    } else {
        Fields fields(decoder, &value, path, {"type", "tag"});
        decoder.fail(path + ".type: unknown DNS server type: " + fields.text("type"));
    }
    server.type = kind;
    return server;
}

}  // namespace

void decode_dns(Decoder& decoder, const Json* value, const DecodeContext&, Config& config) {
    Fields fields(decoder, value, "dns", {"servers", "final", "strategy"});
    auto servers = fields.list("servers");
    for (std::size_t i = 0; i < servers.size(); ++i) {
        DnsServer server = decode_dns_server(decoder, *servers[i], "dns.servers[" + std::to_string(i) + "]");
        // A repeated tag replaces the earlier server.
        std::erase_if(config.dns_servers, [&](const DnsServer& old) { return old.tag == server.tag; });
        config.dns_servers.push_back(std::move(server));
    }
    config.dns_final = fields.text("final");
    fields.word("strategy", kStrategyWords);
}

// A map of header names to a text or a list of texts (WebSocket headers, rule-set HTTP headers).
std::vector<Header> decode_headers(const Fields& fields, std::string_view key) {
    std::vector<Header> headers;
    const Json* value = fields.raw(key);
    if (value == nullptr) return headers;
    if (!value->is_object()) {
        fields.decoder().fail("json: cannot unmarshal " + json_type_word(*value) + " into " + fields.path_of(key) +
                              " of type map");
        return headers;
    }
    for (const auto& [name, entry] : value->items()) {
        std::vector<const Json*> values;
        if (entry.is_array()) {
            for (const auto& element : entry) values.push_back(&element);
        } else {
            values.push_back(&entry);
        }
        for (const Json* element : values) {
            if (!element->is_string()) {
                fields.decoder().fail("json: cannot unmarshal " + json_type_word(*element) + " into " +
                                      fields.path_of(key) + "." + name + " of type string");
                return headers;
            }
            headers.push_back({name, element->get<std::string>()});
        }
    }
    return headers;
}

std::string decode_domain_resolver(Decoder& decoder, const Json* value, const std::string& path) {
    if (value == nullptr || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    Fields fields(decoder, value, path, {"server", "strategy"});
    fields.word("strategy", kStrategyWords);
    return fields.text("server");
}

ClashApiOptions decode_experimental(Decoder& decoder, const Json* value) {
    Fields fields(decoder, value, "experimental", {"clash_api"});
    ClashApiOptions api;
    const Json* clash = fields.raw("clash_api");
    if (clash == nullptr) return api;
    Fields clash_fields(decoder, clash, "experimental.clash_api",
                        {"external_controller", "secret", "default_mode", "access_control_allow_private_network"});
    api.present = true;
    api.external_controller = clash_fields.text("external_controller");
    api.secret = clash_fields.text("secret");
    api.default_mode = clash_fields.text("default_mode");
    api.allow_private_network = clash_fields.boolean("access_control_allow_private_network");
    return api;
}

}  // namespace pyrrox::kernel
