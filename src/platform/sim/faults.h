// The simulated machine's fault table: tests and `pyrrox-sim fault` name a
// simulated call and when it misbehaves. Every simulated facility asks the
// table through one hook (`enter_call`) before it acts; the table lives in the
// machine folder (faults.json), so its entries and their counts reach every
// process on the machine: the client, the runtime host, the stand-in kernel.
//
// The same table carries the second hook: an entry of kind change-before or
// change-after changes the machine just before the call acts or just after it
// acted, so a test can slip a change between two reads of one call sequence.
// The change is either a pyrrox-sim command (its words, run by whichever
// process reaches the call) or a callback of the test's own process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

enum class FaultKind {
    Fail,            // the call fails with `status` (a buffer call may report `size` too)
    Short,           // a buffer call hands back fewer bytes than its count needs
    NoTable,         // success, but no table handed back
    NoEffect,        // a change call reports success and changes nothing
    EffectThenFail,  // a change call makes its change, then fails with `status`
    ChangeBefore,    // the machine changes just before the call acts
    ChangeAfter,     // the machine changes just after the call acted
    VisibleAfter,    // a change call's change shows to readers only `ms` later
    Delay,           // the call waits `ms` before it acts
    OverCount,       // a page call hands back one entry more than it was asked for
    NullEntry,       // a page call hands back a null entry among its entries
};

// The kind's word in the table and on pyrrox-sim's command line ("fail", "no-effect", ...).
std::string_view fault_kind_name(FaultKind kind);
std::optional<FaultKind> fault_kind_from_name(std::string_view name);

// One entry. Of the calls that match (same call; same key when the entry names
// one, compared without regard to ASCII case), the first `skip` pass untouched;
// the next `count` (all of them when absent) meet the fault.
struct FaultSpec {
    std::string call;
    FaultKind kind = FaultKind::Fail;
    std::uint32_t status = 0;               // fail, effect-then-fail: the Win32 error
    std::optional<std::uint32_t> size;      // fail of a buffer call: the size it reports
    std::uint32_t ms = 0;                   // visible-after, delay
    std::optional<std::string> key;         // a path, index, family, alias, pid, name, ...
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> count;
    std::vector<std::string> change;        // change-before/after: pyrrox-sim command words

    // The usual timings: every call, only the nth (from 1), the next n.
    FaultSpec& always() { skip = 0; count.reset(); return *this; }
    FaultSpec& nth(std::uint64_t n) { skip = n > 0 ? n - 1 : 0; count = 1; return *this; }
    FaultSpec& next(std::uint64_t n) { skip = 0; count = n; return *this; }
};

// A simulated call the table knows, the kinds it takes and what its key is.
struct FaultableCall {
    std::string_view name;
    std::vector<FaultKind> kinds;
    std::string_view key;  // what an entry's key matches, empty when the call has none
};
const std::vector<FaultableCall>& faultable_calls();

// Adds an entry and gives its id. Refused, changing nothing: a call the table
// does not know, a kind the call does not take, a failing kind with status 0,
// a change kind without a change.
Result<std::uint64_t> add_fault(const FaultSpec& spec);
// Adds a change-before/change-after entry whose change is `change`, run in this
// process (other processes pass it by and do not count it).
Result<std::uint64_t> add_change_hook(FaultSpec where, std::function<void()> change);
// The table with each entry's counts: "seen" (matching calls) and "fired".
Result<nlohmann::json> list_faults();
// Removes every entry, or those of one call.
Result<void> clear_faults(const std::optional<std::string>& call = std::nullopt);

// One call's passage through the table. Change-before entries and delays take
// effect in `enter_call`; change-after entries when the passage ends (the
// destructor, or `leave`).
class CallPassage {
public:
    CallPassage() = default;
    CallPassage(CallPassage&& other) noexcept;
    CallPassage& operator=(CallPassage&& other) noexcept;
    CallPassage(const CallPassage&) = delete;
    CallPassage& operator=(const CallPassage&) = delete;
    ~CallPassage();

    // The fault that shapes the call's outcome, if one fired (not change or delay).
    const std::optional<FaultSpec>& fault() const { return fault_; }
    bool is(FaultKind kind) const { return fault_ && fault_->kind == kind; }
    // The fired fault's failure (its status as a Win32 error).
    Error failure() const;
    // Runs the change-after entries now (the destructor does otherwise).
    void leave();

private:
    friend Result<CallPassage> enter_call(std::string_view call, std::string_view key);
    void run_after();
    std::optional<FaultSpec> fault_;
    std::vector<nlohmann::json> after_;
};

// The hook every simulated call asks before it acts. Fails only when the table
// is damaged; the caller shapes its outcome after `fault()`.
Result<CallPassage> enter_call(std::string_view call, std::string_view key = {});
// The same for a call whose only outcome fault is `fail`: fails with the
// entry's status when one fires, so the call needs no more than this.
Result<CallPassage> enter_plain_call(std::string_view call, std::string_view key = {});

// A change call through the table: `fail` fails before acting, `no-effect`
// succeeds without acting, `effect-then-fail` acts and then fails.
Result<void> gated_change(std::string_view call, std::string_view key, const std::function<Result<void>()>& act);

// The calls of the platform's file layer on the machine's files (below the
// machine root, outside the machine's own stores) ask the table as
// CreateFileW, ReadFile, WriteFile, FlushFileBuffers, MoveFileExW (key: the
// path). Anything else passes untouched.
Result<void> file_call_gate(std::string_view call, const std::function<std::filesystem::path()>& path);

}  // namespace pyrrox::platform::sim
