// Clearing what earlier builds' kill switch left in the filtering platform:
// the own filters, the sublayer and the provider deleted in one engine
// transaction, the engine read again afterwards, and only then the older
// builds' firewall rules and journal. The three public operations take the
// recovery coordinator lock and, to change anything, the WFP mutation lease.
#pragma once

#include <string>

#include "foundation/clock.h"
#include "platform/wfp.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "vocabulary/result.h"

namespace pyrrox::kill_switch_cleanup {

// An engine transaction from its begin until a commit or a successful abort;
// its end aborts one still open (the outcome ignored).
class WfpTransactionGuard {
public:
    explicit WfpTransactionGuard(platform::wfp::EngineHandle engine) : engine_(engine) {}
    WfpTransactionGuard(const WfpTransactionGuard&) = delete;
    WfpTransactionGuard& operator=(const WfpTransactionGuard&) = delete;
    ~WfpTransactionGuard();

    platform::wfp::EngineHandle engine() const { return engine_; }
    bool open() const { return open_; }
    void close() { open_ = false; }

private:
    platform::wfp::EngineHandle engine_;
    bool open_ = true;
};

Result<void> abort_wfp_transaction(WfpTransactionGuard& guard);

// The caller holds the lease (and the coordinator lock).
Result<void> clear_wfp_policy(const Clock& clock = system_clock());

// Clears unconditionally.
Result<void> clear_wfp_policy_with_leases(const Clock& clock = system_clock());
// Clears when anything of the kill switch remains; otherwise only the older
// builds' firewall rules and journal.
Result<void> clear_kill_switch(const Clock& clock = system_clock());
// The presence record, under the coordinator lock only; changes nothing.
Result<WfpPolicyPresence> probe_wfp_policy_residue();

}  // namespace pyrrox::kill_switch_cleanup
