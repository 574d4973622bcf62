// A manual-diagnostics session for tests, installed behind the seam while a
// `ManualDiagnosticsDoubleScope` lives: it keeps every emitted event with its
// must-write flag and every recording it is asked for, and answers with what
// the test set (active or not, the binding, the refreshed state, the results
// of recordings). Calls may come from any thread; `on_record` and `on_emit`
// let a test hold the caller inside a recording or an event.
//
// JSON values are named in full: the test files of one folder compile as one
// unit, and some of them name nlohmann's json `json` inside pyrrox::testing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

namespace pyrrox::testing {

struct EmittedManualEvent {
    std::string key;
    std::string message;
    ::pyrrox::json::Value details;
    bool must_write = false;
};

struct RuntimeStateRecording {
    std::string label;
    runtime_state::RuntimeView view;
};

struct BoundManualRecording {
    manual_diagnostics::ManualDiagnosticBinding binding;
    std::string key;
    std::string message;
    ::pyrrox::json::Value details;
};

struct PassiveConnectionsRecording {
    manual_diagnostics::ManualDiagnosticBinding binding;
    std::optional<::pyrrox::json::Value> connections;
    ::pyrrox::json::Value evidence_before;
    ::pyrrox::json::Value evidence_after;
    ::pyrrox::json::Value case_id;
};

class ManualDiagnosticsDouble final : public manual_diagnostics::ManualDiagnosticsSession {
public:
    // What the double answers; set before the code under test runs or under `lock()`.
    bool active = true;
    Result<bool> current = true;  // what a reload from disk answers
    std::optional<manual_diagnostics::ManualDiagnosticBinding> binding;
    manual_diagnostics::ManualDiagnosticsState state;
    Result<bool> bound_result = true;
    Result<bool> passive_result = true;
    ::pyrrox::json::Value evidence = ::pyrrox::json::Value{{"evidence", "test"}};
    std::function<void()> on_record;   // runs at the start of every bound recording, outside the lock
    std::function<void()> on_refresh;  // runs at the start of every refresh, outside the lock
    std::function<void()> on_emit;     // runs at the start of every emitted event, outside the lock

    // What it was given.
    std::vector<EmittedManualEvent> events;
    std::vector<RuntimeStateRecording> runtime_states;
    // The keys of emitted events and "runtime.snapshot: <label>" for each
    // recorded view, in the order they arrived.
    std::vector<std::string> sequence;
    std::vector<BoundManualRecording> bound;
    std::vector<PassiveConnectionsRecording> passive;
    int refreshes = 0;
    int evidence_collections = 0;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    bool is_active() override {
        std::lock_guard guard(mutex_);
        return active;
    }
    Result<bool> current_session() override {
        std::lock_guard guard(mutex_);
        return current;
    }
    void emit_event(std::string_view key, const std::string& message, const ::pyrrox::json::Value& details,
                    bool must_write) override {
        std::function<void()> hold;
        {
            std::lock_guard guard(mutex_);
            hold = on_emit;
        }
        if (hold) hold();
        std::lock_guard guard(mutex_);
        events.push_back({std::string(key), message, details, must_write});
        sequence.emplace_back(key);
    }
    void record_runtime_state(std::string_view label, const runtime_state::RuntimeView& view) override {
        std::lock_guard guard(mutex_);
        if (!active) return;
        runtime_states.push_back({std::string(label), view});
        sequence.push_back("runtime.snapshot: " + std::string(label));
    }
    std::optional<manual_diagnostics::ManualDiagnosticBinding> current_binding() override {
        std::lock_guard guard(mutex_);
        return binding;
    }
    manual_diagnostics::ManualDiagnosticsState refresh_state() override {
        std::function<void()> hook;
        {
            std::lock_guard guard(mutex_);
            hook = on_refresh;
        }
        if (hook) hook();
        std::lock_guard guard(mutex_);
        ++refreshes;
        return state;
    }
    Result<bool> record_bound_event(const manual_diagnostics::ManualDiagnosticBinding& with, std::string_view key,
                                    const std::string& message, const ::pyrrox::json::Value& details) override {
        std::function<void()> hold;
        {
            std::lock_guard guard(mutex_);
            hold = on_record;
        }
        if (hold) hold();
        std::lock_guard guard(mutex_);
        bound.push_back({with, std::string(key), message, details});
        return bound_result;
    }
    Result<bool> record_routing_live_event(const std::string& report_id, const std::string& started_at,
                                           std::string_view key, const std::string& message,
                                           const ::pyrrox::json::Value& details) override {
        return record_bound_event({report_id, started_at}, key, message, details);
    }
    ::pyrrox::json::Value collect_validation_evidence() override {
        std::lock_guard guard(mutex_);
        ++evidence_collections;
        return evidence;
    }
    Result<bool> record_passive_validation_connections(const manual_diagnostics::ManualDiagnosticBinding& with,
                                                       const std::optional<::pyrrox::json::Value>& connections,
                                                       const ::pyrrox::json::Value& before, const ::pyrrox::json::Value& after,
                                                       const ::pyrrox::json::Value& case_id) override {
        std::lock_guard guard(mutex_);
        passive.push_back({with, connections, before, after, case_id});
        return passive_result;
    }

private:
    std::mutex mutex_;
};

// Installs a fresh double behind the seam while it lives.
class ManualDiagnosticsDoubleScope {
public:
    ManualDiagnosticsDoubleScope() : double_(std::make_shared<ManualDiagnosticsDouble>()), hook_(double_) {}
    ManualDiagnosticsDouble& operator*() const { return *double_; }
    ManualDiagnosticsDouble* operator->() const { return double_.get(); }

private:
    std::shared_ptr<ManualDiagnosticsDouble> double_;
    manual_diagnostics::ScopedManualDiagnosticsSession hook_;
};

}  // namespace pyrrox::testing
