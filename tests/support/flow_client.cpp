/*
 * Talks JSON over a Unix stream socket, one value per line, where event lines can arrive between
 * answers. read_line() does all the reading, and bytes past the line it returns wait in `buffer_`
 * for the next call. request(), wait_closed() and read_events() build on it and note each event's
 * id and arrival time in `closed_`. Nothing is locked, so a client belongs to one thread at a
 * time.
 */
#include "support/flow_client.h"

#include <algorithm>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pyrrox::testing {

FlowClient::FlowClient(const std::string& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `>=` leaves room for the closing zero, which the zeroed struct supplies.
    if (socket_path.size() >= sizeof address.sun_path) throw std::runtime_error("flow socket path too long");
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to the flow socket " + socket_path);
    }
}

FlowClient::~FlowClient() { ::close(fd_); }

// Null stands for a timeout, a closed connection or a read error alike. A line that is not JSON
// makes parse() throw.
nlohmann::json FlowClient::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before the clock is checked, so a line already received is
        // returned even with a limit of 0.
        auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return nlohmann::json::parse(line);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd poll_fd{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return nullptr;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

nlohmann::json FlowClient::request(const nlohmann::json& request) {
    std::string line = request.dump() + "\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
    // would end the test process.
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return nullptr;
    for (;;) {
        // Every line gets a fresh 10 seconds, so events arriving first can stretch the whole wait.
        nlohmann::json answer = read_line(std::chrono::seconds(10));
        if (answer.is_object() && answer.contains("event")) {
            closed_.push_back({answer.value("id", ""), std::chrono::steady_clock::now()});
            continue;
        }
        return answer;
    }
}

nlohmann::json FlowClient::open(const std::string& inbound, const std::string& network, const std::string& source,
                                const std::string& destination, const std::string& process) {
    return request({{"op", "open"},
                    {"inbound", inbound},
                    {"network", network},
                    {"source", source},
                    {"destination", destination},
                    {"process", process}});
}

// Looks at the events noted earlier first, so a flow whose event came in during a request() counts
// at once. Entries are not removed, and asking again for the same id is true again.
bool FlowClient::wait_closed(const std::string& id, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    const auto seen = [&] {
        return std::any_of(closed_.begin(), closed_.end(), [&](const ClosedFlow& flow) { return flow.id == id; });
    };
    while (!seen()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        nlohmann::json event = read_line(left);
        if (event.is_null()) return false;
        // Lines without an "event" key are dropped here.
        if (event.contains("event")) closed_.push_back({event.value("id", ""), std::chrono::steady_clock::now()});
    }
    return true;
}

// Keeps reading until the limit has passed, however many events come, and ends early only when the
// connection does.
void FlowClient::read_events(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        nlohmann::json event = read_line(left);
        if (event.is_null()) return;
        if (event.contains("event")) closed_.push_back({event.value("id", ""), std::chrono::steady_clock::now()});
    }
}

}  // namespace pyrrox::testing
