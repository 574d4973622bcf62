// The whole document: top-level keys, the sections in order, and the checks
// that span sections.
#include <algorithm>

#include "config_decode.h"

namespace pyrrox::kernel {

const char* level_word(Level level) {
    static const char* const words[] = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};
    return words[static_cast<int>(level)];
}

const Outbound* Config::outbound(const std::string& tag) const {
    for (const auto& candidate : outbounds) {
        if (candidate.tag == tag) return &candidate;
    }
    return nullptr;
}

const RuleSetEntry* Config::rule_set(const std::string& tag) const {
    for (const auto& candidate : route.rule_sets) {
        if (candidate.tag == tag) return &candidate;
    }
    return nullptr;
}

namespace {

std::string syntax_failure(const std::string& text, std::size_t byte, const std::string& what) {
    std::size_t row = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++row;
            column = 1;
        } else {
            ++column;
        }
    }
    return "row " + std::to_string(row) + ", column " + std::to_string(column) + ": " + what;
}

// The library's text without its "[json.exception...] " tag.
std::string library_reason(const std::string& library_text) {
    auto at = library_text.find("] ");
    return at == std::string::npos ? library_text : library_text.substr(at + 2);
}

// nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing
// value - invalid literal; last read: 'x'" keeps only the part after the position.
std::string syntax_reason(const std::string& library_text) {
    auto at = library_text.find("syntax error");
    return at == std::string::npos ? library_text : library_text.substr(at);
}

template <class Check>
void for_each_rule(const std::vector<Rule>& rules, const Check& check) {
    for (const Rule& rule : rules) {
        check(rule);
        for_each_rule(rule.rules, check);
    }
}

}  // namespace

Result<Config> decode_config(const std::string& text, const DecodeContext& context) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        return fail("decode config at " + context.file + ": " +
                    syntax_failure(text, error.byte == 0 ? 0 : error.byte - 1, syntax_reason(error.what())));
    } catch (const Json::out_of_range& error) {
        // A number beyond a double (1e400) is a fault of the document like any other.
        return fail("decode config at " + context.file + ": " + library_reason(error.what()));
    }
    Decoder decoder(context.file);
    Fields top(decoder, &document, "", {"$schema", "log", "dns", "inbounds", "outbounds", "route", "experimental"});
    Config config;
    config.log = decode_log(decoder, top.raw("log"));
    decode_dns(decoder, top.raw("dns"), context, config);
    auto inbounds = top.list("inbounds");
    for (std::size_t i = 0; i < inbounds.size(); ++i) {
        config.inbounds.push_back(decode_inbound(decoder, *inbounds[i], "inbounds[" + std::to_string(i) + "]", context));
    }
    auto outbounds = top.list("outbounds");
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
        Outbound outbound = decode_outbound(decoder, *outbounds[i], "outbounds[" + std::to_string(i) + "]", context);
        std::erase_if(config.outbounds, [&](const Outbound& old) { return old.tag == outbound.tag; });
        config.outbounds.push_back(std::move(outbound));
    }
    config.route = decode_route(decoder, top.raw("route"), context);
    config.clash_api = decode_experimental(decoder, top.raw("experimental"));

    auto has_server = [&](const std::string& tag) {
        return std::any_of(config.dns_servers.begin(), config.dns_servers.end(),
                           [&](const DnsServer& server) { return server.tag == tag; });
    };
    for (const Outbound& outbound : config.outbounds) {
        const std::string& resolver = outbound.vless.domain_resolver;
        if (!resolver.empty() && !has_server(resolver)) {
            decoder.refuse("initialize outbound/" + outbound.type + "[" + outbound.tag +
                           "]: domain resolver not found: " + resolver);
        }
    }
    if (!config.route.default_domain_resolver.empty() && !has_server(config.route.default_domain_resolver)) {
        decoder.refuse("initialize router: default domain resolver not found: " + config.route.default_domain_resolver);
    }
    if (decoder.refused()) return fail(decoder.message());
    return config;
}

Result<void> check_references(const Config& config) {
    if (!config.dns_final.empty() &&
        std::none_of(config.dns_servers.begin(), config.dns_servers.end(),
                     [&](const DnsServer& server) { return server.tag == config.dns_final; })) {
        return fail("initialize dns: default DNS server not found: " + config.dns_final);
    }
    if (!config.route.final.empty() && config.outbound(config.route.final) == nullptr) {
        return fail("initialize router: default outbound not found: " + config.route.final);
    }
    std::string missing;
    for_each_rule(config.route.rules, [&](const Rule& rule) {
        if (!missing.empty()) return;
        if (rule.action.present && rule.action.kind == ActionKind::route &&
            config.outbound(rule.action.outbound) == nullptr) {
            missing = "outbound not found for rule: " + rule.action.outbound;
        }
        for (const std::string& tag : rule.rule_set) {
            if (missing.empty() && config.rule_set(tag) == nullptr) missing = "rule-set not found: " + tag;
        }
    });
    if (!missing.empty()) return fail("initialize router: " + missing);
    return success();
}

}  // namespace pyrrox::kernel
