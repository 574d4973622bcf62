#include "services/diagnostics/self_test/speed_test_measurement.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/json/text_reader.h"
#include "foundation/url/url.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/diagnostics/self_test/download_phase.h"
#include "services/diagnostics/self_test/self_test_files.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::proxy_self_test {
namespace {

using Steady = http::Clock;

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\f' || text.front() == '\v')) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\f' || text.back() == '\v')) text.remove_suffix(1);
    return text;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool in_2xx(long status) { return status >= 200 && status <= 299; }

std::uint64_t ms_since(Steady::time_point start) {
    const auto now = Steady::now();
    if (now < start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string optional_status(std::optional<long> status) {
    return status ? fmt::format("Some({})", *status) : std::string("None");
}

// A source resolved against the page: absolute, scheme-relative, path-absolute
// or relative to the page's folder.
std::optional<std::string> resolve_source(const std::string& page_url, const std::string& source) {
    if (auto absolute = url::parse(source)) return source;
    auto base = url::parse(page_url);
    if (!base || !base->host) return std::nullopt;
    std::string origin = base->scheme + "://" + *base->host + (base->port ? ":" + std::to_string(*base->port) : "");
    std::string joined;
    if (source.rfind("//", 0) == 0) joined = base->scheme + ":" + source;
    else if (source.rfind("/", 0) == 0) joined = origin + source;
    else joined = origin + base->path.substr(0, base->path.rfind('/') + 1) + source;
    auto parsed = url::parse(joined);
    if (!parsed) return std::nullopt;
    return url::serialize(*parsed);
}

json::Value early_form(bool page_reachable, json::Value page_status, Steady::time_point start, json::Value error) {
    return json::Value{{"apiReachable", false},
                       {"elapsedMs", ms_since(start)},
                       {"errorClass", std::move(error)},
                       {"measurementUsable", false},
                       {"pageReachable", page_reachable},
                       {"pageStatusCode", std::move(page_status)}};
}

}  // namespace

Result<std::shared_ptr<http::Client>> build_speed_test_client(const std::string& proxy_url,
                                                              std::chrono::milliseconds timeout,
                                                              const std::string& extra_root_pem) {
    auto proxy = proxy_diagnostics::parse_proxy_url(proxy_url);
    if (!proxy) return fail("invalid_proxy");
    http::ClientOptions options;
    options.proxy = *proxy;
    options.total_timeout = timeout;
    options.user_agent = std::string(proxy_diagnostics::kProbeUserAgent);
    options.extra_root_pem = extra_root_pem;
    auto client = http::Client::create(options);
    if (!client) return fail("client_build");
    return std::move(client).value();
}

Result<std::string> read_body_capped(http::Response& response, std::uint64_t cap) {
    std::string body;
    while (body.size() < cap) {
        auto chunk = response.next_chunk();
        if (!chunk) return fail("body_read");
        if (chunk->kind != http::Chunk::Kind::Data || chunk->data.empty()) break;
        body.append(chunk->data, 0, std::min<std::uint64_t>(chunk->data.size(), cap - body.size()));
    }
    return body;
}

std::optional<std::string> extract_quoted_token(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    std::size_t search = 0;
    while (true) {
        const std::size_t at = lower.find("token", search);
        if (at == std::string::npos) return std::nullopt;
        std::size_t p = at + 5;
        while (p < text.size() && (is_blank(text[p]) || text[p] == ':' || text[p] == '=')) ++p;
        if (p + 1 < text.size() && is_quote(text[p])) {  // the closing quote of a quoted key?
            std::size_t q = p + 1;
            while (q < text.size() && is_blank(text[q])) ++q;
            if (q + 1 < text.size() && (text[q] == ':' || text[q] == '=')) {
                p = q + 1;
                while (p < text.size() && is_blank(text[p])) ++p;
            }
        }
        if (p + 1 < text.size() && is_quote(text[p])) {
            const char quote = text[p];
            std::size_t end = p + 1;
            while (end < text.size() && !(text[end] == quote && text[end - 1] != '\\')) ++end;
            if (end < text.size()) {
                const std::string_view value = text.substr(p + 1, end - p - 1);
                const std::string_view inner = trimmed(value);
                if (!inner.empty() && value.size() <= kLongestToken) return std::string(value);
            }
        }
        search = at + 5;
    }
}

std::vector<std::string> collect_script_sources(std::string_view text) {
    std::vector<std::string> sources;
    for (const char quote : {'"', '\''}) {
        const std::string marker = std::string("src=") + quote;
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find(marker, from);
            if (at == std::string_view::npos) break;
            const std::size_t begin = at + marker.size();
            const std::size_t end = text.find(quote, begin);
            if (end == std::string_view::npos) break;
            const std::string source(trimmed(text.substr(begin, end - begin)));
            if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(source);
            from = end + 1;
        }
    }
    return sources;
}

void collect_https_urls(const json::Value& value, std::vector<std::string>& urls) {
    if (value.is_array()) {
        for (const json::Value& element : value) collect_https_urls(element, urls);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (ascii_iequal(key, "url") && member.is_string()) {
            const std::string& text = member.get_ref<const std::string&>();
            auto parsed = url::parse(text);
            if (parsed && parsed->scheme == "https" && parsed->host && !parsed->host->empty() &&
                parsed->username.empty() && std::find(urls.begin(), urls.end(), text) == urls.end())
                urls.push_back(text);
        }
        collect_https_urls(member, urls);
    }
}

unsigned effective_url_limit(std::optional<unsigned> requested) {
    if (!requested) return kDefaultUrlLimit;
    if (*requested == 0) return 1;
    return std::min(*requested, kMaxUrlLimit);
}

SpeedTestService speed_test_service_endpoints() {
    const DiagnosticEndpoints table = diagnostic_endpoints();
    return {table.url(DiagnosticEndpoint::SpeedTestServicePage), table.url(DiagnosticEndpoint::SpeedTestServiceApi),
            table.extra_root_pem};
}

json::Value measure_speed_test_service(const SpeedTestService& service, const std::string& proxy_url,
                                       std::chrono::milliseconds budget, const platform::Path& log_path,
                                       std::optional<unsigned> requested_url_limit) {
    if (service.page_url.empty() || service.api_url.empty())
        return json::Value{{"apiReachable", false},
                           {"errorClass", kSpeedTestServiceUnavailable},
                           {"measurementUsable", false},
                           {"pageReachable", false}};
    const Steady::time_point start = Steady::now();
    const Steady::time_point deadline = start + budget;
    auto client = build_speed_test_client(proxy_url, budget, service.extra_root_pem);
    if (!client)
        return json::Value{{"apiReachable", false},
                           {"errorClass", client.error()},
                           {"measurementUsable", false},
                           {"pageReachable", false}};

    // The page.
    auto page = (*client)->get(service.page_url);
    if (!page) {
        const std::string error_class = http::classify_http_error(page.failure());
        append_self_test_log(log_path, "fast-page", "reachable=false error_class=" + error_class);
        return early_form(false, nullptr, start, error_class);
    }
    const long page_status = page->status();
    const bool page_reachable = in_2xx(page_status);
    std::string page_text;
    if (page_reachable) {
        if (auto body = read_body_capped(*page, kPageBodyCap)) page_text = utf8::decode_lossy(*body);
    }
    append_self_test_log(log_path, "fast-page",
                         fmt::format("reachable={} status=Some({}) bytes={}", page_reachable, page_status,
                                     page_text.size()));
    if (!page_reachable || !(deadline > Steady::now()))
        return early_form(page_reachable, page_status, start, "page_unavailable");

    // The token: in the page, else in its scripts.
    std::optional<std::string> token = extract_quoted_token(page_text);
    const std::vector<std::string> sources = collect_script_sources(page_text);
    std::size_t examined = 0, fetched = 0;
    for (const std::string& source : sources) {
        if (token || examined >= kScriptsExamined) break;
        if (!(Steady::now() < deadline)) {
            token.reset();
            break;
        }
        ++examined;
        const auto resolved = resolve_source(service.page_url, source);
        if (!resolved) continue;
        ++fetched;
        auto script = (*client)->get(*resolved);
        if (!script || !in_2xx(script->status())) continue;
        auto body = read_body_capped(*script, kScriptBodyCap);
        if (!body) continue;
        token = extract_quoted_token(utf8::decode_lossy(*body));
    }
    append_self_test_log(log_path, "fast-token",
                         fmt::format("scriptCount={} fetchedScripts={} tokenFound={}", sources.size(), fetched,
                                     token.has_value()));
    if (!token) return early_form(true, page_status, start, "token_missing");

    // The API's download URLs.
    const std::string api_request =
        service.api_url + "?" + url::serialize_form_urlencoded({{"https", "true"}, {"token", *token}, {"urlCount", "5"}});
    std::optional<long> api_status;
    std::optional<std::string> api_error;
    std::vector<std::string> urls;
    auto api = (*client)->get(api_request);
    if (!api) {
        api_error = http::classify_http_error(api.failure());
    } else {
        api_status = api->status();
        if (!in_2xx(*api_status)) {
            api_error = "status";
        } else if (auto body = read_body_capped(*api, kApiBodyCap); !body) {
            api_error = "body";
        } else if (auto parsed = json::parse(*body); !parsed) {
            api_error = "decode";
        } else {
            collect_https_urls(*parsed, urls);
        }
    }
    const unsigned limit = effective_url_limit(requested_url_limit);
    if (urls.size() > limit) urls.resize(limit);
    const bool api_reachable = api_status && in_2xx(*api_status);
    append_self_test_log(log_path, "fast-api",
                         fmt::format("reachable={} status={} urlLimit={} urlCount={} errorClass={}", api_reachable,
                                     optional_status(api_status), limit, urls.size(), optional_text(api_error)));

    json::Value document{{"apiReachable", api_reachable},
                         {"apiStatusCode", json::or_null(api_status)},
                         {"downloadBytes", 0},
                         {"downloadUrlCount", urls.size()},
                         {"pageReachable", true},
                         {"pageStatusCode", page_status}};
    const auto now = Steady::now();
    if (!api_reachable || urls.empty() || !(now < deadline)) {
        document["averageMbps"] = nullptr;
        document["measurementUsable"] = false;
        document["errorClass"] = api_error ? *api_error : std::string("download_urls_missing");
        document["elapsedMs"] = ms_since(start);
        return document;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    auto download_client = build_speed_test_client(proxy_url, std::max<std::chrono::milliseconds>(remaining, std::chrono::seconds(1)),
                                                   service.extra_root_pem);
    if (!download_client) {
        document["averageMbps"] = nullptr;
        document["measurementUsable"] = false;
        document["errorClass"] = "client_build";
        document["elapsedMs"] = ms_since(start);
        return document;
    }
    DownloadAggregate a = run_download_phase(*download_client, urls, remaining, log_path, limit);
    document["completedDownloads"] = a.completed_downloads;
    document["downloadBytes"] = a.download_bytes;
    document["elapsedMs"] = a.max_elapsed_ms;
    document["downloadSamples"] = a.download_samples;
    document["sampleWindows"] = a.sample_windows;
    document["downloadUrlLimit"] = limit;
    document["measurementSource"] = kMeasurementSource;
    document["websiteDisplayedMbps"] = nullptr;
    document["downloadErrors"] = a.download_errors;
    document["averageMbps"] = json::or_null(a.average_mbps);
    document["measurementUsable"] = a.measurement_usable;
    document["errorClass"] = a.measurement_usable
                                 ? json::Value(nullptr)
                                 : json::Value(a.last_error_class.value_or("insufficient_sample"));
    return document;
}

}  // namespace pyrrox::proxy_self_test
