// The TUN DNS record: its DNS part built from an adapter row, its writers, its
// strict reader in both forms, and the inert test recovery asks.
#include "services/network/windows_tun_recovery/tun_dns_observation.h"

#include <gtest/gtest.h>

#include "foundation/sha256.h"

namespace pyrrox::windows_tun_recovery {
namespace {

// Builds adapter rows from DNS server texts, turns them into observation records and checks how
// these are classified, written, read back and judged inert. observe_tun_dns_assignments fills
// only the DNS part of a record; route, recovery and activity fields stay at their defaults until
// a test sets them. The reader tests start from JSON instead and compare the object form with the
// positional form. The last test skips both and sets the verdict fields of a record by hand.
NativeAdapterRow row_with_dns(const std::vector<std::string>& servers) {
    NativeAdapterRow row;
    row.interface_index = 30;
    row.ipv6_interface_index = 30;
    // The parse result is dereferenced unchecked, so the texts passed in must be valid addresses.
    for (const auto& s : servers) row.dns_servers.push_back(*ip::parse_address(s));
    return row;
}

TEST(TunDnsAssignments, ClassifiesEachServerAndAttributesTheWriter) {
    struct Case {
        // The four numbers are the expected counts per class. Each server falls into exactly one
        // class, so in every case they add up to the length of the list.
        std::vector<std::string> servers;
        std::uint64_t placeholder, non_routable, config, other;
        std::string attribution;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0, 0, 0, "no-effective-dns-assignment"},
        {{"172.19.0.2", "fdfe:dcba:9876::2"}, 0, 0, 2, 0, "matches-pyrrox-config-writer-not-proven"},
        {{"172.19.0.2", "9.9.9.9"}, 0, 0, 1, 1, "mixed-assignments-writer-unknown"},
        {{"2001:db8::53"}, 0, 0, 0, 1, "not-current-pyrrox-config-writer-unknown"},
        {{"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}, 3, 0, 0, 0,
         "windows-placeholder-pattern-writer-not-proven"},
        {{"fec0:0:0:ffff::4"}, 0, 0, 0, 1, "not-current-pyrrox-config-writer-unknown"},
        {{"169.254.1.1", "127.0.0.1", "::1", "fe80::1", "0.0.0.0", "ff02::fb"}, 0, 6, 0, 0,
         "no-effective-dns-assignment"},
        {{"172.19.0.3", "fdfe:dcba:9876::1"}, 0, 0, 0, 2, "not-current-pyrrox-config-writer-unknown"},
    };
    for (const auto& c : cases) {
        auto r = observe_tun_dns_assignments(row_with_dns(c.servers), false);
        SCOPED_TRACE(::testing::PrintToString(c.servers));
        // Ignored and placeholder servers still count as assigned and still get an entry; only the
        // class counters tell them apart.
        EXPECT_EQ(r.assigned_count, c.servers.size());
        EXPECT_EQ(r.entries.size(), c.servers.size());
        EXPECT_EQ(r.windows_placeholder_count, c.placeholder);
        EXPECT_EQ(r.ignored_non_routable_count, c.non_routable);
        EXPECT_EQ(r.current_pyrrox_config_match_count, c.config);
        EXPECT_EQ(r.other_or_unknown_count, c.other);
        EXPECT_EQ(r.writer_attribution, c.attribution);
    }
}

TEST(TunDnsAssignments, EntriesKeepOrderAndOnlyFingerprints) {
    // The first address is spelled with an extra zero group, and the second is given twice. Order
    // and duplicates survive, so three servers give three entries.
    auto r = observe_tun_dns_assignments(row_with_dns({"fdfe:dcba:9876:0::2", "172.19.0.2", "172.19.0.2"}), true);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].family, "ipv6");
    // The fingerprint hashes the RFC 5952 text, whatever form the address came in.
    EXPECT_EQ(r.entries[0].address_fingerprint, "sha256:" + sha256_hex("fdfe:dcba:9876::2"));
    EXPECT_EQ(r.entries[1].family, "ipv4");
    EXPECT_EQ(r.entries[1].classification, "matches-current-pyrrox-config");
    // Equal addresses give equal fingerprints, so repeats can be recognised without the address
    // being stored.
    EXPECT_EQ(r.entries[1].address_fingerprint, r.entries[2].address_fingerprint);
    EXPECT_TRUE(r.identity_confirmed);
    EXPECT_EQ(r.concurrent_writer_evidence, "not-collected-no-writer-audit");
    EXPECT_TRUE(r.current_kernel_can_write_interface_dns);
    // The address must not appear in the written text, only its hash.
    EXPECT_EQ(r.serialize().find("172.19.0.2"), std::string::npos);
    // Unset means not judged yet, which differs from a false verdict. Building the DNS part must
    // not decide it.
    EXPECT_FALSE(r.recovery_inert.has_value());
}

TEST(TunDnsWriters, WriteAllKeysInOrderWithNullsAndReadBack) {
    NativeTunDnsObservation record;
    // Optional fields without a value are written as null rather than left out, and plain fields
    // with their zero, false or empty value. A reader of the text therefore finds all 27 keys in
    // every record.
    EXPECT_EQ(record.serialize(),
              R"({"interfaceIndex":0,"ipv6InterfaceIndex":0,"assignedCount":0,"windowsPlaceholderCount":0,)"
              R"("currentPyrroxConfigMatchCount":0,"otherOrUnknownCount":0,"ignoredNonRoutableCount":0,)"
              R"("identityConfirmed":false,"identityStatus":"","identityObservationError":null,)"
              R"("actualGuidFingerprint":null,"expectedGuidFingerprint":null,"assignedUnicastCount":0,)"
              R"("meaningfulUnicastCount":0,"linkLocalUnicastCount":0,"unspecifiedUnicastCount":0,)"
              R"("effectiveGatewayCount":0,"attachedRouteCount":null,"hazardousRouteCount":null,)"
              R"("recoveryInert":null,"recoveryInactivePreserved":null,"interfaceActive":null,)"
              R"("recoveryObservationError":null,"writerAttribution":"","concurrentWriterEvidence":"",)"
              R"("currentKernelCanWriteInterfaceDns":false,"entries":[]})");

    auto built = observe_tun_dns_assignments(row_with_dns({"172.19.0.2", "1.1.1.1"}), false);
    // Setting some of the optional fields makes the round trip below cover filled ones as well as
    // nulls.
    built.hazardous_route_count = 2;
    built.recovery_inert = false;
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    // Writes the key and its array into the object that is already open, so the caller has to
    // begin and end that object.
    NativeTunDnsObservation::serialize_list(w, "tunDnsObservations", {built, record});
    w.end_object();
    auto text = w.take();
    EXPECT_TRUE(text.starts_with(R"({"tunDnsObservations":[{"interfaceIndex":30,)")) << text;

    auto value = built.to_value();
    ASSERT_TRUE(value.ok());
    // The count includes the null fields, as in the written text.
    EXPECT_EQ((*value).size(), 27u);
    EXPECT_TRUE((*value)["interfaceActive"].is_null());
    auto back = NativeTunDnsObservation::from_value(*value);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, built);
}

TEST(TunDnsReader, ReadsStrictlyInObjectAndArrayForm) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Missing and unknown keys are accepted, but a wrong type is not converted. Null passes only
    // for optional fields: attachedRouteCount may be null, assignedCount may not. 4294967295 is
    // the largest 32-bit value, so one more fails for interfaceIndex. An entry may be an array of
    // its three strings, but a fourth element or a bare string fails.
    const std::vector<Case> cases = {
        {"{}", true},
        {R"({"unknownKey":[1,{"x":2}],"assignedCount":2})", true},
        {R"({"assignedCount":-1})", false},
        {R"({"assignedCount":1.5})", false},
        {R"({"assignedCount":"1"})", false},
        {R"({"assignedCount":null})", false},
        {R"({"attachedRouteCount":null})", true},
        {R"({"interfaceIndex":4294967295})", true},
        {R"({"interfaceIndex":4294967296})", false},
        {R"({"identityConfirmed":1})", false},
        {R"({"identityStatus":7})", false},
        {R"({"entries":null})", false},
        {R"({"entries":[["ipv4","non-routable","sha256:ab"]]})", true},
        {R"({"entries":["ipv4"]})", false},
        {R"({"entries":[["a","b","c","d"]]})", false},
        {R"({"entries":[{"family":1}]})", false},
        {"[1,2,3]", true},
        {"[]", true},
        {"null", false},
        {"true", false},
        {"3", false},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        auto value = json::Value::parse(c.text);
        EXPECT_EQ(NativeTunDnsObservation::from_value(value).ok(), c.ok) << c.text;
    }

    auto empty = NativeTunDnsObservation::from_value(json::Value::parse("{}"));
    EXPECT_EQ(*empty, NativeTunDnsObservation{});
    auto short_array = *NativeTunDnsObservation::from_value(json::Value::parse("[1,2,3]"));
    // Array elements fill the fields by position: 1, 2 and 3 land in the first three, and the
    // fields after them keep their defaults.
    EXPECT_EQ(short_array.interface_index, 1u);
    EXPECT_EQ(short_array.ipv6_interface_index, 2u);
    EXPECT_EQ(short_array.assigned_count, 3u);
    EXPECT_EQ(short_array.writer_attribution, "");
    auto entry_array = *NativeTunDnsObservation::from_value(
        json::Value::parse(R"({"entries":[["ipv4","non-routable","sha256:ab"]]})"));
    auto entry_object = *NativeTunDnsObservation::from_value(json::Value::parse(
        R"({"entries":[{"family":"ipv4","classification":"non-routable","addressFingerprint":"sha256:ab"}]})"));
    // Both entry forms must give the same record, so array order and object keys have to stay in
    // step.
    EXPECT_EQ(entry_array, entry_object);

    // All 27 in order read like the object; a 28th fails.
    NativeTunDnsObservation full = observe_tun_dns_assignments(row_with_dns({"9.9.9.9"}), true);
    // With these two set, the array below holds values as well as nulls among its optional
    // elements.
    full.hazardous_route_count = 0;
    full.recovery_observation_error = "x";
    json::Value positional = json::Value::array();
    // The schema's field order is the positional format. Reordering the fields would change the
    // meaning of arrays already written.
    for (const auto& f : NativeTunDnsObservation::schema().fields()) positional.push_back(*f.to_value(full));
    ASSERT_EQ(positional.size(), 27u);
    auto read = NativeTunDnsObservation::from_value(positional);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, full);
    // A short array is filled up with defaults, but a surplus element is refused instead of
    // ignored.
    positional.push_back(0);
    EXPECT_FALSE(NativeTunDnsObservation::from_value(positional).ok());

    // Read from text, a repeated key fails.
    EXPECT_FALSE(NativeTunDnsObservation::deserialize(R"({"identityStatus":"a","identityStatus":"b"})").ok());
    // The same key given once is accepted, so the failure above comes from the repetition alone.
    EXPECT_TRUE(NativeTunDnsObservation::deserialize(R"({"identityStatus":"a"})").ok());
}

TEST(TunDnsReader, InertTestLooksOnlyAtTheVerdictsAndWhatIsEffective) {
    // The baseline for the second way to be inert: not inert by verdict, but preserved, known to
    // be inactive and known to have no hazardous route. Placeholder servers, unicast addresses and
    // the assigned count are set on purpose, since they must not block it.
    NativeTunDnsObservation preserved;
    preserved.recovery_inert = false;
    preserved.recovery_inactive_preserved = true;
    preserved.interface_active = false;
    preserved.hazardous_route_count = 0;
    preserved.windows_placeholder_count = 3;
    preserved.meaningful_unicast_count = 2;
    preserved.assigned_count = 4;  // counts need not agree with the entries

    NativeTunDnsObservation inert;
    // The first way to be inert: the verdict alone decides when no error is set, even with five of
    // the kernel's own DNS servers counted.
    inert.recovery_inert = true;
    inert.current_pyrrox_config_match_count = 5;

    struct Case {
        std::string name;
        NativeTunDnsObservation record;
        bool inert;
    };
    // The record is taken by value, so each case changes its own copy and the baselines stay
    // intact.
    auto with = [](NativeTunDnsObservation r, auto change) {
        change(r);
        return r;
    };
    // Each case after a baseline changes one field, so a wrong result points to that field. An
    // empty error text still blocks, because its presence counts and not its content. Unknown
    // activity or routes block just like bad ones: an unset value is not taken as inactive or as
    // zero.
    const std::vector<Case> cases = {
        {"default", NativeTunDnsObservation{}, false},
        {"inert despite counts", inert, true},
        {"inert with identity error", with(inert, [](auto& r) { r.identity_observation_error = "x"; }), false},
        {"inert with recovery error", with(inert, [](auto& r) { r.recovery_observation_error = ""; }), false},
        {"inactive preserved", preserved, true},
        {"activity unknown", with(preserved, [](auto& r) { r.interface_active.reset(); }), false},
        {"active", with(preserved, [](auto& r) { r.interface_active = true; }), false},
        {"routes unknown", with(preserved, [](auto& r) { r.hazardous_route_count.reset(); }), false},
        {"hazardous route", with(preserved, [](auto& r) { r.hazardous_route_count = 1; }), false},
        {"gateway", with(preserved, [](auto& r) { r.effective_gateway_count = 1; }), false},
        {"own dns", with(preserved, [](auto& r) { r.current_pyrrox_config_match_count = 1; }), false},
        {"other dns", with(preserved, [](auto& r) { r.other_or_unknown_count = 1; }), false},
        {"not preserved", with(preserved, [](auto& r) { r.recovery_inactive_preserved.reset(); }), false},
    };
    // The case name is printed on failure, since the records differ in only one field.
    for (const auto& c : cases) EXPECT_EQ(c.record.is_inert(), c.inert) << c.name;
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
