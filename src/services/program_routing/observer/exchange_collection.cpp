#include "services/program_routing/observer/exchange_collection.h"

#include <stdexcept>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/program_routing/observer/observation_projection.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "vocabulary/utf16.h"

namespace pyrrox::routing_observer {

namespace {

constexpr std::string_view kSourceAckMeaning =
    "snapshot-watermark-only; queued/in-flight events and future tails are not drained";
constexpr std::string_view kSummaryAckMeaning =
    "snapshot-watermark-only; not writer drain, no guarantee of subsequent routing events or actual traffic";
constexpr std::string_view kSummaryCounterScope =
    "producer-process-lifetime; losses before binding and previous-binding history are unattributed";
constexpr std::string_view kLimitedAckMeaning = "snapshot-watermark-only; no writer drain or routing completion promise";
constexpr std::string_view kLimitedCounterScope = "producer-process-lifetime; unbound losses are unattributed";

bool is_true(const json::Value& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool has_positive_counter(const json::Value& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() && found->get<std::uint64_t>() > 0;
}

std::string source_status(bool current, bool acknowledged, const json::Value& observer, const json::Value& owner) {
    if (!current || !acknowledged) return "limited";
    auto pending = observer.find("pendingEvents");
    if (pending != observer.end() && !(pending->is_number_unsigned() && pending->get<std::uint64_t>() == 0)) {
        return "limited";
    }
    auto limited = observer.find("observationLimited");
    if (limited == observer.end() || !limited->is_boolean() || limited->get<bool>()) return "limited";
    if (is_true(observer, "projectionTruncated") || is_true(observer, "projectionLimited")) return "limited";
    if (!is_true(owner, "snapshotKnown")) return "limited";
    for (std::string_view key :
         {"droppedEvents", "evictedEvents", "reportWriteFailures", "reportScopeFailures", "exchangeWriteFailures"}) {
        if (has_positive_counter(observer, key)) return "limited";
    }
    return "collected";
}

// The producer file's members, checked; nothing when it must be rejected.
struct ProducerFile {
    ProducerIdentity producer;
    std::uint64_t export_revision = 0;
    json::Value observer;
    json::Value owner_snapshot;
    json::Value close_request_id;
};

std::optional<ProducerFile> check_producer_file(const json::Value& file, const ObservationScope& scope,
                                                std::string_view name_instance) {
    if (!file.is_object()) return std::nullopt;
    auto scope_value = file.find("scope");
    auto producer_value = file.find("producer");
    if (scope_value == file.end() || producer_value == file.end()) return std::nullopt;
    auto read_scope = ObservationScope::deserialize(*scope_value);
    auto producer = ProducerIdentity::deserialize(*producer_value);
    if (!read_scope || !producer) return std::nullopt;
    auto schema = file.find("schema");
    if (schema == file.end() || !schema->is_string() || schema->get_ref<const std::string&>() != kExchangeSchema) {
        return std::nullopt;
    }
    if (read_scope->report_id != scope.report_id || read_scope->started_at != scope.started_at) return std::nullopt;
    // Byte for byte: a name in upper case does not name a lower-case instance.
    if (producer->instance.size() != 32 || producer->instance != name_instance) return std::nullopt;
    if (producer->pid == 0) return std::nullopt;
    if (!producer->image_hash.empty() && !is_hex_digits(producer->image_hash, 64)) return std::nullopt;
    auto revision = file.find("exportRevision");
    if (revision == file.end() || !revision->is_number_unsigned()) return std::nullopt;
    auto observer = file.find("observer");
    if (observer == file.end() || !observer->is_object()) return std::nullopt;
    ProducerFile out;
    out.producer = std::move(producer).value();
    out.export_revision = revision->get<std::uint64_t>();
    out.observer = *observer;
    out.owner_snapshot = json::member_or_null(file, "ownerSnapshot");
    out.close_request_id = json::member_or_null(file, "closeRequestId");
    return out;
}

std::string close_request_text(const ObservationScope& scope, std::string_view request_id) {
    json::Writer w(json::Layout::File);
    w.begin_object();
    w.key("scope");
    w.begin_object();
    w.key("reportId");
    w.string(scope.report_id);
    w.key("startedAt");
    w.string(scope.started_at);
    w.end_object();
    w.key("requestId");
    w.string(request_id);
    w.end_object();
    return w.take() + "\n";
}

ExchangeCollectionOps with_defaults(const ExchangeCollectionOps& given) {
    ExchangeCollectionOps ops = given;
    if (!ops.probe_runtime_host) ops.probe_runtime_host = runtime_host_presence::probe_runtime_host_marker;
    if (ops.clock == nullptr) ops.clock = &system_clock();
    if (ops.sleeper == nullptr) ops.sleeper = &real_sleeper();
    if (!ops.random) ops.random = uuid::system_random_source();
    return ops;
}

}  // namespace

bool is_producer_identity_current(const ProducerIdentity& producer) {
    if (producer.pid == 0 || producer.creation_time == 0) return false;
    auto running = kernel_process::read_running_process_identity(producer.pid);
    if (!running || !*running) return false;
    return (*running)->creation_time == producer.creation_time &&
           hash_image_path_lowercase((*running)->image_path) == producer.image_hash;
}

ExchangeSources read_exchange_sources(const ExchangeRoot& root, const ObservationScope& scope,
                                      std::string_view request_id) {
    ExchangeSources result;
    auto folder = exchange_report_directory(root, scope);
    if (!folder) return result;
    auto entries = platform::list_directory(*folder);
    if (!entries) return result;
    std::size_t listed = 0;
    std::size_t candidates = 0;
    for (const platform::DirectoryEntry& entry : *entries) {
        if (++listed > kMaxExchangeEntries) {
            result.file_limit_reached = true;
            break;
        }
        const std::string name = entry.path.filename().string();
        if (!entry.metadata || !utf16::is_valid_utf8(name)) {
            ++result.rejected_files;
            continue;
        }
        if (!name.starts_with(kProducerFilePrefix) || !name.ends_with(".json")) continue;
        if (++candidates > kMaxExchangeFiles) {
            result.file_limit_reached = true;
            break;
        }
        const std::string_view instance = std::string_view(name).substr(kProducerFilePrefix.size(), 32);
        if (name.size() != 46 || !is_hex_digits(instance, 32)) {
            ++result.rejected_files;
            continue;
        }
        auto file = read_bounded_json_file(entry.path, kMaxProducerFileBytes);
        if (!file) {
            ++result.rejected_files;
            continue;
        }
        auto checked = check_producer_file(*file, scope, instance);
        if (!checked) {
            ++result.rejected_files;
            continue;
        }
        const bool current = is_producer_identity_current(checked->producer);
        const bool acknowledged = checked->close_request_id.is_string() &&
                                  checked->close_request_id.get_ref<const std::string&>() == request_id;
        if (current && acknowledged) result.acknowledged.insert(checked->producer.pid);
        json::Value observer = project_observation_report(checked->observer);
        json::Value owner = project_owner_snapshot(checked->owner_snapshot);
        json::Value source = json::Value::object();
        source["ackMeaning"] = kSourceAckMeaning;
        source["closeAcknowledged"] = acknowledged;
        source["currentIdentityConfirmed"] = current;
        source["exportRevision"] = checked->export_revision;
        source["futureTailUnknown"] = true;
        source["status"] = source_status(current, acknowledged, observer, owner);
        source["observer"] = std::move(observer);
        source["ownerSnapshot"] = std::move(owner);
        source["producerInstance"] = checked->producer.instance;
        source["producerPid"] = checked->producer.pid;
        source["sourceState"] = current ? "current" : "historical";
        source["terminalUnknown"] = !(current && acknowledged);
        result.sources.push_back(std::move(source));
    }
    return result;
}

json::Value build_limited_exchange_summary(std::string_view reason) {
    json::Value out = json::Value::object();
    out["ackMeaning"] = kLimitedAckMeaning;
    out["counterScope"] = kLimitedCounterScope;
    out["observationLimited"] = true;
    out["reason"] = reason;
    out["schema"] = kExchangeSchema;
    out["sources"] = json::Value::array();
    out["status"] = "limited";
    out["terminalUnknown"] = true;
    return out;
}

json::Value collect_program_routing_exchange(const ObservationScope& scope, const ExchangeCollectionOps& given) {
    const ExchangeCollectionOps ops = with_defaults(given);
    auto root = resolve_exchange_root();
    if (!root) return build_limited_exchange_summary(kReasonRootUnavailable);
    const auto host = ops.probe_runtime_host();
    const std::uint32_t own_pid = platform::current_process_id();
    if (!is_valid_observation_scope(scope)) return build_limited_exchange_summary(kReasonInvalidBinding);
    // A link anywhere below the common folder: no root to write into.
    auto folder = exchange_report_directory(*root, scope);
    if (!folder) return build_limited_exchange_summary(kReasonRootUnavailable);
    auto request = uuid::random_v4(ops.random);
    if (!request) throw std::runtime_error("could not retrieve random bytes for uuid: " + request.error());
    const std::string request_id = uuid::to_simple_text(*request);
    if (!write_file_atomically(*folder / kCloseRequestFileName, close_request_text(scope, request_id))) {
        return build_limited_exchange_summary(kReasonCloseRequestUnavailable);
    }

    const bool host_identified = host && host->has_value();
    const std::uint32_t host_pid = host_identified ? **host : 0;
    const auto deadline = ops.clock->steady_now() + kCollectionWait;
    ExchangeSources pass;
    for (;;) {
        pass = read_exchange_sources(*root, scope, request_id);
        const bool all_acknowledged =
            pass.acknowledged.contains(own_pid) && host_identified && pass.acknowledged.contains(host_pid);
        if (all_acknowledged || ops.clock->steady_now() >= deadline) break;
        const auto left = time_left(*ops.clock, deadline);
        ops.sleeper->sleep_for(std::min<std::chrono::nanoseconds>(left, kCollectionPassPause));
    }

    json::Value missing = json::Value::array();
    if (!pass.acknowledged.contains(own_pid)) {
        missing.push_back(json::Value{{"producerPid", own_pid}, {"role", "gui"}, {"status", "unknown"}});
    }
    if (host_identified && !pass.acknowledged.contains(host_pid)) {
        missing.push_back(json::Value{{"producerPid", host_pid}, {"role", "runtime-host"}, {"status", "unknown"}});
    }
    bool any_limited_source = false;
    for (const json::Value& source : pass.sources) {
        if (source["status"] != "collected") any_limited_source = true;
    }
    const bool limited = !host || !missing.empty() || !host_identified || pass.sources.empty() ||
                         pass.rejected_files > 0 || pass.file_limit_reached || any_limited_source;

    json::Value out = json::Value::object();
    out["ackMeaning"] = kSummaryAckMeaning;
    out["counterScope"] = kSummaryCounterScope;
    out["fileLimitReached"] = pass.file_limit_reached;
    out["futureTailUnknown"] = true;
    out["maxFileBytes"] = kMaxProducerFileBytes;
    out["maxFiles"] = kMaxExchangeFiles;
    out["missingExpectedSources"] = std::move(missing);
    out["observationLimited"] = limited;
    out["rejectedFiles"] = pass.rejected_files;
    out["runtimeHostExpectation"] = !host ? "observation-limited" : host_identified ? "identified" : "not-observed";
    out["schema"] = kExchangeSchema;
    out["sources"] = std::move(pass.sources);
    out["status"] = limited ? "limited" : "collected";
    out["terminalUnknown"] = limited;
    return out;
}

std::atomic<std::uint8_t>& exchange_collection_flag() {
    static std::atomic<std::uint8_t> flag{0};
    return flag;
}

void run_exchange_collection_worker(const ObservationScope& scope, AnswerSender<json::Value> sender,
                                    const ExchangeCollectionOps& ops) {
    json::Value summary;
    try {
        summary = collect_program_routing_exchange(scope, ops);
    } catch (...) {
        summary = build_limited_exchange_summary(kReasonWorkerLimited);
    }
    sender.send(std::move(summary));  // dropped when the receiver gave up
    exchange_collection_flag().store(0, std::memory_order_release);
}

}  // namespace pyrrox::routing_observer
