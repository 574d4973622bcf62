#include "services/common/node_quality/quality_store.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::node_quality {
namespace {

NodeQualitySample probe(const std::string& id, double rtt) {
    NodeQualitySample s;
    s.node_id = id;
    s.sampled_at = "2024-05-01T10:00:00+00:00";
    s.source = std::string(kClientProbe);
    s.rtt_ms = rtt;
    s.handshake_ms = rtt;
    return s;
}

NodeQualitySample throughput(const std::string& id, double mbps) {
    NodeQualitySample s;
    s.node_id = id;
    s.sampled_at = "2024-05-01T10:00:00+00:00";
    s.source = std::string(kDiagnosticThroughput);
    s.bandwidth_hint_mbps = mbps;
    return s;
}

std::vector<double> rtts(const std::vector<NodeQualitySample>& list) {
    std::vector<double> out;
    for (const auto& s : list) out.push_back(s.rtt_ms.value_or(-s.bandwidth_hint_mbps.value_or(0)));
    return out;
}

TEST(NodeQualityRetention, KeepsTwelveAndOneThroughputSample) {
    std::vector<NodeQualitySample> list;
    for (int i = 1; i <= 13; ++i) append_node_quality_sample(list, probe("n", i));
    EXPECT_EQ(rtts(list), (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

    list = {throughput("n", 1), probe("n", 10), throughput("n", 2), probe("n", 20)};
    append_node_quality_sample(list, throughput("n", 3));
    EXPECT_EQ(rtts(list), (std::vector<double>{10, 20, -3}));

    list.clear();
    for (int i = 1; i <= 12; ++i) append_node_quality_sample(list, probe("n", i));
    append_node_quality_sample(list, throughput("n", 50));
    EXPECT_EQ(rtts(list), (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -50}));
    for (int i = 13; i <= 23; ++i) append_node_quality_sample(list, probe("n", i));
    EXPECT_EQ(list.front().source, kDiagnosticThroughput);  // now the oldest of 12
    append_node_quality_sample(list, probe("n", 24));
    EXPECT_NE(list.front().source, kDiagnosticThroughput);

    list.clear();
    for (int i = 1; i <= 20; ++i) list.push_back(probe("n", i));  // as a hand-written file may hold
    append_node_quality_sample(list, probe("n", 21));
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front().rtt_ms, 10);
}

TEST(NodeQualityStore, FileRoundTripAndUnreadableFiles) {
    testing::TempMachine machine;
    NodeQualityStoreFile empty = parse_node_quality_store();
    EXPECT_EQ(empty.version, 1u);
    EXPECT_TRUE(empty.samples_by_node.empty());
    auto path = node_quality_store_path().value();
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(record_throughput_quality_sample("n1", 42.5, std::nullopt));
    NodeQualityStoreFile one = parse_node_quality_store();
    ASSERT_EQ(one.samples_by_node.at("n1").size(), 1u);
    EXPECT_EQ(one.samples_by_node.at("n1")[0].bandwidth_hint_mbps, 42.5);

    auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
    write(R"({"version":7,"samplesByNode":{"a":[{"nodeId":"a","sampledAt":"t","source":"clientProbe","rttMs":40}],"b":[]}})");
    NodeQualityStoreFile seven = parse_node_quality_store();
    EXPECT_EQ(seven.version, 7u);
    ASSERT_TRUE(serialize_node_quality_store(seven));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"version\": 7,"), std::string::npos);
    EXPECT_NE(text.find("\"rttMs\": 40.0,"), std::string::npos);
    EXPECT_NE(text.find("\"b\": []"), std::string::npos);
    EXPECT_NE(text.find("\"errorClass\": null"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    for (const char* bad : {R"({"version":1,"samplesByNode":{"a":[{"nodeId":"a","sampledAt":"t"}]}})",
                            R"({"version":1,"samplesByNode":{"a":[{"nodeId":"a","sampledAt":"t","source":"x","rttMs":"40"}]}})",
                            R"({"version":1,"samplesByNode":{}} trailing)"}) {
        write(bad);
        EXPECT_TRUE(parse_node_quality_store().samples_by_node.empty()) << bad;
    }
    ASSERT_TRUE(record_throughput_quality_sample("n2", 1, std::nullopt));
    EXPECT_EQ(parse_node_quality_store().samples_by_node.size(), 1u);  // the bad file was simply replaced

    write(R"({"version":1,"samplesByNode":{"a":[["a","t","clientProbe",1,null,null,null,null,null,null]],"a":[]}})");
    EXPECT_TRUE(parse_node_quality_store().samples_by_node.at("a").empty());  // the last of a repeated node id
    EXPECT_EQ(NodeQualityStoreFile{}.serialize_pretty(), "{\n  \"version\": 1,\n  \"samplesByNode\": {}\n}");
}

// The file lies in the user's roaming folder: it is read up to its cap, and a
// larger one counts as unreadable without being read.
TEST(NodeQualityStore, ReadsUpToItsCap) {
    testing::TempMachine machine;
    auto path = node_quality_store_path().value();
    const std::string store = R"({"version":1,"samplesByNode":{"a":[]}})";
    struct Case {
        std::uint64_t size;
        bool read;
    };
    for (const Case& c : {Case{kNodeQualityFileMaxBytes, true}, Case{kNodeQualityFileMaxBytes + 1, false}}) {
        SCOPED_TRACE(c.size);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << store << std::string(c.size - store.size(), ' ');
        }
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        EXPECT_EQ(parse_node_quality_store().samples_by_node.count("a"), c.read ? 1u : 0u);
    }
}

}  // namespace
}  // namespace pyrrox::node_quality
