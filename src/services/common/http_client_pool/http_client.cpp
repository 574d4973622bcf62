#include "services/common/http_client_pool/http_client.h"

#include <array>
#include <fstream>
#include <sstream>

#include <curl/curl.h>

#include "vocabulary/text.h"

namespace pyrrox::http {
namespace {

constexpr std::size_t kPauseAbove = 1 << 20;  // buffered body bytes before the transfer pauses
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError classify_error(CURLcode code, const char* detail, bool response_started);

// `response_started`: the final response headers had come. Before them an
// empty reply or a reset fails the request itself, not a body. `connected`:
// the transport (and TLS, for https) was up when the transfer ended; a
// time-out before that is a time-out while connecting.
HttpError error_of(CURLcode code, const char* detail, bool response_started = true, bool connected = true) {
    HttpError error = classify_error(code, detail, response_started);
    using K = HttpError::Kind;
    error.stage = error.kind == K::Redirect  ? HttpError::Stage::Other
                  : error.kind == K::Decode  ? HttpError::Stage::Decode
                  : response_started         ? HttpError::Stage::Body
                                             : HttpError::Stage::Request;
    error.timed_out = error.kind == K::Timeout;
    error.connect_failed = error.kind == K::Connect || error.kind == K::Dns || error.kind == K::Tls ||
                           (error.kind == K::Timeout && !connected);
    if (detail && *detail && std::string_view(detail) != curl_easy_strerror(code)) {
        error.causes.push_back(curl_easy_strerror(code));
    }
    return error;
}

HttpError classify_error(CURLcode code, const char* detail, bool response_started) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    using K = HttpError::Kind;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return {K::Timeout, "operation timed out: " + text};
        case CURLE_COULDNT_CONNECT: return {K::Connect, "connect failed: " + text};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return {K::Dns, "dns failure: " + text};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND: return {K::Tls, "tls failure: " + text};
        case CURLE_TOO_MANY_REDIRECTS: return {K::Redirect, "redirect failed: " + text};
        case CURLE_BAD_CONTENT_ENCODING: return {K::Decode, "body decode failed: " + text};
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            if (!response_started) return {K::Request, "request failed: " + text};
            return {K::Body, "body read failed: " + text};
        default: return {K::Request, "request failed: " + text};
    }
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string lower(std::string_view s) { return text::ascii_lower(s); }

}  // namespace

// Connection and TLS session reuse across the transfers of one client.
struct Client::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::string ca_bundle;  // the system's roots plus the extra one

    ~Shared() {
        if (share) curl_share_cleanup(share);
    }
};

// One request's transfer: an easy handle driven through its own multi handle,
// so the caller reads the body at its own pace.
class Transfer {
public:
    // The transfer keeps its client (options, roots, connection cache) alive.
    Transfer(std::shared_ptr<const Client> client, const ClientOptions& options, Client::Shared& shared,
             pyrrox::Clock& clock)
        : client_(std::move(client)), options_(options), shared_(shared), clock_(clock) {}
    ~Transfer() {
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        if (request_headers_) curl_slist_free_all(request_headers_);
    }

    Result<void, HttpError> start(const Request& request) {
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (!easy_ || !multi_) {
            HttpError error{HttpError::Kind::Request, "request failed: cannot create a transfer"};
            error.stage = HttpError::Stage::Request;
            return error;
        }
        error_[0] = '\0';
        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        https_ = lower(request.url).rfind("https:", 0) == 0;
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_SHARE, shared_.share);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, options_.http_version == HttpVersion::Http1_1
                                                          ? CURL_HTTP_VERSION_1_1
                                                          : CURL_HTTP_VERSION_2TLS);
        if (options_.idle_timeout.count() > 0) {
            curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
        }
        // The pool is the client's (the share handle); each transfer's multi
        // handle enforces the cap when it hands its connection back.
        if (options_.max_idle_connections > 0) {
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(options_.max_idle_connections));
        }
        curl_easy_setopt(easy_, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, options_.https_redirects_only ? "https" : "http,https");
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");  // gzip, deflate, br: whatever is built in
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        // The whole request's limit runs on the client's clock, like the read
        // time-out, so that the two are never measured on different clocks.
        total_ = request.timeout.count() > 0 ? request.timeout : options_.total_timeout;
        if (total_.count() > 0) total_deadline_ = clock_.steady_now() + total_;
        if (!options_.user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, options_.user_agent.c_str());
        struct curl_blob roots {
            shared_.ca_bundle.data(), shared_.ca_bundle.size(), CURL_BLOB_NOCOPY
        };
        curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &roots);
        // An empty proxy disables proxies altogether, the environment's included.
        if (options_.proxy) {
            std::string scheme = options_.proxy->kind == Proxy::Kind::Socks5 ? "socks5h://" : "http://";
            proxy_url_ = scheme + options_.proxy->host + ":" + std::to_string(options_.proxy->port);
            curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_url_.c_str());
            curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
        } else {
            curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        }
        bool has_content_type = false;
        for (const auto& [name, value] : request.headers) {
            // libcurl drops a field whose value is blank ("Name:" removes it);
            // "Name;" sends it with an empty value, which is what a blank value
            // is on the wire.
            bool blank = value.find_first_not_of(" \t") == std::string::npos;
            request_headers_ =
                curl_slist_append(request_headers_, (blank ? name + ";" : name + ": " + value).c_str());
            if (lower(name) == "content-type") has_content_type = true;
        }
        // libcurl would add a form Content-Type to every request with a body,
        // an empty one included; only the caller decides it.
        if (!has_content_type) request_headers_ = curl_slist_append(request_headers_, "Content-Type:");
        if (request_headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
        if (request.method == "GET") {
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
            body_ = request.body;
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        }
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_request_ready);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
        curl_multi_add_handle(multi_, easy_);
        return {};
    }

    // True once the final head came (or the transfer ended with it); false
    // when the deadline passed first, the transfer still going.
    Result<bool, HttpError> wait_head(std::optional<Clock::time_point> deadline) {
        auto outcome = drive([this] { return headers_done_; }, deadline);
        if (!outcome) return outcome.failure();
        if (!headers_done_ && !done_) return false;
        // A transfer that failed after the final headers came (the connection
        // lost in the body, possibly within the same read) still has a
        // response; its failure belongs to the body and is reported by
        // next_chunk once the bytes that did arrive have been handed out.
        if (done_ && result_ != CURLE_OK && !headers_done_) {
            HttpError error = error_of(result_, error_, false, transport_connected());
            long connect_code = 0;
            if (options_.proxy && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
                connect_code >= 100 && (connect_code < 200 || connect_code > 299)) {
                error.proxy_status = connect_code;
            }
            return error;
        }
        return true;
    }

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    std::string url() const {
        char* effective = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
        return effective ? effective : "";
    }

    Result<Chunk, HttpError> next_chunk(std::optional<Clock::time_point> deadline) {
        if (pending_.empty() && !done_) {
            // Time the caller spent between reads is not the server's silence.
            last_activity_ = std::max(last_activity_, clock_.steady_now() - std::chrono::milliseconds(1));
            auto outcome = drive([this] { return !pending_.empty(); }, deadline);
            if (!outcome) return outcome.failure();
            if (pending_.empty() && !done_) return Chunk{Chunk::Kind::Deadline, {}};
        }
        if (!pending_.empty()) {
            Chunk chunk{Chunk::Kind::Data, std::move(pending_)};
            pending_.clear();
            if (paused_) {
                paused_ = false;
                curl_easy_pause(easy_, CURLPAUSE_CONT);
            }
            return chunk;
        }
        if (result_ != CURLE_OK) return error_of(result_, error_);
        return Chunk{Chunk::Kind::End, {}};
    }

private:
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->headers_done_ = true;
        if (t->pending_.size() >= kPauseAbove) {
            t->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;  // redelivered once the reader caught up
        }
        t->pending_.append(data, size * count);
        t->last_activity_ = t->clock_.steady_now();
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        t->last_activity_ = t->clock_.steady_now();
        if (line.rfind("HTTP/", 0) == 0) {
            t->headers_.clear();  // a new response (after 1xx or a redirect)
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
            bool followed = t->options_.follow_redirects && is_redirect(code) && t->has_header("location");
            if (code >= 200 && !followed) {
                t->status_ = code;
                t->headers_done_ = true;
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(text::trim(line.substr(0, colon)));
            std::string value(text::trim(line.substr(colon + 1)));
            t->headers_.emplace_back(std::move(name), std::move(value));
        }
        return size * count;
    }

    // The connection, its TLS session and any proxy tunnel are up and the
    // request is about to go out (again for each redirect): from here on the
    // server's silence counts against the read time-out.
    static int on_request_ready(void* self, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(self);
        t->awaiting_server_ = true;
        t->last_activity_ = t->clock_.steady_now();
        return CURL_PREREQFUNC_OK;
    }

    // Whether the connection (and for https its TLS session) was made.
    bool transport_connected() const {
        curl_off_t connect = 0;
        curl_off_t tls = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &tls);
        if (https_) return tls > 0;
        return connect > 0;
    }

    bool has_header(std::string_view name) const {
        for (const auto& [key, value] : headers_) {
            if (lower(key) == lower(name)) return true;
        }
        return false;
    }

    // Runs the transfer until `ready`, its end, the deadline, the request's
    // whole time or a silence longer than the read time-out. A silence ends
    // at the look at the clock taken before libcurl reads the sockets:
    // whatever the server sent by then is read in that same pass, so time
    // this thread spent off the processor after its last read is never taken
    // for the server's.
    template <class Ready>
    Result<void, HttpError> drive(Ready ready, std::optional<Clock::time_point> deadline) {
        while (!ready() && !done_) {
            const auto looked = clock_.steady_now();
            int running = 0;
            CURLMcode code = curl_multi_perform(multi_, &running);
            if (code != CURLM_OK) {
                HttpError error{HttpError::Kind::Request, std::string("request failed: ") + curl_multi_strerror(code)};
                error.stage = headers_done_ ? HttpError::Stage::Body : HttpError::Stage::Request;
                return error;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done_ = true;
                    result_ = message->data.result;
                }
            }
            if (done_) {
                if (status_ == 0) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
                break;
            }
            if (ready()) break;
            if (awaiting_server_ && options_.read_timeout.count() > 0 && looked - last_activity_ > options_.read_timeout) {
                done_ = true;
                result_ = CURLE_OPERATION_TIMEDOUT;
                std::snprintf(error_, sizeof error_, "no data for %lld ms", static_cast<long long>(options_.read_timeout.count()));
                return {};
            }
            if (total_deadline_ && looked >= *total_deadline_) {
                done_ = true;
                result_ = CURLE_OPERATION_TIMEDOUT;
                std::snprintf(error_, sizeof error_, "the request took longer than %lld ms", static_cast<long long>(total_.count()));
                return {};
            }
            auto now = clock_.steady_now();
            if (deadline && now >= *deadline) return {};
            int wait_ms = 50;
            for (auto until : {deadline, total_deadline_}) {
                if (!until) continue;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
                wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait_ms, left)));
            }
            curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
        }
        return {};
    }

    std::shared_ptr<const Client> client_;
    const ClientOptions& options_;
    Client::Shared& shared_;
    pyrrox::Clock& clock_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* request_headers_ = nullptr;
    std::string proxy_url_;
    bool https_ = false;
    std::string body_;
    char error_[CURL_ERROR_SIZE];
    std::string pending_;
    bool paused_ = false;
    bool headers_done_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    Headers headers_;
    bool awaiting_server_ = false;  // the request is going out or gone: the read time-out runs
    Clock::time_point last_activity_;
    std::chrono::milliseconds total_{0};
    std::optional<Clock::time_point> total_deadline_;
};

std::string ClientOptions::key() const {
    std::ostringstream out;
    out << (proxy ? (proxy->kind == Proxy::Kind::Socks5 ? "socks5://" : "http://") + proxy->host + ":" + std::to_string(proxy->port)
                  : std::string("direct"))
        << "|" << connect_timeout.count() << "|" << read_timeout.count() << "|" << total_timeout.count() << "|"
        << static_cast<int>(http_version) << "|" << idle_timeout.count() << "|" << max_idle_connections << "|"
        << follow_redirects << "|" << https_redirects_only << "|" << max_redirects << "|" << user_agent << "|" << extra_root_pem;
    return out.str();
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const { return transfer_->status(); }
const Headers& Response::headers() const { return transfer_->headers(); }
std::string Response::url() const { return transfer_->url(); }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : transfer_->headers()) {
        if (lower(key) == lower(name)) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::exact_size_hint() const {
    if (auto encoding = header("content-encoding"); encoding && lower(text::trim(*encoding)) != "identity") return std::nullopt;
    auto length = header("content-length");
    if (!length) return std::nullopt;
    return text::parse_decimal_u64(text::trim(*length));
}

Result<Chunk, HttpError> Response::next_chunk(std::optional<Clock::time_point> deadline) {
    return transfer_->next_chunk(deadline);
}

Client::Client(ClientOptions options, pyrrox::Clock& clock)
    : options_(std::move(options)), clock_(clock), shared_(std::make_unique<Shared>()) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options, pyrrox::Clock& clock) {
    global_init();
    std::shared_ptr<Client> client(new Client(std::move(options), clock));
    Shared& shared = *client->shared_;
    std::ifstream roots(kSystemRoots, std::ios::binary);
    shared.ca_bundle.assign(std::istreambuf_iterator<char>(roots), {});
    if (!client->options_.extra_root_pem.empty()) shared.ca_bundle += "\n" + client->options_.extra_root_pem;
    shared.share = curl_share_init();
    if (!shared.share) return fail("cannot create an HTTP connection pool");
    curl_share_setopt(shared.share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    });
    curl_share_setopt(shared.share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    });
    curl_share_setopt(shared.share, CURLSHOPT_USERDATA, &shared);
    curl_share_setopt(shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return client;
}

PendingResponse::PendingResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&&) noexcept = default;
PendingResponse::~PendingResponse() = default;

Result<std::optional<Response>, HttpError> PendingResponse::wait_head(std::optional<Clock::time_point> deadline) {
    auto came = transfer_->wait_head(deadline);
    if (!came) return came.failure();
    if (!*came) return std::optional<Response>{};
    return std::optional<Response>{Response(std::move(transfer_))};
}

Result<PendingResponse, HttpError> Client::start(const Request& request) {
    auto transfer = std::make_unique<Transfer>(shared_from_this(), options_, *shared_, clock_);
    if (auto started = transfer->start(request); !started) return started.failure();
    return PendingResponse(std::move(transfer));
}

Result<Response, HttpError> Client::send(const Request& request) {
    auto pending = start(request);
    if (!pending) return std::move(pending).failure();
    auto head = pending->wait_head(std::nullopt);
    if (!head) return std::move(head).failure();
    return std::move(**head);
}

Result<std::shared_ptr<Client>> ClientPool::get(const ClientOptions& options) {
    std::string key = options.key();
    std::lock_guard lock(mutex_);
    for (const auto& [k, client] : clients_) {
        if (k == key) return client;
    }
    auto client = Client::create(options);
    if (!client) return client;
    clients_.emplace_back(key, *client);
    return client;
}

ClientPool& client_pool() {
    static ClientPool pool;
    return pool;
}

std::string_view status_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

}  // namespace pyrrox::http
