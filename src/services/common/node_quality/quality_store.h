// The node quality store: a short history of quality samples per node in
// node-quality.json, read and rewritten whole under one process-wide lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::node_quality {

inline constexpr std::size_t kSamplesPerNode = 12;
// node-quality.json lies in the user's roaming folder; it is read up to this
// size and a larger file counts as unreadable (the empty store). The cap of
// the largest record files, not the 1 MiB of the small ones: twelve samples
// of a few hundred bytes per node reach 1 MiB near 250 nodes, and a file
// read as empty is rewritten with only the new sample.
inline constexpr std::uint64_t kNodeQualityFileMaxBytes = 16ull * 1024 * 1024;
inline constexpr std::string_view kClientProbe = "clientProbe";
inline constexpr std::string_view kDiagnosticThroughput = "diagnosticThroughput";

struct NodeQualitySample : json::RecordForms<NodeQualitySample> {
    std::string node_id;
    std::string sampled_at;
    std::string source;
    std::optional<double> rtt_ms;
    std::optional<double> loss_rate;
    std::optional<double> bandwidth_hint_mbps;
    std::optional<double> handshake_ms;
    std::optional<double> open_ack_ms;
    std::optional<double> server_load;
    std::optional<std::string> error_class;

    bool operator==(const NodeQualitySample&) const = default;
    static const json::RecordSchema<NodeQualitySample>& schema();
};

struct NodeQualityStoreFile : json::RecordForms<NodeQualityStoreFile> {
    std::uint32_t version = 1;
    std::map<std::string, std::vector<NodeQualitySample>> samples_by_node;

    bool operator==(const NodeQualityStoreFile&) const = default;
    static const json::RecordSchema<NodeQualityStoreFile>& schema();
};

// Every read-modify-write of the file and every summary read holds it; a
// holder that failed leaves it usable (the file is rewritten whole anyway).
std::mutex& node_quality_store_lock();

Result<platform::Path> node_quality_store_path();
// The stored file, or the empty store (version 1, no nodes) when it is
// missing, larger than the cap or does not read. Never fails.
NodeQualityStoreFile parse_node_quality_store();
Result<void> serialize_node_quality_store(const NodeQualityStoreFile& store);
// The file's text: the file layout and one line feed.
std::string node_quality_store_text(const NodeQualityStoreFile& store);

// Appends with retention: a throughput sample replaces earlier ones, and at
// most 12 samples remain, the oldest going first.
void append_node_quality_sample(std::vector<NodeQualitySample>& samples, NodeQualitySample sample);

Result<void> record_throughput_quality_sample(const std::string& node_id, double bandwidth_mbps,
                                              const std::optional<std::string>& error_class);

// A throughput measurement that could not reach the node through the
// connection to it: a "diagnosticThroughput" sample with the error class and
// no bandwidth, which replaces the node's earlier throughput sample as any
// does, so an old healthy figure is not shown beside a node that failed (the
// summary counts it as failed and names its class).
Result<void> record_throughput_quality_failure(const std::string& node_id, const std::string& error_class);

}  // namespace pyrrox::node_quality
