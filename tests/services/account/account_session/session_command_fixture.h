// The fixture of the session commands' tests: a temporary machine with its
// clock, the fake account service over HTTPS (the account "alice", device
// sign-ins checked with the test signing constant), the process signing with
// that constant, the session operation log the steps go to, the states, and
// helpers to read what the credential store holds.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/account/account_session/account_login.h"
#include "services/account/account_session/device_signing.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_fixture.h"
#include "support/fake_account_service.h"

namespace pyrrox::account_session::command_testing {

using pyrrox::testing::FakeAccount;
using pyrrox::testing::FakeAccountService;
using pyrrox::testing::FakeAccountServiceOptions;
using session_store::AuthFrom;
using session_store::AuthSession;
using session_store::SessionSummary;

// 32 ASCII letters, like the real one; only tests and the fake know it.
inline constexpr std::string_view kTestSigningConstant = "PyrroxTestSigningConstantOnlyAbc";
inline constexpr std::string_view kDevice = "dev-1";

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline Pairs sorted(Pairs pairs) {
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The session the credential store holds, as a fresh start would read it.
inline std::optional<AuthSession> stored_session() {
    auto text = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
    if (!text) throw std::runtime_error(text.error());
    if (!*text) return std::nullopt;
    auto session = session_store::parse_stored_session(**text);
    if (!session) throw std::runtime_error(session.error());
    return *session;
}

template <class T>
std::string outcome(const Result<T>& r) {
    return r ? r->serialize() : "failed: " + r.error();
}

class SessionCommandTest : public ::testing::Test {
protected:
    // What the fake checks device sign-ins against.
    virtual std::string fake_signing_constant() const { return std::string(kTestSigningConstant); }
    // What this process signs with; none: as a build without a constant.
    virtual std::optional<std::string> client_signing_constant() const { return std::string(kTestSigningConstant); }

    void SetUp() override {
        FakeAccountServiceOptions options;
        options.accounts.push_back(FakeAccount{"alice", "alice@example.test", "pa55 word&="});
        options.device_signing_constant = fake_signing_constant();
        service_ = std::make_unique<FakeAccountService>(options);
        service_->use_as_service_endpoint();
        if (auto constant = client_signing_constant()) {
            ASSERT_TRUE(set_device_signing_constant_for_tests(*constant));
        }
        auto built = api_request::build_service_http_clients();
        ASSERT_TRUE(built) << built.error();
        clients_ = std::move(built).value();
        deps_.service.clients = [this]() -> Result<api_request::ServiceHttpClients*> { return clients_.get(); };
        deps_.service.record = [this](std::string_view operation, std::string_view detail) {
            log_.record(operation, detail);
        };
        deps_.service.clock = &machine_.time;
        deps_.store = machine_.deps;
        deps_.store.operation_log = &log_;
        deps_.network_gate = [](kernel_process::KernelProcessState&) -> Result<void> { return success(); };
        deps_.security_gate = [](std::string_view) -> Result<void> { return success(); };
    }
    void TearDown() override {
        if (service_) service_->release_held();
        (void)platform::sim::clear_faults();
    }

    FakeAccountService& service() { return *service_; }

    // A fresh process over the same machine: nothing in memory, no steps,
    // `stored` (or nothing) in the credential store.
    void restart(std::optional<AuthSession> stored = std::nullopt) {
        state_ = std::make_unique<session_store::SessionState>();
        ASSERT_TRUE(session_store::clear_session_credentials());
        if (stored) {
            ASSERT_TRUE(session_store::write_credential_entry(session_store::kServiceName, session_store::kSessionEntry,
                                                              stored->serialize()));
        }
        log_steps_before_ = log_.try_copy()->records.size();
    }

    void set_device_id(std::string id) { shared_.lock().value()->device_info.device_id = std::move(id); }
    std::uint64_t epoch() { return session_store::testing::fields_of(*state_).epoch; }

    // The steps recorded since the last restart, as "<operation> <stage> <fields>".
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        auto copy = log_.try_copy();
        for (std::size_t i = log_steps_before_; i < copy->records.size(); ++i) {
            const auto& r = copy->records[i];
            out.push_back(r.operation + " " + r.stage + " " + r.fields.dump());
        }
        return out;
    }
    // The steps of `operation` other than those of its service request, as
    // "<stage> <fields>".
    std::vector<std::string> command_steps(std::string_view operation) {
        static const std::vector<std::string> kRequestStages = {
            "http-start ", "http-done ", "http-send-error ", "read-body-error ", "decode-error ",
            "invalid-response ", "data-decode-error ", "api-error ", "unauthorized-clear-error "};
        std::vector<std::string> out;
        for (const auto& s : steps()) {
            if (!s.starts_with(std::string(operation) + " ")) continue;
            std::string step = s.substr(operation.size() + 1);
            bool request_step = std::any_of(kRequestStages.begin(), kRequestStages.end(),
                                            [&](const std::string& stage) { return step.starts_with(stage); });
            // The request's own refusal step carries no `applied`.
            if (step.starts_with("unauthorized ") && step.find("\"applied\"") == std::string::npos) request_step = true;
            if (!request_step) out.push_back(step);
        }
        return out;
    }
    std::string step_of(std::string_view operation, std::string_view stage) {
        for (const auto& s : steps()) {
            if (s.starts_with(std::string(operation) + " " + std::string(stage) + " ")) return s;
        }
        return "no " + std::string(stage) + " step";
    }

    session_store::testing::SessionFixture machine_;
    std::unique_ptr<FakeAccountService> service_;
    std::unique_ptr<api_request::ServiceHttpClients> clients_;
    session_trace::SessionOperationLog log_{machine_.time};
    std::size_t log_steps_before_ = 0;
    runtime_state::SharedState shared_{[] {
        runtime_state::RuntimeView view;
        view.device_info.device_id = " dev-1 ";
        view.device_info.version = "2.4.1";
        return view;
    }()};
    std::unique_ptr<session_store::SessionState> state_ = std::make_unique<session_store::SessionState>();
    kernel_process::KernelProcessState process_;
    SessionCommandDeps deps_;
};

}  // namespace pyrrox::account_session::command_testing
