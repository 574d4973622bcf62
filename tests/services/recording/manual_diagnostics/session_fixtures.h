// What the session store's tests share: this process's session state put back
// to "never looked", the copies' paths on the test's machine, and sessions
// and events to write.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/known_folders.h"

#include "platform/files.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics::session_testing {

// The process state as a new process has it: no cache, the flag clear, the
// check time 0, no scope, no mirror yet.
inline void reset_process_session_state() {
    auto& state = store::process_session_state();
    {
        auto recorder = state.recorder.lock();
        state.cache.reset();
    }
    {
        auto scope = state.scope_mutex.lock();
        state.scope.reset();
    }
    state.active.store(false);
    state.unwritten.store(false);
    state.last_check_ms.store(0);
    store::report_mirror_state().writes_since_mirror.store(0);
    store::report_mirror_state().last_mirror_ms.store(0);
}

inline platform::Path roaming_copy() { return *manual_diagnostics_session_path(); }
inline platform::Path common_copy() {
    return *platform::known_folder_path(platform::KnownFolder::ProgramData) / "pyrrox-desktop" /
           "manual-diagnostics-active.json";
}

inline ManualDiagnosticEvent event_at(std::string at, std::string key = "probe.event", std::string message = "Probe") {
    ManualDiagnosticEvent event;
    event.at = std::move(at);
    event.key = std::move(key);
    event.message = std::move(message);
    event.details = ::pyrrox::json::Value::object();
    return event;
}

inline ManualDiagnosticSession session_of(std::string report_id, std::string started_at) {
    ManualDiagnosticSession session;
    session.report_id = std::move(report_id);
    session.started_at = std::move(started_at);
    return session;
}

// Writes a copy's text as it is.
inline void plant(const platform::Path& path, const std::string& text) {
    ASSERT_TRUE(platform::create_directories(path.parent_path()));
    ASSERT_TRUE(write_file_atomically(path, text));
}

// Each test on its own machine, the process state fresh.
struct SessionStoreTest : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    SessionStoreTest() { reset_process_session_state(); }
    ~SessionStoreTest() override { reset_process_session_state(); }
};

}  // namespace pyrrox::manual_diagnostics::session_testing
