#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "foundation/md5.h"
#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/windows_tun_recovery/tun_observation.h"

namespace pyrrox::windows_tun_recovery {

namespace {

using namespace std::chrono_literals;

constexpr int kDnsClearWaits = 8;
constexpr auto kDnsClearPause = 50ms;

bool has_native_identity(const NativeAdapterRow& row) {
    return row.luid != 0 && (row.interface_index != 0 || row.ipv6_interface_index != 0);
}

ip::Family family_of(std::uint16_t af) { return af == net::kAfInet ? ip::Family::V4 : ip::Family::V6; }

bool lists_own_dns(const std::vector<ip::Address>& servers, ip::Family family) {
    return std::any_of(servers.begin(), servers.end(),
                       [&](const auto& s) { return s.family == family && is_own_tun_dns_address(s); });
}

bool is_dns_placeholder(const ip::Address& a) { return classify_tun_dns_address(a) == kDnsPlaceholder; }

// The servers of one family, the Windows placeholders left out.
std::set<ip::Address> family_servers(const std::vector<ip::Address>& servers, ip::Family family) {
    std::set<ip::Address> out;
    for (const auto& s : servers) {
        if (s.family == family && !is_dns_placeholder(s)) out.insert(s);
    }
    return out;
}

std::string count_or_none(const std::optional<std::uint64_t>& count) {
    return count ? "Some(" + std::to_string(*count) + ")" : "None";
}

// One run: the report it fills and the waits it may make.
struct Run {
    NativeTunCleanupReport& report;
    Sleeper& sleeper;

    void count_settled(const NativeTunDnsObservation& observation) {
        if (observation.recovery_inert == true) ++report.inert_adapters;
        else ++report.inactive_preserved_adapters;
    }

    Error changed(const char* text) {
        report.assignment_changed_during_recovery = true;
        return fail(text);
    }

    Result<void> remove_own_addresses(const NativeAdapterRow& r) {
        std::uint64_t removed = 0;
        for (auto af : {net::kAfInet, net::kAfInet6}) {
            bool listed = std::any_of(r.unicast_addresses.begin(), r.unicast_addresses.end(), [&](const auto& u) {
                return u.address.family == family_of(af) && is_own_tun_unicast(u.address, u.on_link_prefix_length);
            });
            if (!listed) continue;
            auto table = read_unicast_address_table(af);
            if (!table) return table.failure();
            for (const auto& entry : *table) {
                auto address = address_of(entry.address);
                if (!attached_to(r, entry.interface_index) || !address ||
                    !is_own_tun_unicast(*address, entry.on_link_prefix_length)) {
                    continue;
                }
                if (auto again = reobserve_owned_tun_interface(r); !again) return again.failure();
                auto status = net::delete_unicast_ip_address_entry(&entry);
                if (status == net::kNoError) ++removed;
                else if (status != platform::kErrorNotFound) {
                    return fail("native TUN address clear failed interface_index=" + std::to_string(r.interface_index) +
                                " status=" + std::to_string(status));
                }
            }
        }
        report.removed_addresses += removed;
        return success();
    }

    // Empties one family's name-server list through the run-time resolved call.
    Result<void> clear_dns_family(const NativeAdapterRow& n, bool ipv6) {
        net::ModuleHandle module = nullptr;
        if (net::load_iphlpapi_from_system_folder(&module) != net::kNoError) {
            return fail("native interface DNS API unavailable");
        }
        struct Unload {
            net::ModuleHandle m;
            ~Unload() { net::free_library(m); }
        } unload{module};
        net::SetInterfaceDnsSettingsFn set_dns = nullptr;
        if (net::find_set_interface_dns_settings(module, &set_dns) != net::kNoError || set_dns == nullptr) {
            return fail("native interface DNS API unsupported; configuration preserved");
        }
        net::MibIfRow2 entry{};
        entry.interface_index = n.interface_index;
        if (auto status = net::get_if_entry2(&entry); status != net::kNoError) {
            return interface_read_failure(n.interface_index, status);
        }
        if (guid_memory_bytes(entry.interface_guid) != md5_digest("wintun" + n.alias)) {
            return fail("TUN identity changed immediately before DNS mutation");
        }
        net::DnsInterfaceSettings settings;
        settings.version = net::kDnsInterfaceSettingsVersion1;
        settings.flags = net::kDnsSettingNameserver | (ipv6 ? net::kDnsSettingIpv6 : 0);
        if (auto status = set_dns(entry.interface_guid, &settings); status != net::kNoError) {
            return fail("native TUN DNS clear failed interface_index=" + std::to_string(n.interface_index) +
                        " ipv6=" + (ipv6 ? "true" : "false") + " status=" + std::to_string(status));
        }
        return success();
    }

    Result<void> clear_own_dns(const NativeAdapterRow& r) {
        std::vector<ip::Address> last = r.dns_servers;
        for (auto family : {ip::Family::V4, ip::Family::V6}) {
            if (!lists_own_dns(last, family)) continue;
            auto n = reobserve_owned_tun_interface(r);
            if (!n) return n.failure();
            if (!same_address_set(n->dns_servers, last) || !is_tun_configuration_attributable(*n)) {
                return changed("TUN configuration changed during recovery; writer unknown, configuration preserved");
            }
            if (auto cleared = clear_dns_family(*n, family == ip::Family::V6); !cleared) return cleared;
            ++report.cleared_dns_families;

            auto row = reobserve_owned_tun_interface(r);
            if (!row) return row.failure();
            for (int wait = 0; wait < kDnsClearWaits && is_tun_configuration_attributable(*row) &&
                               !row->dns_servers.empty() && lists_own_dns(row->dns_servers, family);
                 ++wait) {
                sleeper.sleep_for(kDnsClearPause);
                row = reobserve_owned_tun_interface(r);
                if (!row) return row.failure();
            }
            if (!is_tun_configuration_attributable(*row)) {
                return changed("unknown TUN assignment observed after DNS recovery; writer unknown");
            }
            if (lists_own_dns(row->dns_servers, family)) return fail("TUN DNS clear verification still reports managed DNS");
            auto other = family == ip::Family::V4 ? ip::Family::V6 : ip::Family::V4;
            if (family_servers(last, other) != family_servers(row->dns_servers, other)) {
                return changed("other-family TUN DNS changed during recovery; writer unknown");
            }
            last = row->dns_servers;
        }
        return success();
    }

    Result<void> recover(const NativeAdapterRow& listed) {
        if (!is_tun_configuration_attributable(listed)) {
            return fail("unknown TUN configuration preserved interface_index=" + std::to_string(listed.interface_index) +
                        "; DNS writer not attributable");
        }
        auto r = reobserve_owned_tun_interface(listed);
        if (!r) return r.failure();
        if (!same_address_set(r->dns_servers, listed.dns_servers) || !is_tun_configuration_attributable(*r)) {
            return changed("TUN configuration changed before recovery; writer unknown, configuration preserved");
        }
        // The name servers before the addresses: cut short between the two,
        // no DNS server of ours is left on an adapter without its address.
        if (auto cleared = clear_own_dns(*r); !cleared) return cleared;
        if (auto removed = remove_own_addresses(*r); !removed) return removed;
        auto final_row = reobserve_owned_tun_interface(*r);
        if (!final_row) return final_row.failure();
        if (!has_no_effective_tun_configuration(*final_row)) return fail("TUN configuration remains after native recovery");
        return success();
    }

    void recover_and_observe(const NativeAdapterRow& listed) {
        auto recovered = recover(listed);
        if (!recovered) report.errors.push_back(recovered.error());
        auto now = reobserve_owned_tun_interface(listed);
        if (!now) {
            report.errors.push_back(now.error());
            return;
        }
        auto after = observe_cleanup_candidate(*now);
        report.after.push_back(after);
        if (!recovered) return;
        if (is_recovery_settled(after)) count_settled(after);
        else if (after.recovery_observation_error) report.errors.push_back(*after.recovery_observation_error);
        else report.errors.push_back("TUN routes or configuration remain after native recovery");
    }

    void triage(const NativeAdapterRow& candidate, const std::optional<NativeTunDnsObservation>& proof) {
        auto observation = proof ? *proof : observe_cleanup_candidate(candidate);
        report.before.push_back(observation);
        if (observation.recovery_observation_error) {
            report.errors.push_back(*observation.recovery_observation_error);
        } else if (observation.identity_observation_error) {
            report.errors.push_back(*observation.identity_observation_error);
        } else if (is_recovery_settled(observation)) {
            count_settled(observation);
        } else if (!observation.identity_confirmed) {
            report.errors.push_back(
                "TUN identity unconfirmed; effective configuration preserved interface_index=" +
                std::to_string(observation.interface_index) + " identity_status=" + observation.identity_status +
                " meaningful_unicast=" + std::to_string(observation.meaningful_unicast_count) +
                " hazardous_routes=" + count_or_none(observation.hazardous_route_count));
        } else if (!observation.recovery_inert) {
            report.errors.push_back("native TUN recovery observation incomplete; configuration preserved");
        } else {
            recover_and_observe(candidate);
        }
    }
};

// With several candidates, one consistent inventory proves each; when every
// proof is settled nothing needs to be read again or changed.
std::vector<NativeTunDnsObservation> preservation_proofs(const std::vector<NativeAdapterRow>& candidates,
                                                         const Clock& clock) {
    auto started = clock.steady_now();
    std::optional<std::string> batch_error;
    std::vector<NativeTunDnsObservation> proofs;
    TunInventorySnapshot snapshot;
    auto inventory = classify_tun_identity(snapshot);
    if (!inventory) batch_error = inventory.error();
    else if (!snapshot.taken) batch_error = "missing final TUN inventory";
    for (std::size_t i = 0; !batch_error && i < candidates.size(); ++i) {
        auto proof = next_cleanup_candidate_proof(candidates[i], *inventory, snapshot);
        if (!proof) batch_error = proof.error();
        else proofs.push_back(std::move(*proof));
    }
    if (!batch_error && !std::all_of(proofs.begin(), proofs.end(), is_recovery_settled)) {
        batch_error = "cleanup batch needs per-adapter recovery; readonly preservation not used";
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
    json::Value details = {
        {"candidateCount", candidates.size()},
        {"durationMs", static_cast<std::uint64_t>(std::max<long long>(elapsed, 0))},
        {"complete", !batch_error},
        {"fallbackToPerAdapter", static_cast<bool>(batch_error)},
        {"error", batch_error ? json::Value(*batch_error) : json::Value()},
    };
    manual_diagnostics::emit_manual_diagnostic_event("runtime.tun.cleanup.readonlyBatch",
                                                     "Readonly cleanup preservation batch completed", details, false);
    if (batch_error) proofs.clear();
    return proofs;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : "; ") + t;
    return out;
}

}  // namespace

bool is_own_tun_unicast(const ip::Address& address, std::optional<std::uint8_t> prefix_length) {
    if (!prefix_length) return false;
    auto text = ip::format_address(address);
    return (text == "172.19.0.1" && *prefix_length == 30) || (text == "fdfe:dcba:9876::1" && *prefix_length == 126) ||
           (text == "fd7a:7079:7272::1" && *prefix_length == 64);
}

bool is_own_tun_dns_address(const ip::Address& address) {
    auto text = ip::format_address(address);
    return text == "172.19.0.2" || text == "fdfe:dcba:9876::2";
}

bool is_tun_configuration_attributable(const NativeAdapterRow& row) {
    if (observe_tun_dns_assignments(row, true).other_or_unknown_count != 0) return false;
    return std::all_of(row.unicast_addresses.begin(), row.unicast_addresses.end(), [](const auto& u) {
        return !is_meaningful_unicast(u.address) || is_own_tun_unicast(u.address, u.on_link_prefix_length);
    });
}

bool same_address_set(const std::vector<ip::Address>& a, const std::vector<ip::Address>& b) {
    return std::set<ip::Address>(a.begin(), a.end()) == std::set<ip::Address>(b.begin(), b.end());
}

Result<NativeAdapterRow> reobserve_owned_tun_interface(const NativeAdapterRow& row) {
    auto adapters = query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    auto fresh = std::find_if(adapters->begin(), adapters->end(),
                              [&](const auto& a) { return a.interface_index == row.interface_index; });
    if (fresh == adapters->end()) return fail("owned TUN interface disappeared during recovery");
    if (fresh->alias != row.alias || fresh->ipv6_interface_index != row.ipv6_interface_index) {
        return fail("owned TUN identity changed during recovery");
    }
    auto kernel_adapter = read_tun_interface_entry(*fresh);
    if (!kernel_adapter) return kernel_adapter.failure();
    if (!*kernel_adapter) return fail("owned TUN identity changed during recovery");
    return *fresh;
}

NativeTunDnsObservation observe_cleanup_candidate(const NativeAdapterRow& row) {
    if (row.oper_status != net::kIfOperStatusDown) return classify_tun_adapter_identity(row, false);
    auto merged = [&]() -> Result<NativeAdapterRow> {
        if (!has_native_identity(row)) return fail(kIncompleteNativeIdentity);
        auto table = read_unicast_address_table(net::kAfUnspec);
        if (!table) return table.failure();
        return collect_tun_unicast_rows(row, *table);
    }();
    if (merged) return classify_tun_adapter_identity(*merged, true);
    auto observation = observe_tun_dns_assignments(row, false);
    observation.recovery_observation_error = merged.error();
    return observation;
}

Result<NativeTunDnsObservation> next_cleanup_candidate_proof(const NativeAdapterRow& candidate,
                                                             const TunInventory& inventory,
                                                             const TunInventorySnapshot& final_snapshot) {
    if (!has_native_identity(candidate)) return fail(kIncompleteNativeIdentity);
    auto merged = collect_tun_unicast_rows(candidate, final_snapshot.unicast_rows);
    if (!merged) return merged.failure();
    auto adapters = final_snapshot.adapters;
    auto counterpart = find_unique_adapter(candidate, adapters);
    if (!counterpart) return counterpart.failure();
    if (!has_native_identity(*counterpart)) return fail(kIncompleteNativeIdentity);
    auto counterpart_merged = collect_tun_unicast_rows(*counterpart, final_snapshot.unicast_rows);
    if (!counterpart_merged) return counterpart_merged.failure();
    if (!same_adapter_configuration(*merged, *counterpart_merged)) {
        return fail("cleanup candidate changed since readonly inventory");
    }
    net::MibIfRow2 entry{};
    entry.interface_index = candidate.interface_index;
    if (auto status = net::get_if_entry2(&entry); status != net::kNoError) {
        return interface_read_failure(candidate.interface_index, status);
    }
    if (auto same = verify_interface_row_unchanged(*counterpart_merged, entry); !same) return same.failure();
    if (auto same = verify_interface_row_unchanged(candidate, entry); !same) return same.failure();
    auto fingerprint = guid_fingerprint(entry.interface_guid);
    for (const auto& observation : inventory) {
        if (observation.interface_index == candidate.interface_index && observation.actual_guid_fingerprint == fingerprint) {
            return observation;
        }
    }
    return fail("cleanup candidate has no matching readonly proof");
}

Result<void> readonly_tun_cleanup_batch(Clock& clock, Sleeper& sleeper) {
    NativeTunCleanupReport report;
    report.captured_at = timestamp::format_rfc3339_utc(clock.wall_now());
    Run run{report, sleeper};
    if (auto lock = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper); !lock) {
        report.errors.push_back(lock.error());
    } else if (auto adapters = query_adapter_addresses(false); !adapters) {
        report.errors.push_back(adapters.error());
    } else {
        std::vector<NativeAdapterRow> candidates;
        std::copy_if(adapters->begin(), adapters->end(), std::back_inserter(candidates), is_own_tun_adapter);
        std::vector<NativeTunDnsObservation> proofs;
        if (candidates.size() >= 2) proofs = preservation_proofs(candidates, clock);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            std::optional<NativeTunDnsObservation> proof;
            if (i < proofs.size() && is_recovery_settled(proofs[i])) proof = proofs[i];
            run.triage(candidates[i], proof);
        }
    }
    store_last_tun_cleanup_report(report);
    if (report.errors.empty()) return success();
    return fail(joined(report.errors));
}

}  // namespace pyrrox::windows_tun_recovery
