/*
 * Keeps quality samples per node in one JSON file under the roaming application data folder.
 * Recording a sample loads the whole store, appends to one node's list and writes everything back
 * under a single mutex. Without that lock, two recorders could load the same content and the later
 * write would lose the other's sample. The load and save functions do not lock, so a caller that
 * combines them must hold the lock across both.
 */
#include "services/node_quality/quality_store.h"

#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "platform/known_folders.h"

namespace pyrrox::node_quality {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<NodeQualitySample>& NodeQualitySample::schema() {
    using S = NodeQualitySample;
    using OptFloat = kind::Optional<kind::F64>;
    // Node, time and source are required. The measurements are optional, so a sample carries just
    // the figures it has, as the throughput recording does.
    static const json::RecordSchema<S> s("NodeQualitySample", {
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
    static const json::RecordSchema<S> s("NodeQualityStoreFile", {
        field<&S::version, kind::U32>("version", Absence::Required),
        field<&S::samples_by_node, kind::MapOf<kind::List<kind::Record<NodeQualitySample>>>>("samplesByNode", Absence::Required),
    });
    return s;
}

// Created on first use. The mutex is not recursive and is held during load and save, so locking it
// inside those functions would deadlock.
std::mutex& node_quality_store_lock() {
    static std::mutex lock;
    return lock;
}

Result<platform::Path> node_quality_store_path() {
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return fail("config directory not available");
    platform::Path folder = *roaming / "pyrrox-desktop";
    // Asking for the path also creates the folder, even when the caller only wants to read.
    if (!platform::file_metadata(folder)) {
        if (auto r = platform::create_directories(folder); !r) return r.failure();
    }
    return folder / "node-quality.json";
}

// A missing folder, file or valid JSON all give a default store without samples, so the first
// recording needs no special case.
NodeQualityStoreFile parse_node_quality_store() {
    auto path = node_quality_store_path();
    if (!path) return {};
    auto text = platform::read_file(*path);
    if (!text) return {};
    auto store = NodeQualityStoreFile::deserialize(*text);
    if (!store) return {};
    return std::move(store).value();
}

std::string node_quality_store_text(const NodeQualityStoreFile& store) { return store.serialize_pretty() + "\n"; }

Result<void> serialize_node_quality_store(const NodeQualityStoreFile& store) {
    auto path = node_quality_store_path();
    if (!path) return path.failure();
    return write_file_atomically(*path, node_quality_store_text(store));
}

void append_node_quality_sample(std::vector<NodeQualitySample>& samples, NodeQualitySample sample) {
    // A new throughput sample replaces the earlier ones of that source, leaving one per node;
    // samples of other sources pile up until the limit.
    if (sample.source == kDiagnosticThroughput) {
        std::erase_if(samples, [](const NodeQualitySample& s) { return s.source == kDiagnosticThroughput; });
    }
    samples.push_back(std::move(sample));
    // Drops from the front, where the earliest appended samples are. The size test also keeps the
    // iterator arithmetic valid, since with fewer samples the subtraction would point before the
    // beginning.
    if (samples.size() > kSamplesPerNode) samples.erase(samples.begin(), samples.end() - kSamplesPerNode);
}

Result<void> record_throughput_quality_sample(const std::string& node_id, double bandwidth_mbps,
                                              const std::optional<std::string>& error_class) {
    std::lock_guard lock(node_quality_store_lock());
    NodeQualityStoreFile store = parse_node_quality_store();
    NodeQualitySample sample;
    sample.node_id = node_id;
    sample.sampled_at = timestamp::utc_now_text();
    sample.source = std::string(kDiagnosticThroughput);
    sample.bandwidth_hint_mbps = bandwidth_mbps;
    sample.error_class = error_class;
    // Indexing creates an empty list for a node seen for the first time.
    append_node_quality_sample(store.samples_by_node[node_id], std::move(sample));
    return serialize_node_quality_store(store);
}

}  // namespace pyrrox::node_quality
