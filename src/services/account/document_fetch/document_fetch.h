// The front end's document download (`fetch_document_content`): one GET of a
// web page with a desktop browser's headers through the document client of
// the service clients, the body bounded at 8 MiB and decoded by the charset
// its Content-Type declares (UTF-8 otherwise; a byte order mark wins).
//
// The URL comes from the page, so only an https URL with a host, at most
// 8,192 bytes long, is fetched: plain http, loopback services reached by it,
// files and data URLs end with "Failed to fetch document content" and no
// request. The document client follows no redirect, so a 3xx answer's own
// body is the document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/account/api_request/service_http_clients.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::document_fetch {

inline constexpr std::string_view kDocumentFetchFailed = "Failed to fetch document content";
inline constexpr std::uint64_t kDocumentBodyLimit = 8'388'608;
inline constexpr std::size_t kDocumentUrlLimit = 8'192;
inline constexpr std::string_view kDocumentAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// What the fetch reaches: the startup network gate, the service clients and
// the UI language code of the settings (the real ones by default).
struct DocumentFetchServices {
    std::function<Result<void>()> network_gate;
    std::function<Result<api_request::ServiceHttpClients*>()> clients;
    std::function<std::string()> ui_language;

    static DocumentFetchServices real(kernel_process::KernelProcessState& kernel);
};

// Whether a page may have this URL fetched: https, a host, at most 8,192 bytes.
bool is_fetchable_document_url(std::string_view url);
// Such a URL as the URL serializer writes it, the text the HTTP client is given.
std::optional<std::string> fetchable_document_url(std::string_view url);

// The document's text, untrimmed, or: "Failed to fetch document content" for
// a URL a page may not have fetched (before anything else), the gate's text, the clients' failure
// text, "Failed to fetch document content" (a refused URL, a send failure, a
// blank document), "api.responseTooLarge", or another body read failure's text.
// Blocks for the whole download: call it on a blocking worker.
Result<std::string> fetch_document_content(std::string_view url, const DocumentFetchServices& services);

}  // namespace pyrrox::document_fetch
