// A stand-in for the account service over HTTPS on 127.0.0.1, with a
// throw-away CA: the service's paths answer in its envelope {code, msg, data},
// sign-in issues sessions whose `token` and `auth_data` later requests must
// carry, and every path can be scripted to misbehave (a status, raw bytes, a
// short body under a longer Content-Length, a delay, an answer held until the
// test releases it, a slow chunked body, a body of N bytes, a close mid-body)
// while the first N connections can be reset. Every request is logged.
//
// Tests point the client at it with `use_as_service_endpoint()`; the program
// tests/helpers/fake_account_service runs the same service as a process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {

struct FakeAccount {
    std::string username{};
    std::string email{};
    std::string password{};
};

struct FakeNode {
    std::string name{};
    std::string url{};  // the share link
    std::vector<std::string> groups = {"free"};
};

// How a request with unknown or missing credentials is refused.
enum class FakeUnauthorized {
    http_status,    // HTTP 401 with the envelope code 401
    envelope_code,  // HTTP 200 with the envelope code 401
};

struct FakeAccountServiceOptions {
    std::vector<FakeAccount> accounts{};
    std::vector<FakeNode> nodes{};
    // When set, answers carry Access-Control-Allow-Origin for it and OPTIONS
    // preflights are answered (a page in a plain browser calls the service).
    std::string cors_origin{};
    FakeUnauthorized unauthorized = FakeUnauthorized::http_status;
    // When set, a device login must carry devicesign = MD5(devicetoken +
    // devicerandom + constant) in lower-case hex.
    std::string device_signing_constant{};
    std::string latest_version = "1.0.0";  // the update entry's version
    // The CA and the server's certificate (a throw-away pair when none), and
    // the port on 127.0.0.1 (a free one when 0): a client built for one
    // service address and root (the demo) finds the service there.
    std::optional<TestCertificates> certificates{};
    std::uint16_t port = 0;
};

// One scripted answer of a path. Fields left alone keep the path's normal answer.
struct FakeScript {
    std::optional<int> status{};          // replaces the HTTP status
    std::optional<std::string> body{};    // raw body bytes instead of the path's answer
    std::optional<std::size_t> body_size{};  // a body of this many bytes ('x'), instead of `body`
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};  // extra response headers
    // A Content-Length above the body's size: the body is sent, then the
    // connection closes.
    std::optional<std::size_t> announced_length{};
    // Closes the connection after this many bytes of the body.
    std::optional<std::size_t> close_after{};
    std::chrono::milliseconds delay{0};  // before the answer starts
    bool hold = false;                   // the answer waits for release_held()
    // A chunked body: pieces of `chunk_size` bytes with `chunk_interval`
    // between them. The server gzips it when the client accepts gzip and the
    // content type is text or JSON; a type such as application/octet-stream
    // keeps the bytes as they are.
    std::size_t chunk_size = 0;
    std::chrono::milliseconds chunk_interval{0};
    // Requests this script answers before the next one (or the path's normal
    // answer) takes over; 0: every request from now on.
    int times = 1;
};

struct FakeRequest {
    std::string method{};
    std::string path{};
    std::vector<std::pair<std::string, std::string>> query{};  // decoded, in order
    std::vector<std::pair<std::string, std::string>> form{};   // a form body, decoded, in order
    std::multimap<std::string, std::string> headers{};         // names in lower case
    std::string body{};

    std::optional<std::string> header(const std::string& lower_name) const;
    std::optional<std::string> query_value(const std::string& name) const;
    std::optional<std::string> form_value(const std::string& name) const;
};

// A session the service issued: what signed-in requests carry as the "token"
// parameter and the Authorization header.
struct FakeSession {
    std::string token{};
    std::string auth_data{};
    std::string kind{};  // "account" or "device"
    std::string key{};   // the account's username or the device key
    std::optional<std::string> device_token{};  // what checkClientInfo answers
};

class FakeAccountService {
public:
    explicit FakeAccountService(FakeAccountServiceOptions options = {});
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // "https://127.0.0.1:<port>", no trailing "/".
    std::string base_url() const;
    std::string url(std::string_view path) const;
    std::uint16_t port() const;
    const std::string& ca_pem() const { return certificates_.ca_pem; }

    // Points this process's service endpoint and trusted root at the service;
    // throws when the endpoint was already read.
    void use_as_service_endpoint() const;

    // Scripts queue per path (any path, also ones the service does not have);
    // the first script of a path answers its next request.
    void script(const std::string& path, FakeScript script);
    void clear_scripts();
    // Resets (TCP RST, before the TLS handshake) the next `count` connections.
    void reset_next_connections(int count);
    // Releases every held answer, now and later, until hold_again().
    void release_held();
    void hold_again();
    // Waits until `count` answers are held; false when the time ran out.
    bool wait_held(int count, std::chrono::milliseconds timeout);

    void set_unauthorized(FakeUnauthorized how);
    // A session the service knows, as if issued by a sign-in.
    FakeSession issue_session(const std::string& kind, const std::string& key);
    // Forgets every issued session: their credentials become unknown.
    void revoke_sessions();
    std::vector<FakeSession> sessions() const;
    // What checkClientInfo answers as deviceToken (none: null).
    void set_client_info_device_token(std::optional<std::string> device_token);
    // The code of the last verification mail sent to `email`.
    std::optional<std::string> email_code(const std::string& email) const;

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(const std::string& path) const;
    // Connections accepted (TLS handshakes begun), resets included.
    int connections() const;
    // Calls `sink` with each request as it is logged (the helper program writes them out).
    void on_request(std::function<void(const FakeRequest&)> sink);

    struct State;

private:
    TempDir dir_;
    TestCertificates certificates_;
    std::shared_ptr<State> state_;
    std::unique_ptr<LocalHttpServer> server_;  // last: stopped before the state goes
};

}  // namespace pyrrox::testing
