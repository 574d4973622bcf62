#include "services/gui/app_context/content_security_policy.h"

#include <algorithm>
#include <cctype>

#include "foundation/url/url.h"
#include "services/gui/app_context/application_scheme.h"

namespace pyrrox::app_context {

namespace {

Result<url::Url> parse_https(std::string_view address) {
    Result<url::Url> parsed = url::parse(address);
    if (!parsed) return fail("not an absolute URL: " + std::string(address) + ": " + parsed.error());
    if (parsed->scheme != "https" || !parsed->host || parsed->host->empty()) {
        return fail("not an https address with a host: " + std::string(address));
    }
    return parsed;
}

struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

}  // namespace

PolicyAddresses configured_policy_addresses() {
    PolicyAddresses addresses;
    addresses.api_base_url = std::string(build_info::kApiBaseUrl);
    addresses.live_chat_url = std::string(build_info::kLiveChatUrl);
    for (std::size_t i = 0; i < build_info::kPublicSiteCount; ++i) {
        addresses.public_sites[i] = std::string(build_info::kPublicSiteOrigins[i]);
    }
    return addresses;
}

Result<std::string> https_origin(std::string_view address) {
    Result<url::Url> parsed = parse_https(address);
    if (!parsed) return parsed.failure();
    std::string origin = "https://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

Result<std::string> live_chat_domain(std::string_view live_chat_url) {
    Result<url::Url> parsed = parse_https(live_chat_url);
    if (!parsed) return parsed.failure();
    const std::string& host = *parsed->host;
    // An address literal has no domain above it.
    const bool literal = host.front() == '[' || std::isdigit(static_cast<unsigned char>(host.back()));
    if (literal || std::count(host.begin(), host.end(), '.') < 2) return host;
    return host.substr(host.find('.') + 1);
}

Result<std::string> content_security_policy(const PolicyAddresses& addresses, std::string_view development_origin) {
    Result<std::string> api = https_origin(addresses.api_base_url);
    if (!api) return api.failure();
    Result<std::string> chat = https_origin(addresses.live_chat_url);
    if (!chat) return chat.failure();
    Result<std::string> chat_domain = live_chat_domain(addresses.live_chat_url);
    if (!chat_domain) return chat_domain.failure();

    std::vector<std::string> connect = {"'self'", "ipc:"};
    if (!development_origin.empty()) connect.emplace_back(development_origin);
    connect.insert(connect.end(), {*api, *chat, "https://*." + *chat_domain});
    for (const std::string& site : addresses.public_sites) {
        Result<url::Url> parsed = parse_https(site);
        if (!parsed) return parsed.failure();
        // A public site is given as an origin: a path would be lost here.
        if ((!parsed->path.empty() && parsed->path != "/") || parsed->query || parsed->fragment ||
            !parsed->username.empty()) {
            return fail("not an https origin: " + site);
        }
        connect.push_back(*https_origin(site));
    }

    const Directive directives[] = {
        {"default-src", {"'self'", "asset:", "data:", "blob:", std::string(kApplicationScheme) + ":"}},
        {"img-src", {"'self'", "asset:", "data:", "blob:", "https:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "asset:", "data:"}},
        {"script-src", {"'self'"}},
        {"connect-src", std::move(connect)},
    };
    std::string policy;
    for (const Directive& directive : directives) {
        if (!policy.empty()) policy += ' ';
        policy += directive.name;
        for (const std::string& source : directive.sources) policy += ' ' + source;
        policy += ';';
    }
    return policy;
}

}  // namespace pyrrox::app_context
