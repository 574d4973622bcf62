// A temporary machine, a clock standing at 2026-01-02T03:04:05Z and a cache-clear
// seam that answers as a test tells it, and the entries and fault-table helpers
// the session store's tests share.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/sim/faults.h"
#include "services/account/session_store/cache_clear_seam.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_store.h"
#include "services/account/session_store/tombstone.h"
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

// A session record of the account kind for `key`.
inline AuthSession account_session(std::string key) {
    AuthSession s;
    s.auth_from = AuthFrom::Account;
    s.auth_from_key = std::move(key);
    s.auth_token = "tok";
    s.auth_data = "Bearer a";
    s.device_token = "dt";
    s.updated_at = "2025-12-31T23:59:59+00:00";
    return s;
}

inline const std::string kLegacyText = R"({"authFrom":"device","authFromKey":"dev-1","authToken":"tok","authData":"auth"})";

inline std::optional<std::string> entry_text(std::string_view service, std::string_view entry) {
    auto text = read_credential_entry(service, entry);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::nullopt;
}

inline void put_entry(std::string_view service, std::string_view entry, const std::string& text) {
    ASSERT_TRUE(write_credential_entry(service, entry, text));
}

// Every session entry present, as "<entry>.<service>".
inline std::vector<std::string> entries_present() {
    std::vector<std::string> present;
    for (auto service : {kServiceName, kFormerServiceName}) {
        for (auto entry : {kSessionEntry, kLegacySessionEntry}) {
            if (entry_text(service, entry)) present.push_back(credential_target(service, entry));
        }
    }
    return present;
}

inline std::string file_bytes(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fault-table entry: `call` fails with `status`, for `key` only when given.
inline platform::sim::FaultSpec fault(std::string call, std::uint32_t status,
                                      std::optional<std::string> key = std::nullopt) {
    platform::sim::FaultSpec spec;
    spec.call = std::move(call);
    spec.status = status;
    spec.key = std::move(key);
    return spec;
}

// An entry that never fires: it only counts the calls that match it.
inline std::uint64_t count_calls(std::string call, std::optional<std::string> key = std::nullopt) {
    auto spec = fault(std::move(call), 5, std::move(key));
    spec.skip = 1'000'000'000;
    return platform::sim::add_fault(spec).value();
}

inline std::uint64_t seen(std::uint64_t id) {
    auto faults = platform::sim::list_faults();
    if (!faults) {
        ADD_FAILURE() << faults.error();
        return 0;
    }
    for (const auto& entry : *faults) {
        if (entry["id"] == id) return entry["seen"].get<std::uint64_t>();
    }
    ADD_FAILURE() << "no fault entry " << id;
    return 0;
}

inline void add(const platform::sim::FaultSpec& spec) { ASSERT_TRUE(platform::sim::add_fault(spec)); }

// Breaks a state's mutex for good: a holder fails while holding it.
template <class Lockable>
void poison(Lockable& state) {
    try {
        auto fields = state.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
}

struct SessionFixture {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time{at_2026_01_02()};
    FakeSeam seam;
    SessionStoreDeps deps{&seam, &time};

    platform::Path tombstone() const { return *session_tombstone_path(); }
};

}  // namespace pyrrox::session_store::testing
