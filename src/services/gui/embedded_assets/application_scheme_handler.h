// The handler of the application scheme (`app_context::kApplicationScheme`)
// for `DesktopShell::register_scheme`: every request of the web view answered
// from the context's embedded assets, pages under the context's content
// security policy amended with their nonces and the shipped scripts' hashes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_shell.h"
#include "services/gui/app_context/app_context.h"
#include "services/gui/embedded_assets/asset_serving.h"

namespace pyrrox::embedded_assets {

// The policy pages are served with: the context's one text, none when it is empty.
std::optional<std::string> page_policy(const app_context::AppContext& context);

// One request answered: `serve_asset_request` for the request's path (as the
// web view gives it, still percent-encoded) whatever the method, its content
// type as "Content-Type" and, on a page, its policy as "Content-Security-Policy".
platform::SchemeResponse answer_scheme_request(const app_context::EmbeddedAssets& assets,
                                               const std::optional<std::string>& policy,
                                               const platform::SchemeRequest& request, const RandomBytes& random);

// The handler, sharing the context for as long as the shell keeps it. The
// context's `amend_policy_for_assets` is always on: pages carry placeholders
// that only the amendment turns into nonces. `random` is the nonces' source.
platform::SchemeHandler application_scheme_handler(std::shared_ptr<const app_context::AppContext> context,
                                                   RandomBytes random = system_random_bytes());

}  // namespace pyrrox::embedded_assets
