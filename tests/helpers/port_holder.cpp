// Another program on one of the client's ports, as a second proxy client or a
// leftover server would be: listens on <binding>:<port> (127.0.0.1 unless
// given; 0.0.0.0; "::" on both stacks, IPV6_V6ONLY off), writes "listening
// <pid>" and a line feed to standard output, and until its standard input ends
// treats every connection by <behaviour>, appending "request" to <requests
// file> for each connection on which anything arrives (a bare connect, as a
// wait for the port's release makes, writes nothing) and, when a <connections
// file> is given, "connection" to it for every connection it accepts:
//   502     reads the request head and answers "502 Bad Gateway", as a proxy
//           whose node is dead does;
//   silent  accepts and says nothing, holding the connection open;
//   close   accepts and closes at once;
//   bound   binds the port without listening (and without SO_REUSEADDR), so
//           that no table of listeners shows it, writes "bound <pid>" and
//           holds it until its standard input ends.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* g_requests = nullptr;

void note_line(const char* path, const char* line) {
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs(line, file);
        std::fclose(file);
    }
}

void note_request() { note_line(g_requests, "request\n"); }

// A socket bound to `binding`:`port`, listening unless `listening` is false,
// or -1.
int listen_on(const std::string& binding, int port, bool listening = true) {
    const bool v6 = binding == "::";
    const int listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    const int on = 1, off = 0;
    if (listening) ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (v6) {
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_any;
        bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(binding == "0.0.0.0" ? INADDR_ANY : INADDR_LOOPBACK);
        bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || (listening && ::listen(listener, 64) != 0)) {
        ::close(listener);
        return -1;
    }
    return listener;
}

void answer_bad_gateway(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (head.empty()) note_request();
        head.append(buffer, static_cast<std::size_t>(n));
    }
    static constexpr char kAnswer[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: port_holder <port> 502|silent|close|bound <requests file> [127.0.0.1|0.0.0.0|:: "
                     "[<connections file>]]\n");
        return 2;
    }
    const std::string binding = argc > 4 ? argv[4] : "127.0.0.1";
    const char* connections = argc > 5 ? argv[5] : nullptr;
    if (binding != "127.0.0.1" && binding != "0.0.0.0" && binding != "::") {
        std::fprintf(stderr, "unknown binding %s\n", binding.c_str());
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string behaviour = argv[2];
    g_requests = argv[3];
    if (behaviour != "502" && behaviour != "silent" && behaviour != "close" && behaviour != "bound") {
        std::fprintf(stderr, "unknown behaviour %s\n", argv[2]);
        return 2;
    }
    if (behaviour == "bound") {
        const int socket = listen_on(binding, port, false);
        if (socket < 0) {
            std::fprintf(stderr, "cannot bind %s port %d: %s\n", binding.c_str(), port, std::strerror(errno));
            return 1;
        }
        std::printf("bound %d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        char ignored[256];
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
        ::close(socket);
        return 0;
    }
    const int listener = listen_on(binding, port);
    if (listener < 0) {
        std::fprintf(stderr, "cannot listen on %s port %d: %s\n", binding.c_str(), port, std::strerror(errno));
        return 1;
    }
    std::printf("listening %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);

    std::vector<int> held;  // silent: open until the end, noted once when anything arrives
    std::vector<bool> noted;
    for (;;) {
        std::vector<pollfd> waiting{{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!noted[i]) waiting.push_back({held[i], POLLIN, 0});
        }
        if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
        if (waiting[1].revents != 0) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;  // the test is done
        }
        for (std::size_t w = 2; w < waiting.size(); ++w) {
            if (waiting[w].revents == 0) continue;
            char byte = 0;
            const ssize_t n = ::recv(waiting[w].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (held[i] == waiting[w].fd) noted[i] = true;  // bytes, or the peer's end
            }
            if (n > 0) note_request();
        }
        if ((waiting[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        note_line(connections, "connection\n");
        if (behaviour == "502") answer_bad_gateway(connection);
        if (behaviour == "silent") {
            held.push_back(connection);
            noted.push_back(false);
            continue;
        }
        ::close(connection);
    }
    for (int fd : held) ::close(fd);
    ::close(listener);
    return 0;
}
