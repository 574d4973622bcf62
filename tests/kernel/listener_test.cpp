// The listeners as the client's probes meet them, and the process's end.
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"

namespace pyrrox::testing {
namespace {

// Starts a kernel whose single outbound blocks, speaks to its ports with raw sockets, and judges
// it by reply bytes, log lines and exit codes. Most of the setup sits in a fixture that picks free
// ports, writes a document with socks, http and mixed inbounds, and returns once the mixed port
// accepts. The log is read after the kernel has stopped, so the lines of the last connection are
// in it. The bind test works without the fixture, because there a second kernel has to fail while
// the first still holds the port.
Document block_all() { return Document::array({{{"tag", "blocked"}, {"type", "block"}}}); }

// The folder is declared before the kernel on purpose: members are destroyed in reverse order, and
// RunningKernel keeps a reference to the folder.
struct Listening {
    TempDir dir;
    std::uint16_t socks = free_port();
    std::uint16_t http = free_port();
    std::uint16_t mixed = free_port();
    std::unique_ptr<RunningKernel> kernel;

    Listening() {
        Document document = listener_document(dir, socks, http, block_all(), Document::array(), "blocked");
        document["inbounds"].push_back(
            {{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", mixed}});
        // Readiness is taken from the mixed port because that inbound was appended last, after the
        // socks and http ones.
        kernel = std::make_unique<RunningKernel>(dir, document, mixed);
    }
};

TEST(KernelListeners, ProbesGetTheAnswersTheyExpect) {
    Listening listening;
    // The mixed port appears in both loops, since it has to recognise SOCKS and HTTP clients from
    // what they send first.
    for (std::uint16_t port : {listening.socks, listening.mixed}) {
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        // The length is given because the last byte is zero; without it the string would end after
        // two bytes. The greeting reads: version 5, one method offered, method 0 (no
        // authentication).
        send_all(fd, std::string("\x05\x01\x00", 3));
        EXPECT_EQ(read_exactly(fd, 2), std::string("\x05\x00", 2));
        ::close(fd);
    }
    for (std::uint16_t port : {listening.http, listening.mixed}) {
        for (const std::string version : {"1.1", "1.0"}) {
            int fd = connect_loopback(port);
            ASSERT_GE(fd, 0);
            send_all(fd, "OPTIONS * HTTP/" + version + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            // As the probe does: one read of at most 64 bytes, then close.
            char chunk[64];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // A failed recv gives -1, which as a size would be enormous, so anything but a
            // positive count becomes an empty answer.
            std::string answer(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
            // The status line must repeat the version of the request. With no newline in the
            // answer, npos + 1 wraps to 0 and the empty text fails the comparison.
            EXPECT_EQ(answer.substr(0, answer.find('\n') + 1), "HTTP/" + version + " 400 Bad Request\r\n");
            ::close(fd);
        }
    }
    EXPECT_EQ(listening.kernel->stop(), 0);
    std::vector<std::string> lines = normalized_lines(listening.kernel->log());
    auto count = [&](const std::string& pattern) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(pattern) != std::string::npos; });
    };
    // The http port saw one OPTIONS request per version, so 2. The mixed port saw one SOCKS
    // greeting and two OPTIONS requests, so 3. The HTTP EOF lines below add up over both ports: 2
    // + 2 = 4.
    EXPECT_EQ(count("ERROR [ID AGE] inbound/http[http-in]: process connection from 127.0.0.1:"), 2);
    EXPECT_EQ(count("ERROR [ID AGE] inbound/mixed[mixed-in]: process connection from 127.0.0.1:"), 3);
    EXPECT_EQ(count(": read http request: EOF"), 4);
    // Both SOCKS probes closed after the greeting: one error line each.
    EXPECT_EQ(count(": read socks5 request: EOF"), 2) << listening.kernel->log();
}

TEST(KernelListeners, UdpAssociateIsNotSupported) {
    Listening listening;
    int fd = connect_loopback(listening.socks);
    ASSERT_GE(fd, 0);
    send_all(fd, std::string("\x05\x01\x00", 3));
    EXPECT_EQ(read_exactly(fd, 2), std::string("\x05\x00", 2));
    // Ten bytes: version 5, command 3 (UDP ASSOCIATE), reserved 0, address type 1 (IPv4), four
    // address bytes and two port bytes, all zero.
    send_all(fd, std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    std::string reply = read_exactly(fd, 10);
    ASSERT_EQ(reply.size(), 10u);
    // Reply code 7 is "command not supported" in SOCKS5; no further bytes may follow the reply.
    EXPECT_EQ(reply[1], '\x07');
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
}

TEST(KernelListeners, BindFailureIsFatal) {
    TempDir dir;
    std::uint16_t taken = free_port();
    Document first = listener_document(dir, taken, free_port(), block_all(), Document::array(), "blocked");
    RunningKernel holder(dir, first, taken);
    // A folder of its own keeps the second config.json and log.txt from landing on those of the
    // running holder.
    TempDir other;
    // The taken port comes first, so no other bind can fail before it.
    Document second = listener_document(other, taken, free_port(), block_all(), Document::array(), "blocked");
    std::string path = write_document(other, second);
    // The whole of stderr is compared below, so colour is switched off.
    ProcessResult result = run_kernel_command(other, {"--disable-color", "run", "-c", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "FATAL[0000] start inbound/socks[socks-in]: listen tcp 127.0.0.1:" + std::to_string(taken) +
                              ": bind: address already in use\n");
}

TEST(KernelListeners, TermAndInterruptCloseTheListenersAndExitZero) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Listening listening;
        // This client stays connected and silent through the signal, so the exit may not depend on
        // clients leaving first.
        int held = connect_loopback(listening.socks);
        listening.kernel->process().signal(signal);
        // The test waits on the process itself, as stop() would send a SIGTERM of its own and hide
        // what SIGINT does.
        EXPECT_EQ(listening.kernel->process().wait(), 0);
        EXPECT_FALSE(port_accepts(listening.socks));
        EXPECT_FALSE(port_accepts(listening.http));
        ::close(held);
    }
}

}  // namespace
}  // namespace pyrrox::testing
