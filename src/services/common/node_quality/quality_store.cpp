#include "services/common/node_quality/quality_store.h"

#include "foundation/app_paths.h"
#include "foundation/record_file.h"
#include "foundation/timestamp.h"

namespace pyrrox::node_quality {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<NodeQualitySample>& NodeQualitySample::schema() {
    using S = NodeQualitySample;
    using OptFloat = kind::Optional<kind::F64>;
    static const auto& s = *new json::RecordSchema<S>("NodeQualitySample", {
        field<&S::node_id, kind::Text>("nodeId", Absence::Required),
        field<&S::sampled_at, kind::Text>("sampledAt", Absence::Required),
        field<&S::source, kind::Text>("source", Absence::Required),
        field<&S::rtt_ms, OptFloat>("rttMs", Absence::Absent),
        field<&S::loss_rate, OptFloat>("lossRate", Absence::Absent),
        field<&S::bandwidth_hint_mbps, OptFloat>("bandwidthHintMbps", Absence::Absent),
        field<&S::handshake_ms, OptFloat>("handshakeMs", Absence::Absent),
        field<&S::open_ack_ms, OptFloat>("openAckMs", Absence::Absent),
        field<&S::server_load, OptFloat>("serverLoad", Absence::Absent),
        field<&S::error_class, kind::Optional<kind::Text>>("errorClass", Absence::Absent),
    });
    return s;
}

const json::RecordSchema<NodeQualityStoreFile>& NodeQualityStoreFile::schema() {
    using S = NodeQualityStoreFile;
    static const auto& s = *new json::RecordSchema<S>("NodeQualityStoreFile", {
        field<&S::version, kind::U32>("version", Absence::Required),
        field<&S::samples_by_node, kind::MapOf<kind::List<kind::Record<NodeQualitySample>>>>("samplesByNode", Absence::Required),
    });
    return s;
}

std::mutex& node_quality_store_lock() {
    static std::mutex lock;
    return lock;
}

Result<platform::Path> node_quality_store_path() { return app_paths::node_quality_file(); }

namespace {

// node-quality.json as a record file in the key table's file layout, read up
// to its cap; its own lock is the process-wide mutex above.
record_file::RecordFile<NodeQualityStoreFile> quality_record(const platform::Path& path) {
    record_file::Options<NodeQualityStoreFile> options;
    options.max_bytes = kNodeQualityFileMaxBytes;
    return record_file::RecordFile<NodeQualityStoreFile>(path, std::move(options));
}

}  // namespace

NodeQualityStoreFile parse_node_quality_store() {
    auto path = node_quality_store_path();
    if (!path) return {};
    auto store = quality_record(*path).read();
    if (!store || !*store) return {};
    return std::move(**store);
}

std::string node_quality_store_text(const NodeQualityStoreFile& store) { return quality_record({}).text(store); }

Result<void> serialize_node_quality_store(const NodeQualityStoreFile& store) {
    auto path = node_quality_store_path();
    if (!path) return path.failure();
    if (auto written = quality_record(*path).replace(store); !written) return written.failure();
    return success();
}

void append_node_quality_sample(std::vector<NodeQualitySample>& samples, NodeQualitySample sample) {
    if (sample.source == kDiagnosticThroughput) {
        std::erase_if(samples, [](const NodeQualitySample& s) { return s.source == kDiagnosticThroughput; });
    }
    samples.push_back(std::move(sample));
    if (samples.size() > kSamplesPerNode) samples.erase(samples.begin(), samples.end() - kSamplesPerNode);
}

namespace {

Result<void> record_throughput_sample(const std::string& node_id, std::optional<double> bandwidth_mbps,
                                      const std::optional<std::string>& error_class) {
    std::lock_guard lock(node_quality_store_lock());
    NodeQualityStoreFile store = parse_node_quality_store();
    NodeQualitySample sample;
    sample.node_id = node_id;
    sample.sampled_at = timestamp::utc_now_text();
    sample.source = std::string(kDiagnosticThroughput);
    sample.bandwidth_hint_mbps = bandwidth_mbps;
    sample.error_class = error_class;
    append_node_quality_sample(store.samples_by_node[node_id], std::move(sample));
    return serialize_node_quality_store(store);
}

}  // namespace

Result<void> record_throughput_quality_sample(const std::string& node_id, double bandwidth_mbps,
                                              const std::optional<std::string>& error_class) {
    return record_throughput_sample(node_id, bandwidth_mbps, error_class);
}

Result<void> record_throughput_quality_failure(const std::string& node_id, const std::string& error_class) {
    return record_throughput_sample(node_id, std::nullopt, error_class);
}

}  // namespace pyrrox::node_quality
