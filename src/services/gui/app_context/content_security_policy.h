// The content security policy of the application's pages, one text: the
// directives in a fixed order, "; " between them and a final ";". Scripts run
// only from the application's own origin (plus the hashes and nonces the
// application scheme adds per page); images may come from any https host;
// fetches, XHR and sockets reach only the origins of "connect-src".
#pragma once

#include <array>
#include <string>

#include "foundation/build_info.h"
#include "vocabulary/result.h"

namespace pyrrox::app_context {

// The outside addresses the policy names, from the build settings.
struct PolicyAddresses {
    std::string api_base_url;   // the service API: its origin
    std::string live_chat_url;  // the live-chat page: its origin, and every subdomain of its domain
    std::array<std::string, build_info::kPublicSiteCount> public_sites;  // origins, in order
};

// The addresses this build was configured with.
PolicyAddresses configured_policy_addresses();

// "https://" and the host, and ":" and the port when it is not 443.
Result<std::string> https_origin(std::string_view address);

// The domain whose subdomains the policy opens beside the live-chat host: the
// host less its first label when it has three labels or more, else the host.
Result<std::string> live_chat_domain(std::string_view live_chat_url);

// The policy text. `development_origin` is the development server's origin
// ("http://127.0.0.1:1420") for a development build, which "connect-src" then
// names after "ipc:"; empty for every other build, whose pages never reach a
// plain-http loopback server. Fails on an address that is not an absolute
// https URL.
Result<std::string> content_security_policy(const PolicyAddresses& addresses, std::string_view development_origin);

}  // namespace pyrrox::app_context
