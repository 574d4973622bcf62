#include "services/gui/embedded_assets/application_scheme_handler.h"

#include <utility>

namespace pyrrox::embedded_assets {

namespace {

// What a context built without an asset set serves from: nothing, so every
// request gets the "asset not found" answer.
class NoEmbeddedAssets final : public app_context::EmbeddedAssets {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    std::vector<app_context::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::optional<std::string> page_policy(const app_context::AppContext& context) {
    const std::string& policy = context.config.app.security.content_security_policy;
    if (policy.empty()) return std::nullopt;
    return policy;
}

platform::SchemeResponse answer_scheme_request(const app_context::EmbeddedAssets& assets,
                                               const std::optional<std::string>& policy,
                                               const platform::SchemeRequest& request, const RandomBytes& random) {
    AssetResponse served = serve_asset_request(assets, request.path, policy, random);
    platform::SchemeResponse response;
    response.status = served.status;
    response.headers.emplace_back("Content-Type", std::move(served.content_type));
    if (served.content_security_policy) {
        response.headers.emplace_back("Content-Security-Policy", std::move(*served.content_security_policy));
    }
    response.body = std::move(served.body);
    return response;
}

platform::SchemeHandler application_scheme_handler(std::shared_ptr<const app_context::AppContext> context,
                                                   RandomBytes random) {
    auto policy = page_policy(*context);
    return [context = std::move(context), policy = std::move(policy),
            random = std::move(random)](const platform::SchemeRequest& request) {
        static const NoEmbeddedAssets no_assets;
        const app_context::EmbeddedAssets& assets = context->assets ? *context->assets : no_assets;
        return answer_scheme_request(assets, policy, request, random);
    };
}

}  // namespace pyrrox::embedded_assets
