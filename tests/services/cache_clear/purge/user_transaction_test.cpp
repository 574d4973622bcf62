// When the purge gives way: each member of the operation gate, each state of
// the session (busy on another thread, draining, in I/O, a new epoch), and
// this process's own cache clear while it works or cannot be retried.
#include "services/cache_clear/purge/user_transaction.h"

#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "services/cache_clear/progress/current_operation.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_time.h"

namespace pyrrox::cache_clear_purge {
namespace {

namespace progress = cache_clear_progress;

void set_current_operation(bool worker_active, bool can_retry) {
    progress::CacheClearProgress record;
    record.worker_active = worker_active;
    record.can_retry = can_retry;
    auto slot = progress::lock_cache_clear_operation_slot();
    slot.handle() = std::make_shared<progress::CacheClearOperationHandle>(record, std::chrono::steady_clock::time_point{},
                                                                         nullptr);
}

TEST(UserTransaction, EachSignOfTheUserAtWorkCounts) {
    struct Case {
        std::string name;
        std::function<void(session_store::SessionState&)> arrange;
        bool busy;
    };
    using session_store::SessionState;
    auto gate = [](std::function<void(operation_gate::DiagnosticsOperationGate&)> change) {
        return [change](SessionState&) { change(*operation_gate::lock_diagnostics_operation_gate()); };
    };
    auto fields = [](std::function<void(session_store::SessionFields&)> change) {
        return [change](SessionState& s) {
            auto access = s.lock();
            change(**access);
        };
    };
    const std::vector<Case> cases = {
        {"nothing going on", [](SessionState&) {}, false},
        {"a cache clear holds the gate", gate([](auto& g) { g.cache_clear_active = true; }), true},
        {"a diagnostics run holds the gate", gate([](auto& g) { g.diagnostics_run_active = true; }), true},
        {"a mutating command in flight", gate([](auto& g) { g.active_operations = 1; }), true},
        {"an auxiliary window open", gate([](auto& g) { g.open_window_count = 1; }), true},
        {"the session draining", fields([](auto& f) { f.draining = true; }), true},
        {"session I/O in flight", fields([](auto& f) { f.in_flight_io = 1; }), true},
        {"a new session epoch", fields([](auto& f) { f.epoch = 4; }), true},
        {"this process's clear at work", [](SessionState&) { set_current_operation(true, true); }, true},
        {"this process's clear not retryable", [](SessionState&) { set_current_operation(false, false); }, true},
        {"this process's clear ended retryable", [](SessionState&) { set_current_operation(false, true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState session;
        {
            auto access = session.lock();
            (*access)->epoch = 3;
        }
        c.arrange(session);
        EXPECT_EQ(user_transaction_active(session, 3), c.busy);
        *operation_gate::lock_diagnostics_operation_gate() = {};
        progress::lock_cache_clear_operation_slot().handle().reset();
    }
}

TEST(UserTransaction, ASessionHeldElsewhereCountsWithoutAWait) {
    session_store::SessionState session;
    std::promise<void> held, release;
    std::thread holder([&] {
        auto access = session.lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_TRUE(user_transaction_active(session, 0));
    release.set_value();
    holder.join();
    EXPECT_FALSE(user_transaction_active(session, 0));
}

}  // namespace
}  // namespace pyrrox::cache_clear_purge
