// The threads of one snapshot phase: each collector on an unnamed thread of
// its own, every one joined before the phase returns. A collector that throws
// (a panic) or whose thread the system refuses to start leaves its slot in
// the form the phase gives at the join; the other slots are not affected.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::one_click {

// How a phase starts a thread; empty: std::thread. Throwing std::system_error
// is the system refusing.
using PhaseThreadStart = std::function<std::thread(std::function<void()> body)>;

class PhaseThreads {
public:
    explicit PhaseThreads(PhaseThreadStart start = {}) : start_(std::move(start)) {}
    PhaseThreads(const PhaseThreads&) = delete;
    PhaseThreads& operator=(const PhaseThreads&) = delete;
    ~PhaseThreads();  // joins every thread not joined yet, so none outlives the phase

    using Slot = std::size_t;
    Slot start(std::function<json::Value()> collector);
    // The collector's value, or `panic_form` when it threw or never started.
    json::Value join(Slot slot, json::Value panic_form);

private:
    struct Run {
        std::thread thread;
        json::Value value;
        bool returned = false;
    };
    PhaseThreadStart start_;
    std::vector<std::unique_ptr<Run>> runs_;
};

}  // namespace pyrrox::one_click
