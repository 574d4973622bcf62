/*
 * Runs three HTTPS servers on loopback, two for the echoes and one for the rest, and builds the
 * URLs and endpoint tables that lead to them. Routed requests go through answer(), which takes an
 * answer from next_answer(), a scripted one first and the default otherwise, and plays it out by
 * its kind. Handlers run on server threads while the test scripts, counts and waits, so one mutex
 * guards the shared state and one condition variable wakes the waits on it. The stop flag must be
 * set before the servers go, because a stalled handler returns only once it sees that flag.
 */
#include "support/fake_public_services.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace pyrrox::testing {
namespace {

// 1048576 bytes: the size of a download without a `bytes` query and of each download the
// speed-test API lists.
constexpr std::size_t kDefaultDownloadBytes = 1 << 20;
// The API compares `urlCount` with the literal "5", so that string has to change together with
// this count.
constexpr std::size_t kSpeedTestDownloads = 5;
// Applies only to downloads asked for with `paused`. Five of them fetched one after another take
// at least 3 seconds.
constexpr std::chrono::milliseconds kSpeedTestDownloadPause{600};

bool is_ipv6_service(PublicService service) {
    return service == PublicService::Ipv6EchoJson || service == PublicService::Ipv6EchoText;
}

// Gives the end of each URL, and on the speed server the route pattern too. The echo JSON value
// holds a query, which a route cannot match, so the echo routes are written out in the constructor
// instead.
std::string_view path_of(PublicService service) {
    switch (service) {
        case PublicService::Ipv4EchoJson:
        case PublicService::Ipv6EchoJson: return "/?format=json";
        case PublicService::Ipv4EchoIpPath: return "/ip";
        case PublicService::Ipv4EchoText:
        case PublicService::Ipv6EchoText: return "/";
        case PublicService::SpeedTestDownload: return "/__down";
        case PublicService::VideoCheck: return "/generate_204";
        case PublicService::SpeedTestPage: return "/";
        case PublicService::SpeedTestScript: return "/speedtest.js";
        case PublicService::SpeedTestApi: return "/netflix/speedtest/v2";
    }
    return "/";
}

// Whether ::1 can be listened on here (a machine or namespace may have no IPv6 loopback).
bool has_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port stays 0, so the kernel picks a free one and the bind cannot fail over a port in
    // use. What is tested is the address itself.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

FakePublicServices::FakePublicServices() : FakePublicServices(PublicServicesOptions{}) {}

// The order matters: host names are settled first because the throw-away certificate is made for
// them, and the TLS files are written before the servers that load them start.
FakePublicServices::FakePublicServices(const PublicServicesOptions& options) : options_(options) {
    if (options_.ipv4_echo_host.empty()) options_.ipv4_echo_host = kIpv4EchoHost;
    if (options_.ipv6_echo_host.empty()) options_.ipv6_echo_host = kIpv6EchoHost;
    if (options_.speed_host.empty()) options_.speed_host = kSpeedTestHost;
    certificates_ = options_.certificates ? *options_.certificates
                                          : make_test_certificates({options_.ipv4_echo_host, options_.ipv6_echo_host,
                                                                    options_.speed_host});
    const ServerTlsFiles tls = write_server_tls_files(certificates_, dir_);
    // Yields a setup function for one address family. `ipv6` is captured by value at every level
    // because the handlers still run after this constructor's locals are gone.
    const auto echo_routes = [this](bool ipv6) {
        return [this, ipv6](httplib::Server& s) {
            s.Get("/", [this, ipv6](const httplib::Request& req, httplib::Response& res) {
                // Routes match the path without its query, so the JSON and text echoes share "/"
                // and are told apart here. "/?format=json" counts as the JSON service; "/" or
                // another format counts as the text one.
                const bool json = req.get_param_value("format") == "json";
                answer(ipv6 ? (json ? PublicService::Ipv6EchoJson : PublicService::Ipv6EchoText)
                            : (json ? PublicService::Ipv4EchoJson : PublicService::Ipv4EchoText),
                       req, res);
            });
            // On the IPv6 server "/ip" has no route, so a request for it never reaches answer()
            // and is not counted.
            if (!ipv6) {
                s.Get("/ip", [this](const httplib::Request& req, httplib::Response& res) {
                    answer(PublicService::Ipv4EchoIpPath, req, res);
                });
            }
        };
    };
    ipv4_echo_ = std::make_unique<LocalHttpServer>(echo_routes(false), tls, options_.ipv4_echo_port);
    if (!options_.ipv6_echo_on_ipv6_loopback) {
        // Without an IPv6 loopback neither branch runs and the pointer stays null, which is what
        // `ipv6_echo_running` reports.
        ipv6_echo_ = std::make_unique<LocalHttpServer>(echo_routes(true), tls, options_.ipv6_echo_port);
    } else if (has_ipv6_loopback()) {
        ipv6_echo_ = std::make_unique<LocalHttpServer>(echo_routes(true), tls, options_.ipv6_echo_port, "::1");
    }
    // Kept apart from the server so that port() and url() work when it was not started. They then
    // give the configured port, which is 0 if none was set.
    ipv6_port_ = ipv6_echo_ ? ipv6_echo_->port() : options_.ipv6_echo_port;
    speed_ = std::make_unique<LocalHttpServer>(
        [this](httplib::Server& s) {
            // These paths are all different, so one server can tell the services apart by path
            // alone. The page's "/" does not clash with the echo's "/", which is on another
            // server.
            for (auto service : {PublicService::SpeedTestDownload, PublicService::VideoCheck, PublicService::SpeedTestPage,
                                 PublicService::SpeedTestScript, PublicService::SpeedTestApi}) {
                s.Get(std::string(path_of(service)), [this, service](const httplib::Request& req, httplib::Response& res) {
                    answer(service, req, res);
                });
            }
        },
        tls, options_.speed_port);
}

FakePublicServices::~FakePublicServices() {
    {
        // Setting the flag under the mutex keeps a handler from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    // By now waiting handlers have been told to return, so stopping a server does not wait on a
    // stall. The mutex, scripts and counters still exist while the last handlers finish.
    speed_.reset();
    ipv6_echo_.reset();
    ipv4_echo_.reset();
}

std::uint16_t FakePublicServices::port(PublicService service) const {
    // Answered from the saved number because the IPv6 server may be null.
    if (is_ipv6_service(service)) return ipv6_port_;
    if (service == PublicService::SpeedTestDownload || service == PublicService::VideoCheck ||
        service == PublicService::SpeedTestPage || service == PublicService::SpeedTestScript ||
        service == PublicService::SpeedTestApi) {
        return speed_->port();
    }
    return ipv4_echo_->port();
}

// Relies on url() ending with exactly path_of(): for the video check the 13 characters of
// "/generate_204" come off, leaving scheme, host and port without a slash.
std::string FakePublicServices::origin(PublicService service, bool by_name) const {
    const std::string full = url(service, by_name);
    return full.substr(0, full.size() - path_of(service).size());
}

// The tables build on each other: echo entries first, then these two, then those of
// self_test_endpoints(). These two entries hold bare origins, while the echo entries hold whole
// URLs.
DiagnosticEndpoints FakePublicServices::probe_endpoints(bool by_name) const {
    DiagnosticEndpoints table = echo_endpoints(by_name);
    table.url(DiagnosticEndpoint::SpeedTestDownload) = origin(PublicService::SpeedTestDownload, by_name);
    table.url(DiagnosticEndpoint::VideoConnectivity) = origin(PublicService::VideoCheck, by_name);
    return table;
}

DiagnosticEndpoints FakePublicServices::self_test_endpoints(bool by_name) const {
    DiagnosticEndpoints table = probe_endpoints(by_name);
    table.url(DiagnosticEndpoint::SpeedTestServicePage) = url(PublicService::SpeedTestPage, by_name);
    table.url(DiagnosticEndpoint::SpeedTestServiceApi) = url(PublicService::SpeedTestApi, by_name);
    // The four sites share one service, so their requests add up in the VideoCheck count and take
    // turns at its scripted answers.
    for (auto site : {DiagnosticEndpoint::ConnectivityTaobao, DiagnosticEndpoint::ConnectivityBing,
                      DiagnosticEndpoint::ConnectivityGithub, DiagnosticEndpoint::ConnectivityGoogle}) {
        table.url(site) = url(PublicService::VideoCheck, by_name);
    }
    return table;
}

std::string FakePublicServices::url(PublicService service, bool by_name) const {
    // The IPv6 literal is used only when the server really listens there. URLs need the brackets
    // to keep the address's colons apart from the port's.
    std::string_view host = is_ipv6_service(service) && ipv6_echo_ && options_.ipv6_echo_on_ipv6_loopback ? "[::1]"
                                                                                                        : "127.0.0.1";
    if (by_name) {
        // The IPv6 test comes first; the rest are split by port number, so the speed server and
        // the IPv4 echo must not be configured with the same fixed port.
        host = is_ipv6_service(service)                  ? options_.ipv6_echo_host
               : port(service) == speed_->port() ? options_.speed_host
                                                 : options_.ipv4_echo_host;
    }
    return "https://" + std::string(host) + ":" + std::to_string(port(service)) + std::string(path_of(service));
}

DiagnosticEndpoints FakePublicServices::echo_endpoints(bool by_name) const {
    DiagnosticEndpoints table;
    table.url(DiagnosticEndpoint::Ipv4EchoJson) = url(PublicService::Ipv4EchoJson, by_name);
    table.url(DiagnosticEndpoint::Ipv4EchoIpPath) = url(PublicService::Ipv4EchoIpPath, by_name);
    table.url(DiagnosticEndpoint::Ipv4EchoText) = url(PublicService::Ipv4EchoText, by_name);
    table.url(DiagnosticEndpoint::Ipv6EchoJson) = url(PublicService::Ipv6EchoJson, by_name);
    table.url(DiagnosticEndpoint::Ipv6EchoText) = url(PublicService::Ipv6EchoText, by_name);
    table.extra_root_pem = certificates_.ca_pem;
    return table;
}

void FakePublicServices::script(PublicService service, std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    // Adds to what is already queued, so a second call extends the script rather than replacing
    // it.
    auto& queue = scripts_[service];
    for (auto& a : answers) queue.push_back(std::move(a));
}

int FakePublicServices::requests(PublicService service) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(service);
    return found == requests_.end() ? 0 : found->second;
}

std::string FakePublicServices::last_user_agent(PublicService service) const {
    std::lock_guard lock(mutex_);
    auto found = user_agents_.find(service);
    return found == user_agents_.end() ? std::string() : found->second;
}

// Returns a copy, which the test can read without the lock while handlers go on appending.
std::vector<std::string> FakePublicServices::callers(PublicService service) const {
    std::lock_guard lock(mutex_);
    auto found = callers_.find(service);
    return found == callers_.end() ? std::vector<std::string>() : found->second;
}

int FakePublicServices::total_requests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [service, count] : requests_) total += count;
    return total;
}

// The flag is never cleared, so a held answer that starts later finds its wait already satisfied
// and passes straight through.
void FakePublicServices::release_held() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    stopping_changed_.notify_all();
}

// Counts the answers held at this moment, not those held so far. Call it before release_held():
// after that a handler raises and lowers `held_` without giving up the mutex, so this wait cannot
// see it.
bool FakePublicServices::wait_held(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return stopping_changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

// True when the whole duration passed, false as soon as the fixture stops. Notifications for held
// answers wake it too, but the predicate sends it back to waiting for the time left.
bool FakePublicServices::wait_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// The request is recorded before its answer is chosen or sent, so a test can already count one
// that is still held or stalled.
ScriptedAnswer FakePublicServices::next_answer(PublicService service, const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    ++requests_[service];
    user_agents_[service] = request.get_header_value("User-Agent");
    callers_[service].push_back(request.remote_addr);
    // A scripted answer is given whatever the request says, so it also bypasses the query check of
    // the speed-test API.
    if (auto& queue = scripts_[service]; !queue.empty()) {
        ScriptedAnswer next = std::move(queue.front());
        queue.pop_front();
        return next;
    }
    const std::string ipv4 = options_.echo_caller ? request.remote_addr : std::string(kIpv4Address);
    const std::string ipv6 = options_.echo_caller ? request.remote_addr : std::string(kIpv6Address);
    switch (service) {
        case PublicService::Ipv4EchoJson: return ScriptedAnswer::json("{\"ip\":\"" + ipv4 + "\"}");
        case PublicService::Ipv6EchoJson: return ScriptedAnswer::json("{\"ip\":\"" + ipv6 + "\"}");
        case PublicService::Ipv4EchoIpPath:
        case PublicService::Ipv4EchoText: return ScriptedAnswer::text(200, ipv4 + "\n");
        case PublicService::Ipv6EchoText: return ScriptedAnswer::text(200, ipv6 + "\n");
        case PublicService::SpeedTestDownload: {
            std::size_t bytes = kDefaultDownloadBytes;
            // A query of `bytes=10` gives ten 'x' characters. The whole body is built in memory.
            if (request.has_param("bytes")) bytes = std::stoull(request.get_param_value("bytes"));
            ScriptedAnswer download = ScriptedAnswer::text(200, std::string(bytes, 'x'));
            download.content_type = "application/octet-stream";
            // Only the presence of the parameter counts, so `paused=0` pauses as well.
            if (request.has_param("paused")) {
                download.kind = ScriptedAnswer::Kind::Paused;
                download.pause = kSpeedTestDownloadPause;
            }
            return download;
        }
        case PublicService::VideoCheck: return ScriptedAnswer::text(204, "");
        case PublicService::SpeedTestPage: {
            ScriptedAnswer page = ScriptedAnswer::text(
                200, "<html><head><script src=\"/speedtest.js\"></script></head><body>speed</body></html>");
            page.content_type = "text/html";
            return page;
        }
        case PublicService::SpeedTestScript: {
            ScriptedAnswer script =
                ScriptedAnswer::text(200, "window.config = {token: \"" + std::string(kSpeedTestToken) + "\"};");
            script.content_type = "application/javascript";
            return script;
        }
        case PublicService::SpeedTestApi: {
            // A missing parameter reads as an empty string, so leaving one out gives 403 just as a
            // wrong value does.
            if (request.get_param_value("https") != "true" || request.get_param_value("token") != kSpeedTestToken ||
                request.get_param_value("urlCount") != "5") {
                return ScriptedAnswer::text(403, "bad query");
            }
            std::string targets;
            for (std::size_t i = 0; i < kSpeedTestDownloads; ++i) {
                // The Host header carries the name and port the client used, so the downloads come
                // back to this server the same way. The first target ends in
                // "/__down?bytes=1048576&paused=1&n=0"; `n` only makes the URLs differ.
                targets += std::string(i ? "," : "") + "{\"url\":\"https://" + request.get_header_value("Host") +
                           "/__down?bytes=" + std::to_string(kDefaultDownloadBytes) + "&paused=1&n=" +
                           std::to_string(i) + "\"}";
            }
            return ScriptedAnswer::json("{\"client\":{},\"targets\":[" + targets + "]}");
        }
    }
    return ScriptedAnswer::text(404, "");
}

// The content providers below run after this function has returned, once the head goes out. They
// therefore copy the body and pause out of `a` instead of referring to it.
void FakePublicServices::answer(PublicService service, const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer a = next_answer(service, request);
    response.status = a.status;
    for (const auto& [name, value] : a.headers) response.set_header(name, value);
    using K = ScriptedAnswer::Kind;
    switch (a.kind) {
        case K::Body:
            // Leaves the response without content or a content type, as a 204 needs.
            if (a.body.empty()) return;
            response.set_content(a.body, a.content_type);
            return;
        case K::Held: {
            {
                std::unique_lock lock(mutex_);
                ++held_;
                // Wakes wait_held(), which shares this condition variable. The wait on the next
                // line gives up the mutex, so that other requests and the test can go on.
                stopping_changed_.notify_all();
                stopping_changed_.wait(lock, [this] { return stopping_ || released_; });
                --held_;
            }
            if (!a.body.empty()) response.set_content(a.body, a.content_type);
            return;
        }
        case K::Stall:
            // The 50 ms is only the length of one round; a stop ends the round at once.
            while (wait_unless_stopping(std::chrono::milliseconds(50))) {
            }
            response.status = 503;
            return;
        case K::StallInBody:
        case K::ShortBody: {
            const bool stall = a.kind == K::StallInBody;
            // At least one byte more than the body, so the response is always short: a 10-byte
            // body with `announced` 0 announces 11, with 100 it announces 100.
            const std::size_t announced = std::max(a.announced, a.body.size() + 1);
            response.set_content_provider(announced, a.content_type,
                                          [this, body = a.body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              // The first call sends the whole body. The next
                                              // comes with the offset at its end and, for a stall,
                                              // stays silent until the fixture stops.
                                              if (offset < body.size()) {
                                                  sink.write(body.data() + offset, body.size() - offset);
                                                  return true;
                                              }
                                              if (stall) {
                                                  while (wait_unless_stopping(std::chrono::milliseconds(50))) {
                                                  }
                                              }
                                              return false;  // the connection closes short of the length
                                          });
            return;
        }
        case K::Chunked:
            response.set_chunked_content_provider(a.content_type, [body = a.body](std::size_t offset,
                                                                                  httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                // At most 65536 bytes a call: a body of 100000 goes out as 65536 and then 34464,
                // and the call after that ends the stream.
                return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 1 << 16));
            });
            return;
        case K::Paused:
            response.set_content_provider(a.body.size(), a.content_type,
                                          [this, body = a.body, pause = a.pause](std::size_t offset, std::size_t,
                                                                                 httplib::DataSink& sink) {
                                              // For 1048576 bytes the first call sends 524288, and
                                              // the second starts at that offset and pauses before
                                              // the rest. A one-byte body has a half of 0, so its
                                              // pause comes first.
                                              const std::size_t half = body.size() / 2;
                                              if (offset < half) return sink.write(body.data(), half);
                                              if (!wait_unless_stopping(pause)) return false;
                                              return sink.write(body.data() + offset, body.size() - offset);
                                          });
            return;
        case K::Trickle:
            response.set_content_provider(a.body.size(), a.content_type,
                                          [this, body = a.body, pause = a.pause](std::size_t offset, std::size_t,
                                                                                 httplib::DataSink& sink) {
                                              // The pause is served for every byte, so 5 bytes at
                                              // 100 ms take at least half a second. A stop in
                                              // between breaks the response off.
                                              if (!wait_unless_stopping(pause)) return false;
                                              sink.write(body.data() + offset, 1);
                                              return true;
                                          });
            return;
    }
}

}  // namespace pyrrox::testing
