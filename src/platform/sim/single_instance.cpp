#include "platform/single_instance.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/sim/named_objects.h"
#include "platform/threads.h"

namespace pyrrox::platform {
namespace {

constexpr std::chrono::milliseconds kHandOverDeadline{5000};
constexpr std::chrono::milliseconds kHandOverRetry{50};
constexpr int kConnectionTimeoutMs = 2000;
constexpr const char* kConfirmation = "ok\n";

std::string instance_object_name(std::string_view identifier) {
    return "Local\\" + std::string(identifier) + ".single-instance";
}

std::string instance_errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A socket address for a path of any length: a long one is reached through
// an open handle of its folder (/proc/self/fd/N/name).
struct InstanceSocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    File folder;
};

Result<InstanceSocketAddress> instance_socket_address(const std::string& path) {
    InstanceSocketAddress out;
    out.address.sun_family = AF_UNIX;
    std::string target = path;
    if (target.size() >= sizeof(out.address.sun_path)) {
        auto slash = path.rfind('/');
        int fd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(instance_errno_text("the instance folder cannot be opened"), errno);
        out.folder = File(fd);
        target = "/proc/self/fd/" + std::to_string(fd) + path.substr(slash);
        if (target.size() >= sizeof(out.address.sun_path)) return fail("the instance socket's name is too long");
    }
    std::memcpy(out.address.sun_path, target.c_str(), target.size() + 1);
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return out;
}

bool wait_instance_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Reads until the peer's end of writing, at most `limit` bytes (one more
// means the message is too long) within the connection's time.
std::optional<std::string> read_instance_message(int fd, std::size_t limit) {
    std::string text;
    char buffer[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionTimeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_instance_readable(fd, static_cast<int>(left.count()))) return std::nullopt;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
}

bool send_whole_message(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The strict reading of a hand-over: {"cwd": text, "args": [text, ...]} and
// nothing else; a key given twice is refused, never settled by the last one.
std::optional<SecondStart> parse_second_start(const std::string& text) {
    std::vector<std::set<std::string>> keys_of_open_objects;
    bool repeated = false;
    const nlohmann::json::parser_callback_t refuse_repeats = [&](int, nlohmann::json::parse_event_t event,
                                                                 nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) keys_of_open_objects.emplace_back();
        if (event == Event::object_end && !keys_of_open_objects.empty()) keys_of_open_objects.pop_back();
        if (event == Event::key && !keys_of_open_objects.empty() &&
            !keys_of_open_objects.back().insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    auto json = nlohmann::json::parse(text, refuse_repeats, false);
    if (repeated || json.is_discarded() || !json.is_object() || json.size() != 2) return std::nullopt;
    auto cwd = json.find("cwd");
    auto args = json.find("args");
    if (cwd == json.end() || !cwd->is_string() || args == json.end() || !args->is_array()) return std::nullopt;
    SecondStart start;
    start.working_directory = cwd->get<std::string>();
    for (const auto& argument : *args) {
        if (!argument.is_string()) return std::nullopt;
        start.arguments.push_back(argument.get<std::string>());
    }
    return start;
}

bool same_user_peer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::geteuid();
}

}  // namespace

struct SingleInstance::State {
    std::string name;
    std::string socket_path;
    SecondStartHandler handler;
    std::optional<NamedMutex> mutex;
    File listener;
    File wake_read;
    File wake_write;
    std::thread thread;
    mutable std::mutex mutex_of_state;

    // Takes the key when free; then listens beside it.
    Result<bool> try_hold() {
        auto opened = create_mutex(name, "");
        if (!opened) return opened.failure();
        auto outcome = opened->wait(0);
        if (!outcome) return outcome.failure();
        if (*outcome == WaitOutcome::TimedOut) return false;
        mutex.emplace(std::move(opened).value());
        if (auto listening = listen(); !listening) {
            (void)mutex->release();
            mutex.reset();
            return listening.failure();
        }
        return true;
    }

    Result<void> listen() {
        // A socket left by a holder that died is stale: the key is ours now.
        (void)::unlink(socket_path.c_str());
        auto address = instance_socket_address(socket_path);
        if (!address) return address.failure();
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(instance_errno_text("the instance socket cannot be made"), errno);
        File socket(fd);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
            return fail(instance_errno_text("the instance socket cannot be bound"), errno);
        }
        (void)::chmod(socket_path.c_str(), 0600);
        if (::listen(fd, 16) != 0) return fail(instance_errno_text("the instance socket cannot listen"), errno);
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(instance_errno_text("the instance's wake pipe cannot be made"), errno);
        listener = std::move(socket);
        wake_read = File(pipe_fds[0]);
        wake_write = File(pipe_fds[1]);
        thread = std::thread([this] { serve(); });
        return success();
    }

    void serve() {
        set_current_thread_name("pyrrox-single-instance");
        for (;;) {
            pollfd entries[2] = {{listener.descriptor(), POLLIN, 0}, {wake_read.descriptor(), POLLIN, 0}};
            int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || entries[1].revents != 0) return;
            int fd = ::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            File connection(fd);
            if (!same_user_peer(fd)) continue;
            auto text = read_instance_message(fd, kSecondStartMessageLimit);
            if (!text) continue;
            auto start = parse_second_start(*text);
            if (!start) continue;
            // Confirmed once taken: the second start may end now.
            (void)send_whole_message(fd, kConfirmation);
            if (handler) handler(std::move(*start));
        }
    }

    void stop() {
        if (thread.joinable()) {
            char byte = 0;
            (void)!::write(wake_write.descriptor(), &byte, 1);
            thread.join();
        }
        if (listener.is_open()) {
            (void)::unlink(socket_path.c_str());
            (void)listener.close();
        }
        (void)wake_read.close();
        (void)wake_write.close();
        if (mutex) {
            (void)mutex->release();
            mutex.reset();
        }
    }
};

namespace {

// One attempt at the hand-over: true when the holder confirmed.
Result<bool> hand_over(const std::string& socket_path, const std::string& message) {
    auto address = instance_socket_address(socket_path);
    if (!address) return address.failure();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(instance_errno_text("the instance socket cannot be made"), errno);
    File socket(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        // Not listening (yet, or any more): the caller tries again.
        return false;
    }
    if (!send_whole_message(fd, message) || ::shutdown(fd, SHUT_WR) != 0) return false;
    auto answer = read_instance_message(fd, 16);
    return answer && *answer == kConfirmation;
}

std::mutex g_process_instance_mutex;
SingleInstance* g_process_instance = nullptr;

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
    {
        std::lock_guard lock(g_process_instance_mutex);
        if (g_process_instance == this) g_process_instance = nullptr;
    }
    release();
}

void SingleInstance::release() {
    std::lock_guard lock(state_->mutex_of_state);
    state_->stop();
}

Result<bool> SingleInstance::reclaim() {
    std::lock_guard lock(state_->mutex_of_state);
    if (state_->mutex) return true;
    return state_->try_hold();
}

bool SingleInstance::held() const {
    std::lock_guard lock(state_->mutex_of_state);
    return state_->mutex.has_value();
}

Result<InstanceClaim> claim_single_instance(std::string_view identifier, const SecondStart& own_start,
                                            SecondStartHandler on_second_start) {
    auto state = std::make_unique<SingleInstance::State>();
    state->name = instance_object_name(identifier);
    state->socket_path = sim::named_object_companion_path(state->name, ".sock");
    state->handler = std::move(on_second_start);
    const std::string message = nlohmann::json{{"cwd", own_start.working_directory}, {"args", own_start.arguments}}.dump();
    if (message.size() > kSecondStartMessageLimit) return fail("this start's arguments are too long to hand over");

    const auto deadline = std::chrono::steady_clock::now() + kHandOverDeadline;
    for (;;) {
        auto held = state->try_hold();
        if (!held) return held.failure();
        if (*held) return InstanceClaim{std::make_unique<SingleInstance>(std::move(state))};
        auto handed = hand_over(state->socket_path, message);
        if (!handed) return handed.failure();
        if (*handed) return InstanceClaim{};
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("the running instance did not take this start");
        }
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

void set_process_single_instance(SingleInstance* instance) {
    std::lock_guard lock(g_process_instance_mutex);
    g_process_instance = instance;
}

void release_process_single_instance() {
    std::lock_guard lock(g_process_instance_mutex);
    if (g_process_instance) g_process_instance->release();
}

void reclaim_process_single_instance() {
    std::lock_guard lock(g_process_instance_mutex);
    if (g_process_instance) (void)g_process_instance->reclaim();
}

}  // namespace pyrrox::platform
