// Fetches one URL with a client that has no proxy configured, so a test can run
// the request inside an environment of its choosing (proxy variables set).
//   http_probe <url> [file with an extra root certificate, PEM]
// Prints "<status> <body>" and exits 0, or prints the failure and exits 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    http::ClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(2000);
    options.total_timeout = std::chrono::milliseconds(5000);
    if (argc >= 3) {
        std::ifstream in(argv[2], std::ios::binary);
        options.extra_root_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto client = http::Client::create(options);
    if (!client) {
        std::printf("error: %s\n", client.error().c_str());
        return 1;
    }
    auto response = (*client)->get(argv[1]);
    if (!response) {
        std::printf("error: %s\n", response.failure().message.c_str());
        return 1;
    }
    long status = response->status();
    auto body = http::read_response_text_limited(std::move(*response), 65536);
    if (!body) {
        std::printf("error: %s\n", body.failure().message().c_str());
        return 1;
    }
    std::printf("%ld %s\n", status, body->c_str());
    return 0;
}
