// Loopback stand-ins for the public services the diagnostics ask: the five
// address echo services, the speed-test download endpoint, the video check and
// the speed-test service (its page, the script that carries its token, and its
// API listing downloads that take their time). HTTPS with a throw-away CA whose server certificate
// names 127.0.0.1 and the fixture's ".test" hosts (resolved only where a test
// makes them resolve, e.g. inside v2ray). Each service answers its default
// until a test scripts its next answers: a status and body, a stall before
// the head, a stall inside the body, a trickle, or a body shorter than its
// announced length. Requests are counted per service.
//
// By default each service is on a free port of 127.0.0.1 under the names
// above, and the echo services answer fixed documentation addresses. The
// options give them fixed ports, names and a certificate of the caller's, the
// IPv6 echo on ::1, and echo services that answer the address the request came
// from, as a real one does (loopback_world.h: the demo's world).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/diagnostic_endpoints.h"
#include "support/local_servers.h"

namespace pyrrox::testing {

enum class PublicService {
    Ipv4EchoJson,    // {"ip": ...} at "/?format=json" of the IPv4 echo server
    Ipv4EchoIpPath,  // the address at "/ip"
    Ipv4EchoText,    // the address at "/"
    Ipv6EchoJson,    // the same three paths on the IPv6 echo server
    Ipv6EchoText,
    SpeedTestDownload,  // "/__down?bytes=<n>": n bytes (1 MiB without the query)
    VideoCheck,         // "/generate_204": 204 without a body
    // The speed-test service, on the same server: its page at "/" names the
    // script "/speedtest.js", which carries the token; the API at
    // "/netflix/speedtest/v2" answers the token with five download URLs on the
    // host it was asked by, each 1 MiB sent with a 600 ms pause in its middle
    // (so the downloads last long enough to count), any other query with 403.
    SpeedTestPage,
    SpeedTestScript,
    SpeedTestApi,
};

struct ScriptedAnswer {
    enum class Kind {
        Body,         // `status` and `body`
        Stall,        // nothing at all until the fixture stops
        StallInBody,  // the head announcing `announced` bytes, `body`, then silence
        Trickle,      // `body` one byte at a time, `pause` before each
        ShortBody,    // the head announcing `announced` bytes, `body`, then the connection closed
        Chunked,      // `status` and `body` in chunks, without a Content-Length
        Paused,       // the first half of `body`, `pause`, then the rest
        Held,         // nothing until release_held() (or the fixture stops), then `status` and `body`
    };
    Kind kind = Kind::Body;
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::size_t announced = 0;
    std::chrono::milliseconds pause{0};
    std::vector<std::pair<std::string, std::string>> headers = {};  // besides the content's own

    static ScriptedAnswer text(int status, std::string body) { return {Kind::Body, status, std::move(body)}; }
    static ScriptedAnswer json(std::string body) { return {Kind::Body, 200, std::move(body), "application/json"}; }
    static ScriptedAnswer held(int status, std::string body) { return {Kind::Held, status, std::move(body)}; }
};

// Where the services listen and what their echo answers.
struct PublicServicesOptions {
    // A free port each when 0.
    std::uint16_t ipv4_echo_port = 0;
    std::uint16_t ipv6_echo_port = 0;
    std::uint16_t speed_port = 0;  // the speed-test download, the video check and the speed-test service
    // The names `url(service, true)` gives; empty: the ".test" names below.
    std::string ipv4_echo_host;
    std::string ipv6_echo_host;
    std::string speed_host;
    // The certificate must name 127.0.0.1 and the three names; none: a throw-away one.
    std::optional<TestCertificates> certificates;
    // The echo services answer the address each request came from.
    bool echo_caller = false;
    // The IPv6 echo on ::1 rather than 127.0.0.1; where the machine has no
    // IPv6 loopback it is not started (`ipv6_echo_running` false).
    bool ipv6_echo_on_ipv6_loopback = false;
};

class FakePublicServices {
public:
    // The hosts the certificate names besides 127.0.0.1.
    static constexpr std::string_view kIpv4EchoHost = "echo4.test";
    static constexpr std::string_view kIpv6EchoHost = "echo6.test";
    static constexpr std::string_view kSpeedTestHost = "speed.test";
    // The default answers of the echo services.
    static constexpr std::string_view kIpv4Address = "203.0.113.7";
    static constexpr std::string_view kIpv6Address = "2001:db8::7";
    // The token the speed-test service's script carries and its API takes.
    static constexpr std::string_view kSpeedTestToken = "fixture-speed-token";

    FakePublicServices();
    explicit FakePublicServices(const PublicServicesOptions& options);
    ~FakePublicServices();
    FakePublicServices(const FakePublicServices&) = delete;
    FakePublicServices& operator=(const FakePublicServices&) = delete;

    // The service's address, on 127.0.0.1 or (with `by_name`) on its ".test" host.
    std::string url(PublicService service, bool by_name = false) const;
    std::uint16_t port(PublicService service) const;
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    // The diagnostics' endpoint table pointing at the five echo services, with the CA as its root.
    DiagnosticEndpoints echo_endpoints(bool by_name = false) const;
    // The same table with the origins of the speed-test download endpoint and
    // the video check as well.
    DiagnosticEndpoints probe_endpoints(bool by_name = false) const;
    // The probe table with the speed-test service's page and API, and the four
    // connectivity sites at the video check (each answers 204).
    DiagnosticEndpoints self_test_endpoints(bool by_name = false) const;
    std::string origin(PublicService service, bool by_name = false) const;
    bool ipv6_echo_running() const { return ipv6_echo_ != nullptr; }
    // The caller address of each request a service answered, in order.
    std::vector<std::string> callers(PublicService service) const;

    // The next answers of a service, in order; then its default again.
    void script(PublicService service, std::vector<ScriptedAnswer> answers);
    int requests(PublicService service) const;
    // Lets every held answer go, now and later.
    void release_held();
    // Until `count` answers are held at once; false when the time ran out.
    bool wait_held(int count, std::chrono::milliseconds timeout);
    int total_requests() const;
    // The User-Agent of the service's last request; empty before any.
    std::string last_user_agent(PublicService service) const;

private:
    struct Server;
    void answer(PublicService service, const httplib::Request& request, httplib::Response& response);
    ScriptedAnswer next_answer(PublicService service, const httplib::Request& request);
    bool wait_unless_stopping(std::chrono::milliseconds duration);

    PublicServicesOptions options_;
    TestCertificates certificates_;
    TempDir dir_;
    std::uint16_t ipv6_port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    bool released_ = false;
    int held_ = 0;
    std::map<PublicService, std::deque<ScriptedAnswer>> scripts_;
    std::map<PublicService, int> requests_;
    std::map<PublicService, std::string> user_agents_;
    std::map<PublicService, std::vector<std::string>> callers_;
    // Last, so that they stop before the state their handlers use goes.
    std::unique_ptr<LocalHttpServer> ipv4_echo_;
    std::unique_ptr<LocalHttpServer> ipv6_echo_;
    std::unique_ptr<LocalHttpServer> speed_;
};

}  // namespace pyrrox::testing
