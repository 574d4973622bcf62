// The run's two probes as doubles: each call kept with the budget it was
// given; a probe may move the host's clock on (its own duration) or throw.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/worker_pool.h"
#include "services/diagnostics/one_click/probe_step.h"
#include "services/diagnostics/one_click/recording_host.h"

namespace pyrrox::one_click::test_support {

// The two probes as doubles: each call kept with the budget it was given; a
// probe may move the host's clock on (its own duration) or throw.
struct ProbeDoubles {
    struct Call {
        std::string probe;
        std::optional<std::string> node_id;
        std::chrono::nanoseconds budget;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    json::Value throughput_value =
        json::Value{{"status", "ok"}, {"averageMbps", 37.456}, {"samples", json::Value::array({1, 2})}};
    json::Value media_value = json::Value{{"status", "ok"}, {"variants", json::Value::array()}};
    std::chrono::nanoseconds throughput_takes{0}, media_takes{0};
    bool throughput_throws = false, media_throws = false;

    RunProbes bind(RecordingHost& host, WorkerPool& pool) {
        auto probe = [this, &host](std::string name, const json::Value& value, const std::chrono::nanoseconds& takes,
                                   const bool& throws) {
            return [this, &host, name, &value, &takes, &throws](const std::optional<std::string>& node_id,
                                                                std::chrono::nanoseconds budget) {
                {
                    std::lock_guard lock(mutex);
                    calls.push_back({name, node_id, budget});
                }
                host.time.advance(takes);
                if (throws) throw std::runtime_error("probe " + name + " broke");
                return value;
            };
        };
        return RunProbes{probe("throughput", throughput_value, throughput_takes, throughput_throws),
                         probe("media", media_value, media_takes, media_throws), &pool};
    }
};

}  // namespace pyrrox::one_click::test_support
