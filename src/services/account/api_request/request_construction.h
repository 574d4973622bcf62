// What an account-service request becomes before it is sent: the absolute URL,
// the default request headers, the header fields, and the parameters as a
// query or a form body; and how URLs appear in texts that leave the request
// (scheme, host, port and path only). Pure functions: the clients and the
// header cache are in service_http_clients.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "services/account/api_request/native_api_request.h"
#include "services/common/http_client_pool/http_client.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

// The code of every request that could not be built (method, URL, header
// field): such a request is never sent and never retried.
inline constexpr ErrorCode kRequestBuildFailed("request_build_failed", Errc::invalid_data);

inline constexpr std::string_view kDefaultAccept = "application/json, text/plain, */*";
inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 "
    "Safari/537.36";

// An absolute "http://" or "https://" URL (lower-case scheme, byte-exact) as
// it is; anything else is a service path joined to the endpoint's base
// address, with a "/" between them when the path has none. Never fails.
std::string resolve_api_url(std::string_view path);

// Whether the URL is https to the service endpoint's host and port (443 when
// none is named): the only targets the session's credentials go to.
bool is_service_api_origin(std::string_view url);

// The three headers every account-service request carries: "app" (the
// device's platform, "pc_unknow" for exactly "unknown"), "lang" (the locale
// tag of the UI language) and "version" (the application version as it is,
// "0.0.0" when blank).
RequestHeaders build_default_request_headers(std::string_view language, std::string_view platform,
                                             std::string_view version);

// The header fields of a request from its header source: each name an RFC 9110
// token ("invalid HTTP header name"), each value of HTAB, 0x20 to 0x7E and
// 0x80 to 0xFF only ("failed to parse header value"); names compared in any
// letter case and kept in lower case, a later one replacing an earlier one.
// Accept, Accept-Language (the source's "lang" when not blank, else "en-US")
// and User-Agent are added when absent.
Result<http::Headers> build_request_header_map(const RequestHeaders& source);

// One (name, text) pair per parameter, in the map's order: null left out,
// booleans and numbers as JSON writes them, strings as they are, arrays and
// objects as compact JSON.
std::vector<std::pair<std::string, std::string>> request_params_to_pairs(const RequestParams& params);

// The parameters applied to a request whose URL has been through the URL
// parser: nothing for an empty map; a form body for "POST" (with the form
// Content-Type unless one is present), otherwise query pairs after the URL's
// own query, the "?" dropped when the query ends up empty.
void apply_request_params(http::Request& request, const RequestParams& params);

// Whether the text is an HTTP method token (standard methods are upper case;
// any other token is an extension method).
bool is_http_method_token(std::string_view method);

// A request ready for a client: the method checked ("invalid HTTP method"),
// the URL parsed ("invalid URL: " and the parser's text) and written in its
// parsed form without a fragment, the header fields built, then the
// parameters applied. Every failure carries kRequestBuildFailed.
Result<http::Request> build_service_request(std::string_view method, std::string_view url,
                                            const RequestHeaders& header_source, const RequestParams& params);

// Scheme, "://", host, a port that is not the scheme's default, and path; user,
// password, query and fragment left out. A text that does not parse as an
// absolute URL is cut before its first "?".
std::string redact_url(std::string_view url);

// Every "http://" or "https://" URL in the text (lower-case schemes only),
// running to white space or one of '"', ')', ']', '|', replaced by its
// redacted form, or by "<url-redacted>" when it does not parse.
std::string redact_urls_in_text(std::string_view message);

// The last attempt's error, or "native request deadline exhausted".
std::string last_error_or_deadline_message(const std::optional<std::string>& last_error);

// Whether a reply body is an object whose "code" is the integer 401 or 403.
bool is_unauthorized_body_code(const json::Value& body);

}  // namespace pyrrox::api_request
