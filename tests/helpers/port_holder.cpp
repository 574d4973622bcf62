// Another program on one of the client's ports, as a second proxy client or a
// leftover server would be: listens on 127.0.0.1:<port>, writes "listening
// <pid>" and a line feed to standard output, and until its standard input ends
// treats every connection by <behaviour>, appending "request" to <requests
// file> for each connection on which anything arrives (a bare connect, as a
// wait for the port's release makes, writes nothing):
//   502     reads the request head and answers "502 Bad Gateway", as a proxy
//           whose node is dead does;
//   silent  accepts and says nothing, holding the connection open;
//   close   accepts and closes at once.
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

void note_request() {
    if (std::FILE* file = std::fopen(g_requests, "a")) {
        std::fputs("request\n", file);
        std::fclose(file);
    }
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: port_holder <port> 502|silent|close <requests file>\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string behaviour = argv[2];
    g_requests = argv[3];
    if (behaviour != "502" && behaviour != "silent" && behaviour != "close") {
        std::fprintf(stderr, "unknown behaviour %s\n", argv[2]);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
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
