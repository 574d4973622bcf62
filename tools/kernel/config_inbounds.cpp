// The `inbounds` entries: local listeners (socks, http, mixed) and the TUN inbound.
#include "config_decode.h"

namespace pyrrox::kernel {
namespace {

std::string type_of(const Json& value) {
    if (!value.is_object()) return {};
    auto found = value.find("type");
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<Prefix> prefixes(const Fields& fields, std::string_view key) {
    std::vector<Prefix> out;
    for (const std::string& text : fields.texts(key)) {
        auto prefix = parse_prefix(text);
        if (!prefix) {
            fields.decoder().fail(fields.path_of(key) + ": " + prefix.error());
            return {};
        }
        out.push_back(*prefix);
    }
    return out;
}

void decode_listen(const Fields& fields, Inbound& inbound) {
    std::string listen = fields.text("listen");
    if (!listen.empty()) {
        auto address = parse_address(listen);
        if (!address) {
            fields.decoder().fail(fields.path_of("listen") + ": " + address.error());
        } else {
            inbound.listen = *address;
        }
    }
    inbound.listen_port = static_cast<std::uint16_t>(fields.integer("listen_port", 0, 65535).value_or(0));
}

}  // namespace

Inbound decode_inbound(Decoder& decoder, const Json& value, const std::string& path, const DecodeContext& context) {
    Inbound inbound;
    inbound.type = type_of(value);
    if (inbound.type == "socks" || inbound.type == "mixed") {
        Fields fields(decoder, &value, path, {"type", "tag", "listen", "listen_port"});
        inbound.tag = fields.text("tag");
        decode_listen(fields, inbound);
    } else if (inbound.type == "http") {
        Fields fields(decoder, &value, path, {"type", "tag", "listen", "listen_port", "set_system_proxy"});
        inbound.tag = fields.text("tag");
        decode_listen(fields, inbound);
        fields.boolean("set_system_proxy");
    } else if (inbound.type == "tun") {
        // dns_mode and dns_address arrived with 1.14.
        bool current = context.release == Release::v1_14;
        KeyTable keys_1_14 = {"type",  "tag",           "interface_name", "address",
                              "mtu",   "auto_route",    "strict_route",   "route_address",
                              "route_exclude_address", "stack", "dns_mode", "dns_address"};
        KeyTable keys_older = {"type", "tag",          "interface_name", "address",
                               "mtu",  "auto_route",   "strict_route",   "route_address",
                               "route_exclude_address", "stack"};
        Fields fields(decoder, &value, path, current ? keys_1_14 : keys_older);
        inbound.tag = fields.text("tag");
        TunOptions& tun = inbound.tun;
        tun.interface_name = fields.text("interface_name");
        tun.address = prefixes(fields, "address");
        tun.mtu = fields.integer("mtu", 0, 0xFFFFFFFFLL).value_or(0);
        tun.auto_route = fields.boolean("auto_route");
        tun.strict_route = fields.boolean("strict_route");
        tun.route_address = prefixes(fields, "route_address");
        tun.route_exclude_address = prefixes(fields, "route_exclude_address");
        tun.stack = fields.word("stack", {"system", "gvisor", "mixed"});
        tun.dns_mode = fields.word("dns_mode", {"disabled", "native", "hijack"});
        for (const std::string& text : fields.texts("dns_address")) {
            auto address = parse_address(text);
            if (!address) {
                decoder.fail(fields.path_of("dns_address") + ": " + address.error());
                break;
            }
            tun.dns_address.push_back(*address);
        }
    } else {
        Fields fields(decoder, &value, path, {"type", "tag"});
        std::string type = fields.text("type");
        decoder.fail(path + ".type: unknown inbound type: " + (type.empty() ? "(empty)" : type));
    }
    return inbound;
}

}  // namespace pyrrox::kernel
