// What the request pipeline adds to a signed-in GET of the fake account
// service: 1,000 calls of `perform_api_request` (the real gate, posture,
// settings, health and request context stages, the route attempts and the
// decoding) against 1,000 sends of the same request by the service's bare API
// client on the same connection pool; then the route attempts through the
// stand-in kernel's HTTP listener on 22109 against the bare proxy client.
// Prints the median and the 99th percentile of each, in microseconds, and the
// difference of the medians. No assertion.
//
//   cmake --build build --target api_request_bench
//   tests/support/in_network_namespace build/bench/api_request_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "commands/system/perform_api_request.h"
#include "kernel/kernel_harness.h"
#include "platform/process.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/route_attempts.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "support/fake_account_service.h"
#include "support/temp_machine.h"

namespace {

using namespace pyrrox;
using namespace std::chrono_literals;

constexpr int kCalls = 1000;
constexpr int kWarmUp = 20;

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures print_figures(const char* name, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    Figures figures{micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
    std::printf("%-52s n=%zu median %.1f us  p99 %.1f us\n", name, micros.size(), figures.median, figures.p99);
    return figures;
}

std::vector<double> time_calls(const char* name, const std::function<bool()>& call) {
    for (int i = 0; i < kWarmUp; ++i) {
        if (!call()) {
            std::fprintf(stderr, "%s: the warm-up call failed\n", name);
            std::exit(1);
        }
    }
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            std::fprintf(stderr, "%s: call %d failed\n", name, i);
            std::exit(1);
        }
    }
    return micros;
}

bool bare_get(http::Client& client, const api_request::RequestContext& context, const std::string& url) {
    auto request = api_request::build_service_request("GET", url, context.headers, context.params);
    if (!request) return false;
    auto response = client.send(*request);
    if (!response) return false;
    auto text = http::read_response_text_limited(std::move(*response), api_request::kResponseBodyLimit);
    return text && text->find("\"alice\"") != std::string::npos;
}

}  // namespace

int main() {
    testing::TempMachine machine;
    testing::FakeAccountService service;
    service.use_as_service_endpoint();

    // The installation beside the bench's folder (build/binaries) passes the posture.
    auto executable = platform::current_executable_path();
    if (!executable) {
        std::fprintf(stderr, "no executable path: %s\n", executable.error().c_str());
        return 1;
    }
    kernel_process::set_installation_dir(executable->parent_path().parent_path());
    recovery_records::StartupRecoveryReport report;
    report.status = startup_recovery::StartupRecoveryStatus::Clean;
    report.network_requests_allowed = true;
    report.recovery_revision = 1;
    recovery_records::write_startup_recovery_report(report);

    const auto issued = service.issue_session("account", "alice");
    api_request::NativeApiStates states{std::make_shared<runtime_state::SharedState>(),
                                        std::make_shared<session_store::SessionState>(),
                                        std::make_shared<kernel_process::KernelProcessState>()};
    {
        auto fields = states.session->lock();
        session_store::AuthSession session;
        session.auth_from = session_store::AuthFrom::Account;
        session.auth_from_key = "alice";
        session.auth_token = issued.token;
        session.auth_data = issued.auth_data;
        (*fields)->session = session;
        (*fields)->loaded = true;
    }
    WorkerPool pool(blocking_pool_policy());
    const auto services = api_request::NativeApiPipelineServices::real(pool);
    api_request::NativeApiRequest request;
    request.method = "GET";
    request.url = "/miniapi/user/info";

    auto clients = api_request::service_http_clients();
    if (!clients) {
        std::fprintf(stderr, "no service clients: %s\n", clients.error().c_str());
        return 1;
    }
    const std::string url = api_request::resolve_api_url(request.url);
    api_request::RequestContext context;
    context.headers = {{"app", "pc_unknow"}, {"lang", "en-US"}, {"version", "1.0.0"},
                       {"Authorization", issued.auth_data}};
    context.params = {{"token", issued.token}};
    context.service_origin = true;
    context.session_attached = true;

    std::printf("1,000 signed-in GETs of /miniapi/user/info (after %d to warm up)\n", kWarmUp);
    const auto pipeline = print_figures("perform_api_request (whole pipeline)", time_calls("pipeline", [&] {
        auto answer = commands::system::perform_api_request(request, states, services);
        if (!answer) std::fprintf(stderr, "%s\n", answer.error().c_str());
        return answer && answer->find("\"alice\"") != std::string::npos;
    }));
    const auto bare = print_figures("bare API client, same pool",
                                    time_calls("bare", [&] { return bare_get(*(*clients)->api, context, url); }));
    std::printf("%-52s median %.1f us  p99 %.1f us\n", "added by the pipeline", pipeline.median - bare.median,
                pipeline.p99 - bare.p99);

    // The proxy route through the stand-in kernel (a direct outbound to the service).
    testing::TempDir dir;
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    testing::RunningKernel kernel(
        dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(), "direct", "warn"), 22109);
    auto proxy_client = api_request::proxy_route_client((*clients)->proxy_clients, api_request::local_proxy_url());
    if (!proxy_client) {
        std::fprintf(stderr, "no proxy client: %s\n", proxy_client.error().c_str());
        return 1;
    }
    api_request::RouteAttemptRequest attempts;
    attempts.plan = {{2, api_request::RequestRouteDecision::AllowProxy}};
    attempts.target_url = url;
    attempts.log_url = api_request::redact_url(url);
    attempts.method = "GET";
    attempts.context = context;
    api_request::RouteAttemptServices attempt_services;
    attempt_services.clients = *clients;
    attempt_services.pool = &pool;
    attempt_services.session = states.session;
    std::printf("the same through the kernel's HTTP listener on 22109\n");
    const auto routed = print_figures("route attempts, proxy route", time_calls("proxy route", [&] {
        auto reply = api_request::run_route_attempts(attempts, api_request::RequestDeadline::starting_now(),
                                                     attempt_services);
        return reply && reply->status == 200;
    }));
    const auto bare_proxy = print_figures("bare proxy client, same pool",
                                          time_calls("bare proxy", [&] { return bare_get(**proxy_client, context, url); }));
    std::printf("%-52s median %.1f us  p99 %.1f us\n", "added by the route attempts", routed.median - bare_proxy.median,
                routed.p99 - bare_proxy.p99);
    kernel_process::set_installation_dir(std::nullopt);
    return kernel.stop() == 0 ? 0 : 1;
}
