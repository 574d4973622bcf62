// The test side of the stand-in kernel's synthetic-flow channel: a Unix socket
// client that sends one JSON request per line and reads the answers, keeping
// the close events the kernel reports in between.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pyrrox::testing {

class FlowClient {
public:
    // A close event, stamped when this client read it.
    struct ClosedFlow {
        std::string id;
        std::chrono::steady_clock::time_point at;
    };


    // Throws when the socket cannot be reached.
    explicit FlowClient(const std::string& socket_path);
    ~FlowClient();
    FlowClient(const FlowClient&) = delete;
    FlowClient& operator=(const FlowClient&) = delete;

    // Sends `request` and gives the answer (close events read meanwhile are kept).
    nlohmann::json request(const nlohmann::json& request);
    nlohmann::json open(const std::string& inbound, const std::string& network, const std::string& source,
                        const std::string& destination, const std::string& process = {});
    // Waits up to `limit` for a close event of `id`.
    bool wait_closed(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads the close events that arrive within `limit`.
    void read_events(std::chrono::milliseconds limit);
    // Every close event read so far, in the order read.
    const std::vector<ClosedFlow>& closed() const { return closed_; }

private:
    nlohmann::json read_line(std::chrono::milliseconds limit);

    int fd_ = -1;
    std::string buffer_;
    std::vector<ClosedFlow> closed_;
};

}  // namespace pyrrox::testing
