// The JSON-lines form: its golden text, the normalisation every event's
// details pass, the redaction of keys and messages, and "{}" for a line that
// cannot be written.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/build_info.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "services/recording/redaction/address_check.h"
#include "support/temp_machine.h"
#include "report_fixtures.h"

namespace pyrrox::manual_diagnostics {
namespace {

using session_testing::event_at;
using session_testing::report_normalization;
using session_testing::secret_event;
using session_testing::secret_texts;
using session_testing::session_of;

TEST(ManualEventLog, GoldenLinesInProgressAndEnded) {
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    auto first = event_at("2025-03-04T05:06:08+00:00", "runtime.transition", "Connected");
    first.details = json::Value{{"b", 1}, {"a", json::Value::array({true, nullptr})}};
    session.events.push_back(first);
    session.events.push_back(event_at("2025-03-04T05:06:09.5+00:00", "probe.event", "Probe"));
    const std::string version(build_info::kVersion);
    const std::string events =
        R"({"event":{"at":"2025-03-04T05:06:08+00:00","details":{"a":[true,null],"b":1},"key":"runtime.transition","message":"Connected"},"reportId":"r-1","schemaVersion":2,"type":"event"})"
        "\n"
        R"({"event":{"at":"2025-03-04T05:06:09.5+00:00","details":{},"key":"probe.event","message":"Probe"},"reportId":"r-1","schemaVersion":2,"type":"event"})"
        "\n";
    EXPECT_EQ(build_manual_diagnostic_event_log(session, std::nullopt, report_normalization),
              R"({"appVersion":")" + version +
                  R"(","endedAt":null,"platform":"windows","redaction":"default","reportId":"r-1","schemaVersion":2,"startedAt":"2025-03-04T05:06:07+00:00","type":"context"})"
                  "\n" + events);
    EXPECT_EQ(build_manual_diagnostic_event_log(session, "2025-03-04T05:07:00+00:00", report_normalization),
              R"({"appVersion":")" + version +
                  R"(","endedAt":"2025-03-04T05:07:00+00:00","platform":"windows","redaction":"default","reportId":"r-1","schemaVersion":2,"startedAt":"2025-03-04T05:06:07+00:00","type":"context"})"
                  "\n" + events);
}

TEST(ManualEventLog, SecretsOfDetailsKeysAndMessagesNeverReachTheLog) {
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    session.events.push_back(secret_event("2025-03-04T05:06:08+00:00"));
    const std::string log = build_manual_diagnostic_event_log(session, std::nullopt, report_normalization);
    for (const std::string& secret : secret_texts()) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    }
}

// The node the session's runtime snapshots reached leaves every text of both
// report forms: a message, a key, a member no key rule knows, in any dress.
TEST(ManualEventLog, TheSessionsNodeLeavesEveryTextOfBothForms) {
    testing::TempMachine machine;
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    auto snapshot = event_at("2025-03-04T05:06:08+00:00", "runtime.snapshot", "Runtime snapshot: connected");
    snapshot.details = json::Value{{"nodeConnectState", {{"domain", "Edge.Example.net"}, {"pinnedEndpointIp", "203.0.113.7"}}}};
    session.events.push_back(snapshot);
    auto page = event_at("2025-03-04T05:06:09+00:00", "ui.dial edge.example.net", "dial 203.0.113.7:443 failed");
    page.details = json::Value{{"address", "203.0.113.7"}, {"note", "EDGE.example.net down"}, {"peer", "[203.0.113.7]:1"}};
    session.events.push_back(page);
    const std::string log = build_manual_diagnostic_event_log(session, std::nullopt, report_normalization);
    const std::string text = render_manual_diagnostics_report(session, std::nullopt, report_normalization);
    for (const std::string& form : {log, text}) {
        for (const char* secret : {"edge.example.net", "Edge.Example.net", "EDGE.example.net", "203.0.113.7"}) {
            EXPECT_EQ(form.find(secret), std::string::npos) << secret << " in " << form;
        }
    }
    EXPECT_NE(log.find(R"("message":"dial [REDACTED-IP] failed")"), std::string::npos) << log;
    EXPECT_NE(text.find("ui.dial [REDACTED-DOMAIN] - dial [REDACTED-IP] failed\n"), std::string::npos) << text;
}

// The machine's own addresses a session's records name (a snapshot's
// baseline, the host's network signature) leave both report forms wherever
// they stand, under a key no value redaction looks at too.
TEST(ManualEventLog, TheMachinesOwnAddressesLeaveBothForms) {
    testing::TempMachine machine;
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    auto snapshot = event_at("2025-03-04T05:06:08+00:00", "runtime.snapshot", "Runtime snapshot: connected");
    snapshot.details = json::Value{{"sessionBaseline",
                                    {{"localIpv4", "192.168.77.23"}, {"nextHop", "192.168.77.1"},
                                     {"localIpv6", "2001:db8:77::23"}, {"ipv6NextHop", "fe80::77:1"},
                                     {"capturedAt", "2025-03-04T05:06:00+00:00"}}}};
    session.events.push_back(snapshot);
    auto change = event_at("2025-03-04T05:06:09+00:00", "network.change", "Network changed");
    change.details = json::Value{{"networkSignature", "ipv4|12|Ethernet|192.168.77.23|192.168.77.1|192.168.77.1|"
                                                      "ipv6|12|Ethernet|2001:db8:77::23|fe80::77:1|64"},
                                 {"gateway", "fe80::77:1"}};
    session.events.push_back(change);
    // Every form Windows' parsers read as one of them, in a message.
    const char* spellings[] = {"192.168.19735", "192.11029783", "0xc0.0xa8.0x4d.0x17", "0x0c0a84d17", "030052046427",
                               "0300.0250.0115.0000000027", "2001:db8:77::0.0.0.35.443", "fe80::0.119.0.1.443"};
    std::string message = "dial";
    for (const char* spelling : spellings) message += std::string(" ") + spelling;
    session.events.push_back(event_at("2025-03-04T05:06:10+00:00", "network.dial", message));
    const std::string log = build_manual_diagnostic_event_log(session, std::nullopt, report_normalization);
    const std::string text = render_manual_diagnostics_report(session, std::nullopt, report_normalization);
    const diagnostic_redaction::NodeIdentity identity = session_node_identity(session);
    for (const std::string& form : {log, text}) {
        for (const char* own : {"192.168.77.23", "192.168.77.1", "2001:db8:77::23", "fe80::77:1"}) {
            EXPECT_EQ(form.find(own), std::string::npos) << own << " in " << form;
        }
        for (const char* spelling : spellings) EXPECT_EQ(form.find(spelling), std::string::npos) << spelling << " in " << form;
        EXPECT_NE(form.find("ipv4|12|Ethernet|[REDACTED-IP]|"), std::string::npos) << form;
        const diagnostic_redaction::AddressesLeft left =
            diagnostic_redaction::find_addresses_left(form, identity.named_addresses());
        EXPECT_TRUE(left.named.empty() && !left.other) << form;
    }
    // The self check sees each of them in what was recorded.
    for (const char* spelling : spellings) {
        EXPECT_FALSE(diagnostic_redaction::find_addresses_left(spelling, identity.named_addresses()).named.empty())
            << spelling;
    }
}

TEST(ManualEventLog, ALineThatCannotBeWrittenIsAnEmptyObject) {
    auto session = session_of("r-1", "s");
    session.events.push_back(event_at("a1"));
    session.events.push_back(event_at("a2"));
    int calls = 0;
    const std::string log = build_manual_diagnostic_event_log(session, std::nullopt, [&](const json::Value& details) {
        if (++calls == 1) throw std::runtime_error("cannot normalise");
        return details;
    });
    const auto second_line = log.find('\n') + 1;
    EXPECT_EQ(log.substr(second_line, 3), "{}\n");
    EXPECT_NE(log.find(R"("at":"a2")", second_line), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
