// The GUI start's own steps as events of the performance capture (category
// "gui.start", one operation per start): each step's start and end on the
// wall clock, so a capture shows where a start spends its time before the
// page exists. With the capture off nothing is kept; recording never waits
// and never changes what the start does.
#pragma once

#include <chrono>
#include <string_view>

namespace pyrrox::app::startup {

inline constexpr std::string_view kGuiStartCategory = "gui.start";

// A step begun now; `finish` records it once.
class StartStep {
public:
    explicit StartStep(std::string_view stage);
    void finish();

private:
    std::string_view stage_;
    std::chrono::system_clock::time_point began_;
    bool finished_ = false;
};

// A step whose instants were taken elsewhere.
void record_start_step(std::string_view stage, std::chrono::system_clock::time_point began,
                       std::chrono::system_clock::time_point ended);

}  // namespace pyrrox::app::startup
