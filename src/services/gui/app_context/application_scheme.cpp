#include "services/gui/app_context/application_scheme.h"

#include "foundation/url/url.h"

namespace pyrrox::app_context {

bool is_application_origin(std::string_view page_uri) {
    const Result<url::Url> parsed = url::parse(page_uri);
    // The parser lower-cases the scheme, as the web view does.
    return parsed && parsed->scheme == kApplicationScheme;
}

}  // namespace pyrrox::app_context
