// A process that listens on one address, so the owner check sees a socket of
// a process other than the test's own:
//   port_listener_probe <address> [<port>]
// An IPv6 address binds IPv6-only (an IPv4-mapped one needs the dual stack).
// Prints the bound port and a line feed, then waits to be ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const std::string address = argv[1];
    const auto port = static_cast<std::uint16_t>(argc == 3 ? std::atoi(argv[2]) : 0);
    const bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        int v6_only = address.rfind("::ffff:", 0) == 0 ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return 2;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return 2;
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", address.c_str(), std::strerror(errno));
        return 1;
    }
    const auto bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    std::printf("%u\n", static_cast<unsigned>(bound));
    std::fflush(stdout);
    for (;;) ::pause();
}
