#include "support/pinned_process.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace pyrrox::testing {

std::optional<PinnedProcess> PinnedProcess::pin(int pid, const std::function<bool(int)>& is_it) {
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0) return std::nullopt;
    PinnedProcess held(pid, descriptor);
    // What `is_it` read belongs to the descriptor's process only if that one
    // still ran after the reading: an id is given again only once its holder ended.
    if (!is_it(pid) || held.ended()) return std::nullopt;
    return held;
}

PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), descriptor_(std::exchange(other.descriptor_, -1)) {}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        pid_ = std::exchange(other.pid_, -1);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

PinnedProcess::~PinnedProcess() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PinnedProcess::ended() const {
    pollfd entry{descriptor_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;  // readable once it ended; a descriptor that fails reaches nothing either
    }
}

void PinnedProcess::signal(int number) const {
    (void)::syscall(SYS_pidfd_send_signal, descriptor_, number, nullptr, 0);
}

std::vector<PinnedProcess> pin_processes(const std::vector<int>& pids, const std::function<bool(int)>& is_it) {
    std::vector<PinnedProcess> pinned;
    for (int pid : pids) {
        if (auto held = PinnedProcess::pin(pid, is_it)) pinned.push_back(std::move(*held));
    }
    return pinned;
}

std::optional<unsigned long long> stat_start_ticks(const std::string& stat) {
    // pid (comm) state ...: comm may hold spaces and parentheses; the start
    // time is the 20th field after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) {
        if (!(rest >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<unsigned long long> process_start_ticks(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    return stat_start_ticks(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
}

}  // namespace pyrrox::testing
