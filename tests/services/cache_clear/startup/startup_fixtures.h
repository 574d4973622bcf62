// A temporary machine with a cache-clear store of one operation for the
// start-up's tests, the fake clock, and the session state with the four
// stored credentials and a sealed node.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/gui/local_startup/startup_report.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::cache_clear_startup::startup_testing {

namespace fs = std::filesystem;
using namespace cache_clear;

inline runtime_state::ProxyNode sealed_node() {
    runtime_state::ProxyNode n;
    n.id = "n1";
    n.name = "First";
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443";
    n.valid = true;
    return n;
}

struct StartupMachine {
    session_store::testing::SessionFixture f;  // machine, clock
    session_store::SessionState session;
    CacheClearEnvironment env = *resolve_cache_clear_environment();
    fs::path state = cache_clear_state_path(env.roaming_app_data);

    pyrrox::testing::FakeTime& time() { return f.time; }
    std::string now() { return timestamp::format_rfc3339_utc(f.time.wall_now()); }

    // An operation of the fixtures' id at revision 4, changed by `shape`.
    Store stored_operation(const std::function<void(Store&, StoredOperation&)>& shape = {}) {
        Store store = new_cache_clear_store(env.user_sid);
        store.state_revision = 4;
        StoredOperation op;
        op.id = cache_clear::testing::kOperationId;
        op.owner = ProcessOwner{{}, 2048, 133580000000000001ull};
        op.phase = CacheClearPhase::RestartRequested;
        op.worker_active = true;
        op.auth_revision = 2;
        op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
        if (shape) shape(store, op);
        store.operation = op;
        return store;
    }
    void put(const Store& store) { cache_clear::testing::put_file(state, store.serialize()); }
    void put_text(const std::string& text) { cache_clear::testing::put_file(state, text); }
    std::string bytes() { return cache_clear::testing::file_bytes(state); }
    Store read() { return read_cache_clear_state(env).value().store; }
    StoredOperation operation() { return *read().operation; }
    fs::path generation(const std::string& id) { return env.local_app_data / kGenerationsFolder / id; }

    void store_credentials() {
        for (const auto& [service, entry] : cache_clear_worker::kSignOutCredentials) {
            session_store::testing::put_entry(service, entry, "{}");
        }
        ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node()));
    }
    // The startup report's writer writes into this machine until it is idle.
    ~StartupMachine() {
        (void)local_startup::wait_startup_report_writer_idle(std::chrono::seconds(10));
        sealed_store::clear_active_node_context_cache();
    }
};

}  // namespace pyrrox::cache_clear_startup::startup_testing
