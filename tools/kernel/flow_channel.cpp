/*
 * Takes JSON lines from clients on a Unix socket and turns them into actions on the kernel's
 * router and connection list. The accept loop gives each socket its own Client, whose read loop
 * passes a line to handle and queues the answer; a separate coroutine writes the queue out. A
 * routed flow stays in kernel_.connections and carries a closer that reports its end through the
 * same queue, so it can outlive the client that opened it. Call bind, and check its result, before
 * start; close ends the accept loop.
 */
#include "flow_channel.h"

#include <deque>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "inbounds.h"

namespace pyrrox::kernel {
namespace {

using Json = nlohmann::ordered_json;

// A missing, negative, fractional or non-numeric value counts as 0, so "upload":-5 adds nothing
// instead of wrapping to a huge count.
std::uint64_t count(const Json& request, const char* key) {
    auto found = request.find(key);
    return found != request.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

std::string text(const Json& request, const char* key) {
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// One connected test: reads request lines, writes answers and close events in order.
class FlowChannel::Client : public std::enable_shared_from_this<FlowChannel::Client> {
public:
    Client(Kernel& kernel, asio::local::stream_protocol::socket socket)
        : kernel_(kernel), socket_(std::move(socket)) {}

    Task<void> serve() {
        auto self = shared_from_this();
        std::string buffer;
        for (;;) {
            auto [error, size] = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer), '\n', use_io);
            if (error) break;
            // size counts the newline, and the buffer may already hold part of the next request.
            // After {"op":"x"}, a newline and {"o, size is 11: the line is the first 10 characters
            // and {"o stays for the next round.
            std::string line = buffer.substr(0, size - 1);
            buffer.erase(0, size);
            send(handle(line));
        }
        // Flows opened here stay in the kernel when the client leaves; the flag only makes send
        // drop their later events.
        gone_ = true;
    }

    void send(std::string line) {
        if (gone_) return;
        queue_.push_back(std::move(line) + "\n");
        if (!writing_) asio::co_spawn(socket_.get_executor(), drain(shared_from_this()), asio::detached);
    }

private:
    // `self` keeps the client alive while lines are written.
    Task<void> drain(std::shared_ptr<Client> self) {
        (void)self;
        writing_ = true;
        while (!queue_.empty()) {
            // The line leaves the queue before the write starts, since asio::buffer only points at
            // the bytes and they must stay put until the write completes.
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            auto [error, written] = co_await asio::async_write(socket_, asio::buffer(line), use_io);
            if (error) {
                gone_ = true;
                queue_.clear();
            }
        }
        writing_ = false;
    }

    std::string handle(const std::string& line) {
        Json request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) return Json{{"error", "not a JSON object"}}.dump();
        std::string op = text(request, "op");
        if (op == "open") return open(request);
        std::string id = text(request, "id");
        if (op == "bytes") {
            for (const auto& connection : kernel_.connections.list()) {
                if (connection->id() != id) continue;
                connection->add_upload(count(request, "upload"));
                connection->add_download(count(request, "download"));
                return Json{{"ok", true}}.dump();
            }
            return Json{{"error", "unknown flow: " + id}}.dump();
        }
        if (op == "close") {
            if (!kernel_.connections.close(id)) return Json{{"error", "unknown flow: " + id}}.dump();
            return Json{{"ok", true}}.dump();
        }
        return Json{{"error", "unknown op: " + op}}.dump();
    }

    std::string open(const Json& request) {
        Metadata metadata;
        metadata.inbound_tag = text(request, "inbound");
        for (const Inbound& inbound : kernel_.config.inbounds) {
            if (inbound.tag == metadata.inbound_tag) metadata.inbound_type = inbound.type;
        }
        if (metadata.inbound_type.empty()) return Json{{"error", "unknown inbound: " + metadata.inbound_tag}}.dump();
        metadata.network = text(request, "network").empty() ? "tcp" : text(request, "network");
        auto source = parse_host_port(text(request, "source"), 0);
        auto destination = parse_host_port(text(request, "destination"), 0);
        if (!source || !source->address() || !destination) return Json{{"error", "bad source or destination"}}.dump();
        metadata.source_address = *source->address();
        metadata.source_port = source->port;
        metadata.destination = *destination;
        if (kernel_.config.route.find_process) metadata.process_path = text(request, "process");

        // The flow is registered before it is routed so that its log lines can share its scope.
        // Each exit below that does not route it must therefore go through refused, or a dead
        // entry stays in the list.
        auto connection = kernel_.connections.open(metadata);
        const LogScope& scope = connection->scope();
        bool packet = metadata.network != "tcp";
        std::string inbound = component_tag("inbound", metadata.inbound_type, metadata.inbound_tag);
        std::string kind = packet ? "packet connection " : "connection ";
        kernel_.log.write(Level::info, inbound, "inbound " + kind + "from " + metadata.source_text(), &scope);
        kernel_.log.write(Level::info, inbound, "inbound " + kind + "to " + metadata.destination.text(), &scope);
        if (!metadata.process_path.empty()) {
            kernel_.log.write(Level::info, "router", "found process path: " + metadata.process_path, &scope);
        }
        RouteDecision decision = kernel_.router.route(metadata, &scope);
        const Outbound* outbound = decision.action == ActionKind::route ? kernel_.config.outbound(decision.outbound)
                                                                          : nullptr;
        auto refused = [&](const std::string& outcome) {
            kernel_.connections.remove(connection->id());
            return Json{{"outcome", outcome}, {"rule", decision.rule}}.dump();
        };
        if (decision.action == ActionKind::reject) {
            kernel_.log.write(Level::debug, "router", "connection closed: rejected", &scope);
            return refused("reject");
        }
        // outbound is null for hijack_dns as well, so this test has to come before the null test,
        // or the answer would be "no outbound".
        if (decision.action == ActionKind::hijack_dns) return refused("hijack-dns");
        if (outbound == nullptr) return refused("no outbound");
        std::string outbound_tag = component_tag("outbound", outbound->type, outbound->tag);
        if (outbound->type == "block") {
            kernel_.log.write(Level::info, outbound_tag, "blocked " + kind + "to " + metadata.destination.text(), &scope);
            // The two blanks and the doubled word of the packet form are the real kernel's.
            kernel_.log.write(Level::error, "connection",
                              (packet ? std::string("listen packet connection using  using ")
                                      : "open connection to " + metadata.destination.text() + " using ") +
                                  outbound_tag + ": operation not permitted",
                              &scope);
            return refused("block");
        }
        kernel_.log.write(Level::info, outbound_tag, "outbound " + kind + "to " + metadata.destination.text(), &scope);
        connection->set_route(outbound->tag, decision.rule);
        connection->add_upload(count(request, "upload"));
        connection->add_download(count(request, "download"));
        // A weak reference, because a shared one would keep the client and its socket alive as
        // long as the flow. kernel and id are captured on their own so that the closer does not
        // touch this.
        std::weak_ptr<Client> self = weak_from_this();
        Kernel& kernel = kernel_;
        std::string id = connection->id();
        connection->set_closer([self, &kernel, id] {
            kernel.connections.remove(id);
            if (auto client = self.lock()) client->send(Json{{"event", "closed"}, {"id", id}}.dump());
        });
        return Json{{"outcome", "route"}, {"id", id}, {"outbound", outbound->tag}, {"rule", decision.rule}}.dump();
    }

    Kernel& kernel_;
    asio::local::stream_protocol::socket socket_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool gone_ = false;
};

FlowChannel::FlowChannel(Kernel& kernel, std::string path)
    : kernel_(kernel), path_(std::move(path)), acceptor_(kernel.io) {}

FlowChannel::~FlowChannel() { close(); }

// Removes a leftover socket file first, since binding to an existing path fails. After the first
// error the later steps are skipped, but the old umask is restored either way.
Result<void> FlowChannel::bind() {
    ::unlink(path_.c_str());
    std::error_code error;
    acceptor_.open(asio::local::stream_protocol(), error);
    // Only the test's own user may open flows.
    mode_t previous = ::umask(0077);
    // This call creates the socket file, so the umask has to be in force here; chmod alone would
    // leave a moment with wider access.
    if (!error) acceptor_.bind(asio::local::stream_protocol::endpoint(path_), error);
    ::umask(previous);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("listen unix " + path_ + ": " + error.message());
    ::chmod(path_.c_str(), 0600);
    return success();
}

void FlowChannel::start() { asio::co_spawn(kernel_.io, accept_loop(), asio::detached); }

void FlowChannel::close() {
    // A second call, such as the destructor's after an explicit close, stops here and so leaves
    // alone a file since created at the same path.
    if (!acceptor_.is_open()) return;
    std::error_code ignored;
    acceptor_.close(ignored);
    ::unlink(path_.c_str());
}

Task<void> FlowChannel::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await acceptor_.async_accept(use_io);
        // close completes the pending accept with an error, so the open check comes first; with
        // only the error test the loop would go round on a closed acceptor.
        if (!acceptor_.is_open()) co_return;
        if (error) continue;
        auto client = std::make_shared<Client>(kernel_, std::move(socket));
        asio::co_spawn(kernel_.io, client->serve(), asio::detached);
    }
}

}  // namespace pyrrox::kernel
