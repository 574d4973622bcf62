// The built front end as the client embeds it, served over plain HTTP on
// 127.0.0.1 for the browser tests of the front end:
//   frontend_server
// Every GET is answered by the application scheme's own handler over the
// client's asset table and application context: the same single-page
// fallbacks, content types, fresh nonces and content security policy as in
// the shell. Prints its base URL and a line break on standard output. Ends on
// SIGTERM or SIGINT, and when its parent ends.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "services/gui/app_context/app_context.h"
#include "services/gui/embedded_assets/application_scheme_handler.h"
#include "services/gui/embedded_assets/packed_assets.h"

using namespace pyrrox;

int main() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;

    auto context = std::make_shared<const app_context::AppContext>(app_context::generate_app_context(
        std::make_unique<embedded_assets::PackedAssets>(embedded_assets::frontend_table())));
    platform::SchemeHandler scheme = embedded_assets::application_scheme_handler(context);

    httplib::Server server;
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        platform::SchemeRequest scheme_request;
        scheme_request.method = request.method;
        scheme_request.url = request.target;
        // The web view hands the handler the path still percent-encoded.
        scheme_request.path = request.target.substr(0, request.target.find_first_of("?#"));
        platform::SchemeResponse answer = scheme(scheme_request);
        response.status = answer.status;
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : answer.headers) {
            if (name == "Content-Type") content_type = value;
            else response.set_header(name, value);
        }
        response.set_content(answer.body, content_type);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "frontend_server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    server.stop();
    serving.join();
    return 0;
}
