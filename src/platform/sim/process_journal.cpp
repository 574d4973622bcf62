/*
 * Keeps a journal of started processes in a JSON store of the simulated machine, one record per
 * pid and creation time. Start, exit and termination each pass a small edit to one shared helper,
 * which finds the record, or creates it if the caller allows, and changes it in place. Start and
 * termination may arrive in either order, since both can create the record and each writes its own
 * fields. The readers look a record up by the same identity or return the whole list.
 */
#include "platform/sim/process_journal.h"

#include <filesystem>

#include "platform/process.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

constexpr const char* kProcessStore = "processes";
constexpr std::size_t kKept = 500;

// Both fields must match because a pid can be reused by a later process. A missing field reads as
// 0.
bool same(const nlohmann::json& record, const ProcessIdentity& identity) {
    return record.value("pid", 0u) == identity.pid && record.value("creationTime", std::uint64_t{0}) == identity.creation_time;
}

// Changes the process's record (creating it when asked); the journal is best
// effort: a process starts and ends whether or not the machine could note it.
void change_record(const ProcessIdentity& identity, bool create, const std::function<void(nlohmann::json&)>& change) {
    if (!machine_exists()) return;  // a process outside any simulated machine leaves no trace in one
    (void)update_store_if(kProcessStore, [&](nlohmann::json& store) {
        auto& records = store["processes"];
        // A missing key yields null here, so a new store gets its array on first use; a value of
        // another type is replaced as well.
        if (!records.is_array()) records = nlohmann::json::array();
        for (auto& record : records) {
            if (same(record, identity)) {
                change(record);
                return true;
            }
        }
        if (!create) return false;
        nlohmann::json record{{"pid", identity.pid}, {"creationTime", identity.creation_time}};
        change(record);
        // New records go to the end and the surplus leaves from the front: with 500 kept, the
        // 501st pushes out the first. Updating a record doesn't move it, so age means order of
        // creation.
        records.push_back(record);
        while (records.size() > kKept) records.erase(records.begin());
        return true;
    });
}

std::string stream_name(const StdioTarget& target) {
    switch (target.kind) {
        case StdioTarget::Kind::Inherit: return "inherit";
        case StdioTarget::Kind::NullDevice: return "null";
        case StdioTarget::Kind::File: return "file";
        case StdioTarget::Kind::Handle: return "handle";
        case StdioTarget::Kind::Pipe: return "pipe";
    }
    // Reached only when the kind holds a value outside the cases above.
    return "inherit";
}

}  // namespace

void record_process_start(const ProcessIdentity& identity, const LaunchRequest& request) {
    std::error_code ec;
    Path image = std::filesystem::weakly_canonical(request.executable, ec);
    // On an error the call gives no usable path, so the path is recorded as requested.
    if (ec) image = request.executable;
    bool elevated = false;
    for (const auto& [name, value] : request.environment) {
        // An empty value means not elevated, and with repeated entries the last one decides.
        if (name == kElevationVariable) elevated = !value.empty();
    }
    if (!request.inherit_environment) {
    } else if (auto inherited = environment_variable(kElevationVariable); inherited && !inherited->empty()) {
        // An explicit entry beats the inherited one, even when empty: if the parent has "1" and
        // the request sets "", elevated stays false.
        bool overridden = false;
        for (const auto& [name, value] : request.environment) overridden = overridden || name == kElevationVariable;
        if (!overridden) elevated = true;
    }
    // The variables the start set beyond the inherited ones, but the machine's own.
    nlohmann::json environment = nlohmann::json::object();
    for (const auto& [name, value] : request.environment) {
        if (name.rfind("PYRROX_SIM_", 0) != 0) environment[name] = value;
    }
    change_record(identity, true, [&](nlohmann::json& record) {
        record["image"] = windows_path(image);
        // The caller is noted as the parent, so this must run in the launching process.
        record["parent"] = current_process_id();
        record["arguments"] = request.arguments;
        record["elevated"] = elevated;
        record["creationFlags"] = request.creation_flags;
        record["standardStreams"] = {{"input", stream_name(request.standard_input)},
                                     {"output", stream_name(request.standard_output)},
                                     {"error", stream_name(request.standard_error)}};
        record["environment"] = environment;
    });
}

void record_process_exit(const ProcessIdentity& identity, std::uint32_t exit_code) {
    change_record(identity, false, [&](nlohmann::json& record) {
        // The first exit code stays; later reports don't replace it. With no record for the
        // process, nothing is added.
        if (!record.contains("exitCode")) record["exitCode"] = exit_code;
    });
}

void record_termination(const ProcessIdentity& identity, std::uint32_t exit_code) {
    // Unlike an exit, this creates a missing record, and a repeated termination overwrites the
    // earlier code.
    change_record(identity, true, [&](nlohmann::json& record) { record["terminatedWith"] = exit_code; });
}

std::optional<nlohmann::json> process_record(const ProcessIdentity& identity) {
    auto store = read_store(kProcessStore);
    // A failed read looks the same to the caller as an absent record; process_records passes the
    // failure on instead.
    if (!store) return std::nullopt;
    for (const auto& record : (*store).value("processes", nlohmann::json::array())) {
        if (same(record, identity)) return record;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> terminated_with(const ProcessIdentity& identity) {
    if (!machine_exists()) return std::nullopt;
    auto record = process_record(identity);
    if (!record || !record->contains("terminatedWith")) return std::nullopt;
    return (*record)["terminatedWith"].get<std::uint32_t>();
}

Result<nlohmann::json> process_records() {
    auto store = read_store(kProcessStore);
    if (!store) return store.failure();
    return (*store).value("processes", nlohmann::json::array());
}

}  // namespace pyrrox::platform::sim
