// Waits that another thread cuts short when something they wait for has
// happened: a nap is a stop token to sleep on (a Sleeper's sleep_for, a
// condition variable's wait), stopped by its room's wake and by the stop of
// the token it was made from. Any thread may nap or wake.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>

namespace pyrrox {

class NapRoom {
public:
    class Nap {
    public:
        Nap(NapRoom& room, std::stop_token outer);
        Nap(const Nap&) = delete;
        Nap& operator=(const Nap&) = delete;
        ~Nap();
        // The token to sleep on: stopped by a wake of the room or by `outer`.
        std::stop_token token() const { return source_.get_token(); }

    private:
        NapRoom& room_;
        std::stop_source source_;
        std::stop_callback<std::function<void()>> forward_;
        std::uint64_t id_ = 0;
    };

    // Cuts every nap under way short.
    void wake_all();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::stop_source> naps_;
    std::uint64_t next_id_ = 0;
};

}  // namespace pyrrox
