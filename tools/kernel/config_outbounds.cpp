// The `outbounds` entries: vless (over TCP, TLS, WebSocket), direct and block.
#include "config_decode.h"

namespace pyrrox::kernel {
namespace {

// What the test peer cannot speak is refused rather than pretended.
void unsupported(Decoder& decoder, const std::string& path, const std::string& feature) {
    decoder.refuse("unsupported by the stand-in kernel: " + path + " (" + feature + ")");
}

void decode_vless(Decoder& decoder, const Fields& fields, VlessOptions& vless) {
    vless.server = fields.text("server");
    vless.server_port = static_cast<std::uint16_t>(fields.integer("server_port", 0, 65535).value_or(0));
    std::string uuid = fields.text("uuid");
    auto parsed = parse_uuid(uuid);
    if (parsed) {
        vless.uuid = *parsed;
    } else if (!decoder.failed()) {
        decoder.refuse("initialize outbound " + fields.path() + ": " + parsed.error());
    }
    vless.network = fields.word("network", {"tcp", "udp"});
    vless.domain_resolver =
        decode_domain_resolver(decoder, fields.raw("domain_resolver"), fields.path_of("domain_resolver"));
    fields.word("domain_strategy", kStrategyWords);
    if (!fields.text("flow").empty()) unsupported(decoder, fields.path_of("flow"), "flow");
    if (fields.has("multiplex")) unsupported(decoder, fields.path_of("multiplex"), "multiplex");
    if (!fields.text("packet_encoding").empty()) {
        unsupported(decoder, fields.path_of("packet_encoding"), "packet_encoding");
    }

    if (const Json* tls_value = fields.raw("tls")) {
        Fields tls(decoder, tls_value, fields.path_of("tls"), {"enabled", "insecure", "server_name", "reality"});
        vless.tls = tls.boolean("enabled");
        vless.insecure = tls.boolean("insecure");
        vless.server_name = tls.text("server_name");
        if (tls.has("reality")) unsupported(decoder, tls.path_of("reality"), "REALITY");
    }
    if (const Json* transport_value = fields.raw("transport")) {
        std::string type = transport_value->is_object() && transport_value->contains("type") &&
                                   (*transport_value)["type"].is_string()
                               ? (*transport_value)["type"].get<std::string>()
                               : std::string();
        if (type != "ws") {
            unsupported(decoder, fields.path_of("transport"), "transport " + (type.empty() ? "(none)" : type));
            return;
        }
        Fields transport(decoder, transport_value, fields.path_of("transport"), {"type", "path", "headers"});
        vless.websocket = true;
        vless.ws_path = transport.text("path");
        vless.ws_headers = decode_headers(transport, "headers");
    }
}

}  // namespace

Outbound decode_outbound(Decoder& decoder, const Json& value, const std::string& path, const DecodeContext&) {
    Outbound outbound;
    if (value.is_object() && value.contains("type") && value["type"].is_string()) {
        outbound.type = value["type"].get<std::string>();
    }
    if (outbound.type == "vless") {
        Fields fields(decoder, &value, path,
                      {"type", "tag", "server", "server_port", "uuid", "network", "tls", "transport",
                       "domain_resolver", "domain_strategy", "flow", "multiplex", "packet_encoding"});
        outbound.tag = fields.text("tag");
        decode_vless(decoder, fields, outbound.vless);
    } else if (outbound.type == "direct" || outbound.type == "block") {
        Fields fields(decoder, &value, path, {"type", "tag"});
        outbound.tag = fields.text("tag");
    } else {
        Fields fields(decoder, &value, path, {"type", "tag"});
        std::string type = fields.text("type");
        decoder.fail(path + ".type: unknown outbound type: " + (type.empty() ? "(empty)" : type));
    }
    return outbound;
}

}  // namespace pyrrox::kernel
