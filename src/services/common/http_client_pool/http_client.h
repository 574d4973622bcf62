// HTTP clients on libcurl: HTTP/1.1 and HTTP/2, TLS 1.2 and 1.3 against the
// system's root store (plus an optional extra root), explicit proxies only,
// redirects, compressed bodies, and bodies read as a stream.
//
// A client never takes a proxy from the environment (http_proxy, https_proxy,
// ALL_PROXY, NO_PROXY): a request meant to go direct must not be diverted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

struct Proxy {
    enum class Kind { Http, Socks5 } kind = Kind::Http;
    std::string host;
    std::uint16_t port = 0;
};

enum class HttpVersion {
    Http2OverTls,  // HTTP/2 where TLS negotiates it, else HTTP/1.1
    Http1_1,       // HTTP/1.1 only
};

struct ClientOptions {
    std::optional<Proxy> proxy;  // none: connect directly
    std::chrono::milliseconds connect_timeout{10000};
    // Longest silence of the server once the connection (TLS and proxy tunnel
    // included) is up and the request goes out; 0: none. Connecting is the
    // connect time-out's alone.
    std::chrono::milliseconds read_timeout{0};
    std::chrono::milliseconds total_timeout{0};  // whole request; 0: none
    HttpVersion http_version = HttpVersion::Http2OverTls;
    // A pooled connection idle for longer is closed instead of reused; 0: libcurl's default (118 s).
    std::chrono::seconds idle_timeout{0};
    // Connections the client's pool keeps open once idle; 0: libcurl's default
    // (4). libcurl caps the client's whole pool, which for a client that speaks
    // to one host (the service, the local proxy) is its per-host limit.
    std::size_t max_idle_connections = 0;
    bool follow_redirects = true;
    bool https_redirects_only = false;  // a redirect may lead to https only
    int max_redirects = 10;
    std::string user_agent;
    std::string extra_root_pem;  // trusted besides the system's roots (tests)

    std::string key() const;  // what makes two option sets share a pooled client
};

struct HttpError {
    enum class Kind { Timeout, Connect, Dns, Tls, Redirect, Request, Status, Body, Decode };
    Kind kind = Kind::Request;
    std::string message;
    // The underlying causes, outermost first (libcurl's text of its code when
    // the message carries a more specific detail).
    std::vector<std::string> causes = {};
    // The proxy's status when it refused the tunnel to an https URL (its
    // answer to CONNECT); the request then has no response of its own.
    std::optional<long> proxy_status = std::nullopt;
    // The failure's own kind, apart from what its causes tell: it arose while
    // sending the request, reports an error status, arose reading or decoding
    // the body, or is of another kind (building, redirects).
    enum class Stage { Request, Status, Body, Decode, Other };
    Stage stage = Stage::Other;
    // Two facts of the chain of causes: a time-out somewhere in it, and the
    // transport failing to connect (name, TCP, proxy tunnel or TLS handshake).
    // A time-out while connecting has both.
    bool timed_out = false;
    bool connect_failed = false;

    bool is_timeout() const { return kind == Kind::Timeout; }
    bool is_connect() const { return kind == Kind::Connect; }
};

// One line for diagnostic evidence: the failure's own text, then
// "kind=" and its tokens (timeout, connect, then one of request, status,
// body, decode) when any applies, then "source[i]=" for up to six causes,
// the parts joined by " | ".
std::string describe_http_error(const HttpError& error);
// The failure's own one-line text alone, without its kinds and causes.
std::string http_error_text(const HttpError& error);

// One class for a failed request, the first that holds: "timeout" (a time-out
// anywhere in the chain), "connect" (the connection was never made), then by
// the failure's own stage "request", "status", "body" or "decode"; "unknown"
// for any other (building, redirects).
std::string classify_http_error(const HttpError& error);

// Sent with exactly the header fields given (a field with an empty value is
// sent empty), and with no Content-Type unless one is given.
struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // This request's whole time (connecting, sending, the reply head and the
    // body), in place of the client's total; 0: the client's.
    std::chrono::milliseconds timeout{0};
};

// One chunk of a body, or why none came.
struct Chunk {
    enum class Kind { Data, End, Deadline } kind = Kind::End;
    std::string data;
};

class Transfer;

class Response {
public:
    explicit Response(std::unique_ptr<Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    long status() const;
    const Headers& headers() const;
    std::optional<std::string> header(std::string_view name) const;  // the first, by case-insensitive name
    std::string url() const;                                          // after redirects
    // The body's exact length when the server announced one and the body is
    // not content-encoded (a decoded body has no known length).
    std::optional<std::uint64_t> exact_size_hint() const;

    // The next chunk of the (decoded) body; End at its end; Deadline when the
    // deadline passed before data came (the transfer stays usable).
    Result<Chunk, HttpError> next_chunk(std::optional<Clock::time_point> deadline = std::nullopt);

private:
    std::unique_ptr<Transfer> transfer_;
};

// A request sent whose response head may still be coming.
class PendingResponse {
public:
    explicit PendingResponse(std::unique_ptr<Transfer> transfer);
    PendingResponse(PendingResponse&&) noexcept;
    PendingResponse& operator=(PendingResponse&&) noexcept;
    ~PendingResponse();

    // The response once its head came; none when `deadline` passed first (the
    // request goes on and may be waited for again); or the request's failure.
    // Once it gave the response, the request is spent.
    Result<std::optional<Response>, HttpError> wait_head(std::optional<Clock::time_point> deadline);

private:
    std::unique_ptr<Transfer> transfer_;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    // `clock` measures the read time-out's silences, the request's whole time
    // and the callers' deadlines; libcurl keeps its own time for connecting.
    static Result<std::shared_ptr<Client>> create(ClientOptions options, pyrrox::Clock& clock = system_clock());
    ~Client();

    const ClientOptions& options() const { return options_; }
    // Sends the request and waits for the response's headers.
    Result<Response, HttpError> send(const Request& request);
    // Sends the request without waiting: its head is waited for, up to
    // deadlines of the caller's, through the pending response.
    Result<PendingResponse, HttpError> start(const Request& request);
    Result<Response, HttpError> get(const std::string& url) { return send(Request{"GET", url, {}, {}}); }

    struct Shared;

private:
    Client(ClientOptions options, pyrrox::Clock& clock);
    ClientOptions options_;
    pyrrox::Clock& clock_;
    std::unique_ptr<Shared> shared_;
};

// Clients shared by everything that asks with the same options.
class ClientPool {
public:
    Result<std::shared_ptr<Client>> get(const ClientOptions& options);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<Client>>> clients_;
};

ClientPool& client_pool();

// The standard reason phrase of a status code ("Not Found"); empty for a code without one.
std::string_view status_reason_phrase(long status);

}  // namespace pyrrox::http
