#include "services/diagnostics/assembly/snapshot_selectors.h"

#include <algorithm>
#include <tuple>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_assembly {
namespace {

bool is_true_at(const json::Value& item, std::string_view key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_boolean() && found->get<bool>();
}

template <class Keep>
json::Value copies_of(const json::Value& items, Keep keep) {
    json::Value kept = json::Value::array();
    if (!items.is_array()) return kept;
    for (const auto& item : items) {
        if (item.is_object() && keep(item)) kept.push_back(item);
    }
    return kept;
}

std::string_view first_text_of(const json::Value& entry, std::string_view first, std::string_view second) {
    for (const std::string_view key : {first, second}) {
        const auto found = entry.find(key);
        if (found != entry.end() && found->is_string()) return found->get_ref<const std::string&>();
    }
    return {};
}

bool holds_product_word(std::string_view text) { return text::ascii_lower(text).find("pyrrox") != std::string::npos; }

}  // namespace

std::vector<std::uint32_t> select_core_process_ids(const std::vector<kernel_process::ManagedCoreProcess>& records,
                                                   CoreKind kind) {
    std::vector<std::uint32_t> ids;
    for (const auto& record : records) {
        if (record.legacy == (kind == CoreKind::LegacyXray)) ids.push_back(record.pid);
    }
    return ids;
}

json::Value select_owned_port_observations(const json::Value& items) {
    return copies_of(items, [](const json::Value& item) { return is_true_at(item, "pyrroxOwned"); });
}

json::Value select_external_port_conflicts(const json::Value& items) {
    return copies_of(items, [](const json::Value& item) {
        const auto unknown = item.find("unknownOwnerPids");
        return is_true_at(item, "listening") && unknown != item.end() && unknown->is_array() && !unknown->empty();
    });
}

json::Value select_processes_by_kernel_kind(const json::Value& items, std::string_view kind) {
    return copies_of(items, [kind](const json::Value& item) {
        const auto found = item.find("kernelKind");
        return found != item.end() && found->is_string() && found->get_ref<const std::string&>() == kind;
    });
}

ValueRefs select_own_tun_adapters(const ValueRefs& entries) {
    ValueRefs own;
    for (const json::Value* entry : entries) {
        if (!entry->is_object()) continue;
        if (holds_product_word(first_text_of(*entry, "name", "Name")) ||
            holds_product_word(first_text_of(*entry, "interfaceDescription", "InterfaceDescription"))) {
            own.push_back(entry);
        }
    }
    return own;
}

std::vector<ConnectionEntry> sort_connection_entries(std::vector<ConnectionEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const ConnectionEntry& a, const ConnectionEntry& b) {
        return std::tie(a.state, a.remote_port, a.remote_address) < std::tie(b.state, b.remote_port, b.remote_address);
    });
    return entries;
}

}  // namespace pyrrox::diagnostic_assembly
