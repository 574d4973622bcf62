#include "services/account/document_fetch/document_fetch.h"

#include "foundation/text_encoding/media_type.h"
#include "foundation/text_encoding/text_encoding.h"
#include "foundation/ui_language.h"
#include "foundation/url/url.h"
#include "services/account/api_request/request_construction.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/settings/settings_store.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"
#include "vocabulary/text.h"

namespace pyrrox::document_fetch {

DocumentFetchServices DocumentFetchServices::real(kernel_process::KernelProcessState& kernel) {
    return {
        [&kernel]() -> Result<void> {
            auto passed = startup_network_gate::require_startup_network_gate(kernel);
            if (!passed) return passed.failure();
            return {};
        },
        [] { return api_request::service_http_clients(); },
        []() -> std::string {
            auto loaded = settings::load_app_settings();
            if (loaded) return loaded->settings.language;
            return detect_ui_language();
        },
    };
}

std::optional<std::string> fetchable_document_url(std::string_view url) {
    if (url.size() > kDocumentUrlLimit) return std::nullopt;
    auto parsed = url::parse(url);
    if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return std::nullopt;
    return url::serialize(*parsed);
}

bool is_fetchable_document_url(std::string_view url) { return fetchable_document_url(url).has_value(); }

Result<std::string> fetch_document_content(std::string_view url, const DocumentFetchServices& services) {
    // A URL the page may not have fetched ends here, before the gate could run
    // a recovery on its behalf. What is fetched is the URL as checked: the
    // page's raw text could read otherwise to the HTTP client (a NUL ends it
    // there, before the host that was checked).
    auto checked = fetchable_document_url(url);
    if (!checked) return fail(std::string(kDocumentFetchFailed));
    if (auto gate = services.network_gate(); !gate) return gate.failure();
    auto clients = services.clients();
    if (!clients) return clients.failure();
    std::string locale = std::string(ui_language_locale_tag(services.ui_language()));

    http::Request request{"GET",
                          std::move(*checked),
                          {{"accept", std::string(kDocumentAccept)},
                           {"accept-language", locale},
                           {"user-agent", std::string(api_request::kDefaultUserAgent)}},
                          {}};
    auto response = (*clients)->document->send(request);
    if (!response) return fail(std::string(kDocumentFetchFailed));
    // The status is not examined: an error page's body is the document too.
    auto encoding = text_encoding::Encoding::utf_8;
    if (auto content_type = response->header("content-type")) {
        encoding = text_encoding::declared_encoding(*content_type).value_or(text_encoding::Encoding::utf_8);
    }
    auto body = http::read_response_body_limited(std::move(*response), kDocumentBodyLimit);
    if (!body) {
        if (body.failure().kind == http::BodyReadError::Kind::TooLarge) return fail("api.responseTooLarge");
        return fail(body.failure().message());
    }
    std::string text = text_encoding::decode(*body, encoding);
    if (text::trim(text).empty()) return fail(std::string(kDocumentFetchFailed));
    return text;
}

}  // namespace pyrrox::document_fetch
