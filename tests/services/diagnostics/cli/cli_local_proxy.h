// The proxy commands of a built client's command line beside the built host,
// the stand-in kernel and v2ray on the kernel's fixed ports: with the client
// Off (nothing at the local proxy) and connected.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/cli/cli_proxy_diagnostics.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/background_process.h"
#include "support/processes.h"

namespace pyrrox::diagnostic_cli::local_proxy_test {

inline constexpr const char* kProxyCommands[] = {"google", "proxy-domains", "proxy-selftest"};

class DiagnosticCliLocalProxy : public runtime_host::end_to_end::EndToEnd {
protected:
    // One command of `executable`'s command line on this machine; its document.
    json::Value run_command(const std::string& executable, const std::string& command) {
        auto result = pyrrox::testing::run_process(executable, {"--diagnostic-cli", command}, machine_.environment());
        EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
        return json::Value::parse(result.out);
    }

    // With nothing at 127.0.0.1:22109 each proxy command says the local proxy
    // is not running and probes nothing: no probe has a target, through the
    // local proxy or through the user's own system proxy.
    void expect_local_proxy_not_running(const std::string& executable) {
        expect_limited_without_probes(executable, local_proxy_not_running_message("127.0.0.1:22109"));
    }

    // Each proxy command answers limited with `message` and probes nothing.
    void expect_limited_without_probes(const std::string& executable, const std::string& message) {
        for (const char* command : kProxyCommands) {
            SCOPED_TRACE(command);
            const json::Value doc = run_command(executable, command);
            EXPECT_EQ(doc["command"], command);
            EXPECT_EQ(doc["status"], "limited") << json::to_compact(doc);
            EXPECT_EQ(doc["message"], message);
            const json::Value& data = doc["data"];
            EXPECT_EQ(data["localProxy"]["failureReason"], message) << json::to_compact(data);
            for (const char* probe : {"localProxy", "explicitSystemProxy"}) {
                EXPECT_EQ(data[probe]["targets"], json::Value::array()) << probe << ": " << json::to_compact(data[probe]);
                EXPECT_EQ(data[probe]["localProxyReady"], false) << probe;
            }
        }
    }

    void connect() {
        ASSERT_EQ(command("connect proxy global " + link_), "ok");
        ASSERT_TRUE(wait_for_status(runtime_state::RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    }

    void disconnect() {
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(wait_for_status(runtime_state::RuntimeStatus::Off, intent_revision())) << snapshot_text();
        ASSERT_TRUE(pyrrox::testing::wait_until([] { return !pyrrox::testing::port_accepts(22109); }));
    }
};

}  // namespace pyrrox::diagnostic_cli::local_proxy_test
