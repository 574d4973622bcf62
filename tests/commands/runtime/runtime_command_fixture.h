// What the runtime command tests share: VLESS nodes as the page lists them
// (share link, server and user agent included), the intent file read back,
// and an intent or snapshot written as another process would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"

namespace pyrrox::commands::runtime::testing_support {

inline constexpr const char* kNodeUuid = "0b5c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";

// Application-wide events as they were sent, from any thread.
class RecordingEventSink final : public startup_recovery_run::ApplicationEventSink {
public:
    Result<void> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(std::string(event), std::string(payload));
        return success();
    }
    std::vector<std::pair<std::string, std::string>> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> emitted_;
};

// A node whose link names `port` on 127.0.0.1 (no packet is sent by staging).
inline runtime_state::ProxyNode vless_node(const std::string& id, std::uint16_t port = 443) {
    runtime_state::ProxyNode node;
    node.id = id;
    node.name = "node " + id;
    node.url = std::string("vless://") + kNodeUuid + "@127.0.0.1:" + std::to_string(port) +
               "?type=tcp&security=none#" + id;
    node.server_host = "127.0.0.1";
    node.user_agent = "agent/secret-ua";
    node.allows = {"web"};
    node.delay = 42.0;
    node.valid = true;
    return node;
}

// The intent file as a load finds it. Before the first write there is no
// file and every load gives a new default: tests write the files first.
inline runtime_state::RuntimeIntentV2 intent_on_disk() {
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    EXPECT_TRUE(intent) << intent.error();
    return intent ? *intent : runtime_state::RuntimeIntentV2{};
}

// Rewrites both files under their locks, as another process would. Files
// that did not exist yet are written from the loader's defaults, the intent at
// revision 1 at least (a stored revision 0 counts as damaged).
template <class Change>
void change_state_files(Change&& change) {
    auto done = runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            auto& intent = locked.files().intent;
            intent.schema_version = runtime_state::kRuntimeSchemaVersion;
            if (intent.revision == 0) intent.revision = 1;
            locked.files().snapshot.schema_version = runtime_state::kRuntimeSchemaVersion;
            change(locked.files().intent, locked.files().snapshot);
            if (auto w = runtime_state_store::write_runtime_intent(locked.paths().intent, locked.files().intent); !w) {
                return w;
            }
            return runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, locked.files().snapshot);
        });
    ASSERT_TRUE(done) << done.error();
}

// No share link, server or user agent of any node in a text the page receives.
inline void expect_no_node_secrets(const std::string& text) {
    EXPECT_EQ(text.find("vless://"), std::string::npos) << text;
    EXPECT_EQ(text.find(kNodeUuid), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-ua"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"serverHost\":\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"url\":\""), std::string::npos) << text;
}

}  // namespace pyrrox::commands::runtime::testing_support
