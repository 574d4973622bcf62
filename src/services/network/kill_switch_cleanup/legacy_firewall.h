// What the builds before the filtering-platform kill switch left: two groups
// of Windows Firewall rules, removed once per user and then never looked at
// again (a marker file says so), and a kill-switch journal file in two places,
// only ever deleted. Nothing here creates a rule or a journal.
#pragma once

#include <array>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kill_switch_cleanup {

using RuleGroup = std::array<std::string_view, 6>;

inline constexpr std::string_view kPyrroxRuleGroupName = "Pyrrox Kill Switch";
inline constexpr std::string_view kZarodeRuleGroupName = "ZarodeDUV Kill Switch";
inline constexpr RuleGroup kPyrroxRules{"Pyrrox-Allow-Loopback-tun",   "Pyrrox-Allow-Node-tun",
                                        "Pyrrox-Block-All-tun",        "Pyrrox-Allow-Loopback-proxy",
                                        "Pyrrox-Allow-Node-proxy",     "Pyrrox-Block-All-proxy"};
inline constexpr RuleGroup kZarodeRules{"ZarodeDUV-Allow-Loopback-tun", "ZarodeDUV-Allow-Node-tun",
                                        "ZarodeDUV-Block-All-tun",      "ZarodeDUV-Allow-Loopback-proxy",
                                        "ZarodeDUV-Allow-Node-proxy",   "ZarodeDUV-Block-All-proxy"};

// %APPDATA%\pyrrox\legacy-firewall-migrated.json (the folder `pyrrox`, not the
// client's `pyrrox-desktop`), or "config directory not available".
Result<platform::Path> legacy_firewall_marker_path();

// Removes each rule of the group's names through the firewall policy, on the
// calling thread's apartment (joining the multithreaded one when it has none,
// and leaving it as it found it). A removal refused for any reason but "not
// found" does not stop the others; the call then fails naming each such rule.
Result<void> remove_legacy_firewall_rules(const RuleGroup& names);

// Unless the marker is there: removes both groups, then writes the marker.
// A failed removal writes no marker, so the next clear tries again.
Result<void> migrate_legacy_firewall_rules(const Clock& clock = system_clock());

// kill-switch-state.json beside the kernel configuration, then in the former
// product line's xray folder.
Result<std::array<platform::Path, 2>> kill_switch_journal_paths();

// Deletes both, unread; a missing file counts as deleted.
Result<void> remove_kill_switch_journal();

}  // namespace pyrrox::kill_switch_cleanup
