/*
 * Answers HTTP requests over raw connections with what the test last scripted, and records what
 * was asked. The test's calls and serve, which the listener runs for a connection, meet at the
 * fields guarded by mutex_. A new script applies to requests handled after it was set, not to an
 * answer already under way.
 */
#include "support/scripted_control_api.h"

#include <string_view>


namespace pyrrox::testing {
namespace {

// The needle starts with a line break, so the request line cannot match. Letter case and the
// single space after the colon have to match exactly.
std::string header_value(std::string_view head, std::string_view name) {
    const std::string needle = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(needle);
    if (at == std::string_view::npos) return "<none>";
    const auto start = at + needle.size();
    return std::string(head.substr(start, head.find("\r\n", start) - start));
}

std::string status_line(int status) {
    const char* reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Scripted";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace

ScriptedControlApi::ScriptedControlApi() : listener_([this](RawConnection& connection) { serve(connection); }) {}

void ScriptedControlApi::answer_connections(int status, std::string body) {
    std::lock_guard lock(mutex_);
    connections_status_ = status;
    connections_body_ = std::move(body);
}

void ScriptedControlApi::answer_logs(ScriptedLogStream script) {
    std::lock_guard lock(mutex_);
    logs_ = std::move(script);
}

std::vector<std::string> ScriptedControlApi::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedControlApi::log_requests() {
    std::lock_guard lock(mutex_);
    return log_requests_;
}

void ScriptedControlApi::serve(RawConnection& connection) {
    const std::string head = connection.read_request_head();
    if (head.empty()) return;
    // For "GET /logs?a=1 HTTP/1.1" the first space is at 3, so the target runs from 4 to the next
    // space: "/logs?a=1".
    const auto target_start = head.find(' ') + 1;
    const std::string target = head.substr(target_start, head.find(' ', target_start) - target_start);
    std::unique_lock lock(mutex_);
    requests_.push_back(target + " " + header_value(head, "Authorization"));
    if (target.starts_with("/logs")) {
        ++log_requests_;
        // Copied so that the lock can go before anything is sent: a stalled stream would otherwise
        // block the test's calls and other connections.
        const ScriptedLogStream script = logs_;
        lock.unlock();
        if (!script.send_head) return connection.stall();
        if (script.status != 200) {
            connection.send(status_line(script.status) + "Content-Length: 0\r\n\r\n");
            return;
        }
        // Without a Content-Length the body ends where the connection closes, so chunks can follow
        // one by one.
        if (!connection.send(status_line(200) + "Content-Type: application/json\r\nConnection: close\r\n\r\n")) return;
        for (const auto& chunk : script.chunks) {
            if (!connection.send(chunk)) return;
        }
        if (script.hold_open) connection.stall();
        return;
    }
    const int status = connections_status_;
    const std::string body = connections_body_;
    lock.unlock();
    connection.send(status_line(status) + "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace pyrrox::testing
