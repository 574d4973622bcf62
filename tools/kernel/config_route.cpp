// The `route` section and its rule-set entries, with the local rule-set files
// read (against the working directory) the way `check` reads them.
#include <fstream>
#include <sstream>

#include "config_decode.h"

namespace pyrrox::kernel {
namespace {

// Binary rule-set versions each release reads.
int newest_binary_version(Release release) {
    switch (release) {
        case Release::v1_12: return 3;
        case Release::v1_13: return 4;
        case Release::v1_14: return 5;
    }
    return 5;
}

int newest_source_version(Release release) { return release == Release::v1_14 ? 5 : 4; }

std::string lower_extension_format(const std::string& path) {
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".srs") == 0) return "binary";
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) return "source";
    return {};
}

std::shared_ptr<const RuleSetContent> read_local(Decoder& decoder, const RuleSetEntry& entry,
                                                 const std::string& where, const DecodeContext& context) {
    std::ifstream file(entry.path, std::ios::binary);
    if (!file) {
        decoder.refuse(where + ": open " + entry.path + ": no such file or directory");
        return nullptr;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::string content = bytes.str();
    auto result = std::make_shared<RuleSetContent>();
    if (entry.format == "binary") {
        if (content.size() < 4 || content.compare(0, 3, "SRS") != 0) {
            decoder.refuse(where + ": read " + entry.path + ": invalid sing-box rule-set file");
            return nullptr;
        }
        int version = static_cast<unsigned char>(content[3]);
        if (version < 1 || version > newest_binary_version(context.release)) {
            decoder.refuse(where + ": read " + entry.path + ": unsupported version: " + std::to_string(version));
            return nullptr;
        }
        // The stand-in does not evaluate binary rules: a header alone is an empty
        // set, anything more matches nothing (run says so once).
        result->opaque = content.size() > 4;
        return result;
    }
    Decoder file_decoder(entry.path);
    *result = decode_rule_set_document(file_decoder, content, entry.path, context);
    if (file_decoder.refused()) {
        decoder.refuse(where + ": " + file_decoder.message());
        return nullptr;
    }
    return result;
}

RuleSetEntry decode_rule_set_entry(Decoder& decoder, const Json& value, const std::string& path,
                                   const DecodeContext& context) {
    RuleSetEntry entry;
    if (value.is_object() && value.contains("type") && value["type"].is_string()) {
        entry.type = value["type"].get<std::string>();
    }
    if (entry.type == "inline") {
        Fields fields(decoder, &value, path, {"type", "tag", "rules"});
        entry.tag = fields.text("tag");
        auto rules = fields.list("rules");
        if (rules.empty() && !decoder.failed()) decoder.refuse("initialize " + path + ": missing rules");
        auto content = std::make_shared<RuleSetContent>();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            content->rules.push_back(
                decode_rule(decoder, *rules[i], fields.path_of("rules") + "[" + std::to_string(i) + "]",
                            RuleKind::headless));
        }
        entry.content = std::move(content);
    } else if (entry.type == "local") {
        Fields fields(decoder, &value, path, {"type", "tag", "format", "path"});
        entry.tag = fields.text("tag");
        entry.format = fields.word("format", {"binary", "source"});
        entry.path = fields.text("path");
        if (entry.format.empty()) entry.format = lower_extension_format(entry.path);
        if (!decoder.failed()) {
            if (entry.format.empty()) {
                decoder.refuse("initialize " + path + ": unknown rule-set format of " + entry.path);
            } else {
                entry.content = read_local(decoder, entry, "initialize " + path, context);
            }
        }
    } else if (entry.type == "remote") {
        bool current = context.release == Release::v1_14;
        KeyTable keys_1_14 = {"type", "tag", "format", "url", "update_interval", "http_client"};
        KeyTable keys_older = {"type", "tag", "format", "url", "update_interval"};
        Fields fields(decoder, &value, path, current ? keys_1_14 : keys_older);
        entry.tag = fields.text("tag");
        entry.format = fields.word("format", {"binary", "source"});
        entry.url = fields.text("url");
        std::string interval = fields.text("update_interval");
        if (!interval.empty()) {
            auto parsed = parse_duration(interval);
            if (parsed) {
                entry.update_interval = *parsed;
            } else {
                decoder.fail(fields.path_of("update_interval") + ": " + parsed.error());
            }
        }
        if (const Json* client = fields.raw("http_client")) {
            Fields client_fields(decoder, client, fields.path_of("http_client"), {"headers", "version"});
            auto version = client_fields.integer("version", 0, 3);
            if (version && *version > 1) {
                decoder.refuse("unsupported by the stand-in kernel: " + client_fields.path_of("version") +
                               " (HTTP version " + std::to_string(*version) + ")");
            }
            entry.headers = decode_headers(client_fields, "headers");
        }
    } else {
        Fields fields(decoder, &value, path, {"type", "tag"});
        std::string type = fields.text("type");
        decoder.fail(path + ".type: unknown rule-set type: " + (type.empty() ? "(empty)" : type));
    }
    return entry;
}

}  // namespace

RuleSetContent decode_rule_set_document(Decoder& decoder, const std::string& text, const std::string& source,
                                        const DecodeContext& context) {
    RuleSetContent content;
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        decoder.fail("invalid JSON in " + source);
        return content;
    }
    Fields fields(decoder, &document, "", {"version", "rules"});
    auto version = fields.integer("version", 0, 255);
    if (!decoder.failed() && (!version || *version < 1 || *version > newest_source_version(context.release))) {
        decoder.fail("unknown rule-set version: " + std::to_string(version.value_or(0)));
        return content;
    }
    auto rules = fields.list("rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        content.rules.push_back(decode_rule(decoder, *rules[i], "rules[" + std::to_string(i) + "]", RuleKind::headless));
    }
    return content;
}

RouteOptions decode_route(Decoder& decoder, const Json* value, const DecodeContext& context) {
    Fields fields(decoder, value, "route",
                  {"final", "auto_detect_interface", "find_process", "default_domain_resolver", "rule_set", "rules"});
    RouteOptions route;
    route.final = fields.text("final");
    route.auto_detect_interface = fields.boolean("auto_detect_interface");
    route.find_process = fields.boolean("find_process");
    route.default_domain_resolver =
        decode_domain_resolver(decoder, fields.raw("default_domain_resolver"), "route.default_domain_resolver");
    auto sets = fields.list("rule_set");
    for (std::size_t i = 0; i < sets.size(); ++i) {
        RuleSetEntry entry = decode_rule_set_entry(decoder, *sets[i], "rule-set[" + std::to_string(i) + "]", context);
        std::erase_if(route.rule_sets, [&](const RuleSetEntry& old) { return old.tag == entry.tag; });
        route.rule_sets.push_back(std::move(entry));
    }
    auto rules = fields.list("rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        route.rules.push_back(decode_rule(decoder, *rules[i], "route.rules[" + std::to_string(i) + "]", RuleKind::route));
    }
    return route;
}

}  // namespace pyrrox::kernel
