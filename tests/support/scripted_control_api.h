// A kernel control API on 127.0.0.1 that answers what the test scripted:
// "/connections" with a status and body, "/logs" with a status, then chunks,
// then an end or a silence held open (or no head at all). It keeps each
// request's target and Authorization header.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_servers.h"

namespace pyrrox::testing {

struct ScriptedLogStream {
    int status = 200;
    std::vector<std::string> chunks;  // sent in order after the head
    bool hold_open = true;            // false: the body ends after the chunks
    bool send_head = true;            // false: the connection stays silent
};

class ScriptedControlApi {
public:
    ScriptedControlApi();

    void answer_connections(int status, std::string body);
    void answer_logs(ScriptedLogStream script);

    std::uint16_t port() const { return listener_.port(); }
    // "<target> <Authorization or <none>>" of each request, in order.
    std::vector<std::string> requests();
    int log_requests();

private:
    void serve(RawConnection& connection);

    std::mutex mutex_;
    int connections_status_ = 200;
    std::string connections_body_ = R"({"connections":[]})";
    ScriptedLogStream logs_;
    std::vector<std::string> requests_;
    int log_requests_ = 0;
    RawListener listener_;  // last: it stops before the script goes
};

}  // namespace pyrrox::testing
