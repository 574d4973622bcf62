#include "services/cache_clear/worker/live_profile_owner.h"

#include <array>
#include <optional>
#include <unordered_map>

#include "platform/process.h"
#include "platform/win32_error.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/worker/process_command_line.h"
#include "services/cache_clear/worker/webview_runtime_names.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::ProcessOwner;

constexpr std::array<std::string_view, 2> kScopeFlags{"--user-data-dir", "--database"};

// The value `arguments[at]` carries for `flag`, in either form.
std::optional<std::string_view> scope_value(const std::vector<std::string>& arguments, std::size_t at,
                                            std::string_view flag) {
    const std::string_view argument = arguments[at];
    if (argument.size() > flag.size() && argument.substr(0, flag.size()) == flag && argument[flag.size()] == '=') {
        return argument.substr(flag.size() + 1);
    }
    if (argument == flag && at + 1 < arguments.size()) return std::string_view(arguments[at + 1]);
    return std::nullopt;
}

}  // namespace

BrowserScope browser_scope(const std::vector<std::string>& arguments, std::string_view folder) {
    const std::string own = normalize_process_path(folder);
    BrowserScope scope = BrowserScope::unknown;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        for (const std::string_view flag : kScopeFlags) {
            auto value = scope_value(arguments, at, flag);
            if (!value) continue;
            const std::string named = normalize_process_path(*value);
            if (named == own ||
                (named.size() > own.size() && named.compare(0, own.size(), own) == 0 && named[own.size()] == '\\')) {
                return BrowserScope::matches;
            }
            scope = BrowserScope::elsewhere;
        }
    }
    return scope;
}

Result<bool> held_through_ancestry(const std::vector<ProcessTableEntry>& table, const InspectedProcesses& inspected,
                                   const std::vector<ProcessOwner>& owners, std::uint32_t self) {
    std::unordered_map<std::uint32_t, std::uint32_t> parents;
    for (const auto& entry : table) parents.emplace(entry.pid, entry.parent_pid);
    for (const auto& [pid, process] : inspected) {
        if (process.scope != BrowserScope::unknown) continue;
        bool settled = false;
        std::uint32_t at = pid;
        for (std::size_t step = 0; step < kMaxOwnerAncestry && !settled; ++step) {
            auto parent = parents.find(at);
            if (parent == parents.end() || parent->second == at) return fail_code(kBrowserScopeUnknown);
            const std::uint32_t up = parent->second;
            for (const ProcessOwner& owner : owners) {
                if (owner.pid == up && owner.creation_time <= process.creation_time) return true;
            }
            auto found = inspected.find(up);
            settled = up == self || (found != inspected.end() && found->second.scope == BrowserScope::elsewhere);
            at = up;
        }
        if (!settled) return fail_code(kBrowserScopeUnknown);
    }
    return false;
}

Result<bool> detect_live_profile_owner(std::string_view folder, const std::vector<ProcessOwner>& owners,
                                       std::chrono::steady_clock::time_point deadline, const Clock& clock,
                                       const ProcessTableSource& table) {
    for (const ProcessOwner& owner : owners) {
        auto birth = cache_clear::read_cache_clear_process_identity(owner.pid);
        if (!birth) return birth.failure();
        if (*birth && (*birth)->creation_time == owner.creation_time) return true;
    }

    auto entries = table ? table(deadline) : snapshot_process_table(deadline, clock);
    if (!entries) return entries.failure();

    InspectedProcesses inspected;
    for (const auto& entry : *entries) {
        if (!is_webview_runtime_image(entry.executable)) continue;
        if (clock.steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
        auto handle =
            platform::winproc::open_process(platform::winproc::kProcessQueryLimitedInformation, false, entry.pid);
        if (!handle) {
            // ERROR_INVALID_PARAMETER: it has gone since the table was taken.
            if (static_cast<std::uint32_t>(handle.failure().os_code) == platform::kErrorInvalidParameter) continue;
            return fail_code(cache_clear::kProcessIdentityUnknown);
        }
        auto birth = cache_clear::read_process_birth_identity(*handle);
        if (!birth) return birth.failure();
        if (!*birth) continue;
        auto arguments = read_running_process_command_line(*handle);
        if (!arguments) return arguments.failure();
        if (!*arguments) continue;  // ended since its birth was read
        const BrowserScope scope = browser_scope(**arguments, folder);
        if (scope == BrowserScope::matches) return true;
        inspected[entry.pid] = InspectedProcess{scope, (*birth)->creation_time};
    }

    auto held = held_through_ancestry(*entries, inspected, owners, platform::current_process_id());
    if (!held || *held) return held;
    if (clock.steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
    return false;
}

}  // namespace pyrrox::cache_clear_worker
