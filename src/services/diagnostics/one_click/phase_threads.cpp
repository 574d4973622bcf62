#include "services/diagnostics/one_click/phase_threads.h"

#include <system_error>

namespace pyrrox::one_click {

PhaseThreads::~PhaseThreads() {
    for (auto& run : runs_) {
        if (run->thread.joinable()) run->thread.join();
    }
}

PhaseThreads::Slot PhaseThreads::start(std::function<json::Value()> collector) {
    runs_.push_back(std::make_unique<Run>());
    Run* run = runs_.back().get();
    std::function<void()> body = [run, collector = std::move(collector)] {
        try {
            run->value = collector();
            run->returned = true;
        } catch (...) {
            // A panic: the payload is dropped, the join gives the slot's form.
        }
    };
    try {
        run->thread = start_ ? start_(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        // Never started: the join gives the slot's form.
    }
    return runs_.size() - 1;
}

json::Value PhaseThreads::join(Slot slot, json::Value panic_form) {
    Run& run = *runs_.at(slot);
    if (run.thread.joinable()) run.thread.join();
    return run.returned ? std::move(run.value) : std::move(panic_form);
}

}  // namespace pyrrox::one_click
