// What the account service request adds to a bare POST: 1,000 sequential
// sign-ins through request_account_service against the loopback fake
// account service, and 1,000 bare POSTs of the same form through the same
// session client (body read, no envelope, no record). Prints the median and
// the 99th percentile of each; asserts nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "services/account/account_session/account_service_request.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/account/session_store/session_state.h"
#include "support/fake_account_service.h"
#include "support/temp_machine.h"

namespace {

using namespace pyrrox;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 1000;

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures figures_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

template <class Call>
Figures time_rounds(Call call) {
    std::vector<double> samples;
    samples.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        if (!call()) {
            std::fprintf(stderr, "round %d failed\n", i);
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return figures_of(std::move(samples));
}

}  // namespace

int main() {
    testing::TempMachine machine;
    testing::FakeAccountServiceOptions options;
    options.accounts.push_back({"alice", "alice@example.test", "secret"});
    testing::FakeAccountService service(options);
    service.use_as_service_endpoint();
    auto clients = api_request::service_http_clients();
    if (!clients) {
        std::fprintf(stderr, "clients: %s\n", clients.error().c_str());
        return 1;
    }
    session_store::SessionState state;

    account_session::AccountServiceRequest request;
    request.operation = "native_account_login";
    request.method = "POST";
    request.path = "/miniapi/passport/auth/login";
    request.headers = {{"app", "win32"}, {"lang", "en-US"}, {"version", "1.0.0"}};
    request.params = {{"username", "alice"}, {"password", "secret"}};
    request.session_state = &state;

    http::Client& client = *(*clients)->session;
    http::Request bare{"POST", service.url("/miniapi/passport/auth/login"),
                       {{"content-type", "application/x-www-form-urlencoded"}, {"lang", "en-US"}},
                       "password=secret&username=alice"};

    // One of each first, so both measure warm connections.
    (void)account_session::request_account_service(request, &account_session::decode_auth_payload_data);
    const Figures through = time_rounds([&] {
        return account_session::request_account_service(request, &account_session::decode_auth_payload_data).ok();
    });
    const Figures direct = time_rounds([&] {
        auto response = client.send(bare);
        if (!response) return false;
        return http::read_response_text_limited(std::move(*response), account_session::kAccountBodyLimit).ok();
    });
    std::printf("request_account_service: median %.0f us, p99 %.0f us\n", through.median_us, through.p99_us);
    std::printf("bare POST (same client): median %.0f us, p99 %.0f us\n", direct.median_us, direct.p99_us);
    std::printf("added: median %.0f us, p99 %.0f us\n", through.median_us - direct.median_us,
                through.p99_us - direct.p99_us);
    return 0;
}
