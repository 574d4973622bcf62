// A temporary machine, a clock standing at 2026-01-02T03:04:05Z and a cache-clear
// seam that answers as a test tells it, for the session store's tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "services/session_store/cache_clear_seam.h"
#include "services/session_store/session_store.h"
#include "services/session_store/tombstone.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::session_store::testing {

inline std::chrono::system_clock::time_point at_2026_01_02() {
    using namespace std::chrono;
    return sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
}

class FakeSeam final : public CacheClearSeam {
public:
    Result<std::optional<RecordedCacheClearOperation>> operation = std::optional<RecordedCacheClearOperation>{};
    std::map<std::uint32_t, Result<ProcessPresence>> processes;  // unknown pids are gone
    Result<void> supersede_answer = success();
    std::function<void()> on_read;  // runs at each read, before the answer

    int reads = 0;
    std::vector<std::uint32_t> checked;
    std::vector<std::pair<std::string, std::uint64_t>> superseded;

    Result<std::optional<RecordedCacheClearOperation>> read_operation() override {
        ++reads;
        if (on_read) on_read();
        return operation;
    }
    Result<ProcessPresence> check_process(const ProcessStamp& process) override {
        checked.push_back(process.pid);
        auto it = processes.find(process.pid);
        return it == processes.end() ? Result<ProcessPresence>(ProcessPresence::Gone) : it->second;
    }
    Result<void> supersede(const std::string& id, std::uint64_t auth_revision) override {
        superseded.emplace_back(id, auth_revision);
        return supersede_answer;
    }
};

// A copy of the state's fields, and a change of them, each under the lock.
inline SessionFields fields_of(SessionState& state) {
    auto access = state.lock();
    if (!access) throw std::runtime_error(access.error());
    return **access;
}
inline void change_fields(SessionState& state, const std::function<void(SessionFields&)>& change) {
    auto access = state.lock();
    if (!access) throw std::runtime_error(access.error());
    change(**access);
}

struct SessionFixture {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time{at_2026_01_02()};
    FakeSeam seam;
    SessionStoreDeps deps{&seam, &time};

    platform::Path tombstone() const { return *session_tombstone_path(); }
};

}  // namespace pyrrox::session_store::testing
