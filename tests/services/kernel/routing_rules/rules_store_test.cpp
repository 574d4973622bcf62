// The routing-rules store against a temporary machine and local HTTP servers:
// seed, local and remote sources, every way a remote fetch can fail, and the
// rule that only https (or http to this machine) is ever fetched.
#include "services/kernel/routing_rules/rules_store.h"

#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "services/kernel/routing_rules/rule_strings.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::routing_rules {
namespace {

using testing::LocalHttpServer;

// Holds a disabled rule, a padded id and port, and an empty "full:" entry, so that the stored copy
// differs visibly from this text if it was normalised first.
constexpr const char* kSeed = R"({"version":"seed-1","updatedAt":null,"rules":[
  {"id":"off","enabled":false,"domain":["a.example"],"outboundTag":"direct"},
  {"id":" ads ","domain":["keyword:ads","full:"],"port":" 443 ","outboundTag":"blocked"}]})";
// The version "remote-7" occurs in no other document here, so seeing it proves that the rules in
// force came from the server.
constexpr const char* kRemote = R"({"version":"remote-7","rules":[{"id":"r","domain":["b.example"],"outboundTag":"selected-proxy"}]})";

// The map is captured by value, so the reader stays usable after the argument is gone. An absent
// name gives nullopt, while a name set to blank text gives that text; the precedence cases depend
// on this difference.
EnvironmentReader environment(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Creates the parent folders first, since the active file's folder does not exist before a first
// run. Binary mode keeps line ends as given, which byte-for-byte comparisons need, and the
// temporary stream closes at the end of the statement.
void write(const platform::Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A read failure comes back as its message in angle brackets, so a comparison fails with the cause
// in view and no separate check is needed.
std::string read(const platform::Path& path) {
    auto text = platform::read_file(path);
    return text ? *text : "<" + text.error() + ">";
}

// Gives each test its own machine and installation folder. The seed lies under the installation
// and the active document under roaming application data, so a test can damage or remove one
// without touching the other.
class RulesStore : public ::testing::Test {
protected:
    void SetUp() override {
        write(resources() / "routing-rules.json", kSeed);
        write(resources() / "sing-box-rule-set-version.json", R"({"resolvedVersion":"geo-9"})");
    }
    platform::Path resources() const { return base_.path() / "binaries"; }
    platform::Path active() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "routing-rules.json"; }
    // With no arguments no remote address is configured and the refresh works from local files
    // alone. The active path is not passed in: the store has to find it for itself, and active()
    // says where the tests expect it.
    Result<RoutingRulesRefresh> refresh(std::map<std::string, std::string> env = {}, std::string root = {}) {
        RefreshOptions options;
        options.environment = environment(std::move(env));
        options.extra_root_pem = std::move(root);
        return refresh_routing_rules(base_.path(), {"cp.example"}, options);
    }

    testing::TempMachine machine_;
    testing::TempDir base_;
};

TEST_F(RulesStore, FirstRunCopiesTheNormalisedSeedThenReadsTheLocalDocument) {
    auto first = refresh();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->state.active_source, "seed");
    EXPECT_EQ(first->state.active_version, "seed-1");
    EXPECT_EQ(first->state.geodata_version, "geo-9");
    EXPECT_EQ(first->state.active_file_path, active().string());
    EXPECT_EQ(first->state.seed_file_path, (resources() / "routing-rules.json").string());
    // The caller's "cp.example" must come back merged with the service host, in the order the list
    // function gives.
    EXPECT_EQ(first->state.control_plane_direct_domains, with_service_api_host_rules({"cp.example"}));
    EXPECT_FALSE(first->state.remote_url);
    EXPECT_FALSE(first->state.last_error);
    // The time must be in UTC written as "+00:00", not "Z", with a fraction of three, six or nine
    // digits or none at all. regex_match covers the whole text, so nothing may follow.
    EXPECT_TRUE(std::regex_match(*first->state.last_synced_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    // Of the two seed rules the disabled one is gone, which leaves "ads" at index 0.
    ASSERT_EQ(first->bundle.rules.size(), 1u);
    EXPECT_EQ(first->bundle.rules[0].domain, (std::vector<std::string>{"keyword:ads"}));
    ASSERT_EQ(first->drops.size(), 1u);
    EXPECT_EQ(first->drops[0].describe(), R"(rule "ads": "full:": empty value)");
    // Pins the stored form byte for byte: two-space indent, trimmed values, absent conditions
    // written out as [] or null, and no line break at the end.
    EXPECT_EQ(read(active()), R"({
  "version": "seed-1",
  "updatedAt": null,
  "rules": [
    {
      "id": "ads",
      "enabled": true,
      "domain": [
        "keyword:ads"
      ],
      "ip": [],
      "port": "443",
      "network": null,
      "outboundTag": "blocked"
    }
  ]
})");

    write(resources() / "routing-rules.json", R"({"rules":[]})");  // a newer seed does not replace the active one
    auto second = refresh();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->state.active_source, "local");
    // Equality shows that normalising is stable: the stored document is read and normalised again
    // without any change.
    EXPECT_EQ(second->bundle, first->bundle);
}

TEST_F(RulesStore, DamagedOrMissingDocumentsFailTheRefreshAndNothingIsOverwritten) {
    write(active(), "{\"rules\": [}");
    // A remote address is configured, yet the refresh must fail with the parse error of the local
    // document. The stray "}" is the 12th character, which is the column named.
    auto damaged = refresh({{"PYRROX_ROUTING_RULES_URL", "http://127.0.0.1:1/x"}});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "expected value at line 1 column 12");
    // The damaged text must still be there, so that neither the seed nor a remote document
    // silently takes the place of a user's file.
    EXPECT_EQ(read(active()), "{\"rules\": [}");

    std::filesystem::remove(active());
    // With the active document and the seed both gone there is nothing to start from. Error 2
    // means "file not found" on Windows and on Linux alike, so the check does not depend on the
    // system's wording.
    std::filesystem::remove(resources() / "routing-rules.json");
    auto missing = refresh();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    write(resources() / "routing-rules.json", "{}");
    // The rule-set version file is read in the refresh too, and text that is not JSON must fail it
    // and not merely leave the geodata version empty.
    write(resources() / "sing-box-rule-set-version.json", "not json");
    EXPECT_FALSE(refresh());
}

TEST_F(RulesStore, RemoteDocumentsAndEveryWayAFetchFails) {
    // Declared before the server because the handlers hold it by reference: locals are destroyed
    // in reverse order, so the server stops before this string goes.
    const std::string valid = kRemote;
    LocalHttpServer server([&](httplib::Server& s) {
        s.Get("/valid", [&](const httplib::Request&, httplib::Response& r) { r.set_content(valid, "application/json"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
        s.Get("/html", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html></html>", "text/html"); });
        s.Get("/over", [](const httplib::Request&, httplib::Response& r) {
            // One byte over the limit. The body is nothing but spaces, so an answer about size and
            // not about JSON shows that the limit is applied before parsing.
            r.set_content(std::string(kRemoteBodyLimit + 1, ' '), "application/json");
        });
        s.Get("/at-limit", [&](const httplib::Request&, httplib::Response& r) {
            // Pads the document with spaces to exactly the limit. JSON allows blanks after the
            // value, so this body must be accepted, which marks the limit itself as still
            // permitted.
            r.set_content(valid + std::string(kRemoteBodyLimit - valid.size(), ' '), "application/json");
        });
        s.Get("/trailing", [&](const httplib::Request&, httplib::Response& r) { r.set_content(valid + " {}", "application/json"); });
        s.Get("/bom", [&](const httplib::Request&, httplib::Response& r) { r.set_content("\xEF\xBB\xBF" + valid, "application/json"); });
        // The target would pass the address check, being plain http to this machine, but the
        // redirect must still end in a request error.
        s.Get("/to-plain", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://127.0.0.1:1/valid"); });
    });
    // Points at a port where nothing listens, for a failure to connect without leaving the
    // machine.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/rules";
    struct Case {
        std::string url;
        std::optional<std::string> error;  // none: applied
    };
    // Failures come first and the two successes last. An address that is refused outright gets its
    // own message before any request, while transport errors repeat the configured address, even
    // when a redirect was involved.
    const std::vector<Case> cases{
        {server.url("/missing"), "remote routing rule request failed status=404 Not Found"},
        {server.url("/html"), "error decoding response body"},
        {server.url("/over"), "remote routing rule body too large (limit 4194304 bytes)"},
        {server.url("/trailing"), "error decoding response body"},
        {server.url("/bom"), "error decoding response body"},
        {closed, "error sending request for url (" + closed + ")"},
        {server.url("/to-plain"), "error sending request for url (" + server.url("/to-plain") + ")"},
        {"file:///etc/passwd", "remote routing rule url refused (file:///etc/passwd): https required"},
        {"http://192.0.2.10/rules", "remote routing rule url refused (http://192.0.2.10/rules): https required"},
        {"::not a url", "builder error: relative URL without a base"},
        {server.url("/at-limit"), std::nullopt},
        {server.url("/valid"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The blank and the tab around the address must be trimmed, as the comparison of
        // remote_url with the bare address shows.
        auto out = refresh({{"PYRROX_ROUTING_RULES_URL", " " + c.url + "\t"}});
        // A failed fetch is not a failed refresh: the call succeeds with the seed or local rules,
        // and the failure is told in last_error alone.
        ASSERT_TRUE(out) << c.url << ": " << out.error();
        EXPECT_EQ(out->state.remote_url, c.url);
        EXPECT_EQ(out->state.last_error, c.error) << c.url;
        EXPECT_EQ(out->state.remote_applied, !c.error) << c.url;
        if (c.error) {
            // The source is "seed" for the first case and "local" for later ones, because the
            // first refresh stores the seed. The check therefore excludes "remote" and names
            // neither.
            EXPECT_NE(out->state.active_source, "remote") << c.url;
            EXPECT_NE(out->state.active_version, "remote-7") << c.url;
        } else {
            EXPECT_EQ(out->state.active_source, "remote");
            EXPECT_EQ(out->state.active_version, "remote-7");
            std::string stored = read(active());
            EXPECT_EQ(stored.back(), '}');
            // The stored file is the normalised bundle written anew, not the received bytes, so
            // the padding of the limit-sized body is gone and the text ends in "}".
            EXPECT_EQ(stored, out->bundle.serialize_pretty());
            // Removes the stored remote document so that the next case starts from the seed and
            // cannot find "remote-7" left behind by this one.
            std::filesystem::remove(active());
        }
    }
    // A stored remote document stays in force as the local one.
    ASSERT_TRUE(refresh({{"PYRROX_ROUTING_RULES_URL", server.url("/valid")}}));
    auto later = refresh({{"PYRROX_ROUTING_RULES_URL", closed}});
    ASSERT_TRUE(later);
    // The source says where this run read its rules, not where they first came from, so it is
    // "local" beside a version of "remote-7".
    EXPECT_EQ(later->state.active_source, "local");
    EXPECT_EQ(later->state.active_version, "remote-7");
}

TEST_F(RulesStore, HttpsDocumentsAreFetchedWithTheTrustedAuthority) {
    // Declared before the server so that the folder with its key and certificate files outlives
    // it.
    testing::TempDir tls_dir;
    auto certificates = testing::make_test_certificates();
    LocalHttpServer server(
        [](httplib::Server& s) {
            s.Get("/rules", [](const httplib::Request&, httplib::Response& r) { r.set_content(kRemote, "application/json"); });
        },
        testing::write_server_tls_files(certificates, tls_dir));
    // Passes the test authority as an extra root, since the system's own roots do not know the
    // authority that signed the server's certificate.
    auto out = refresh({{"PYRROX_ROUTING_RULES_URL", server.url("/rules")}}, certificates.ca_pem);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->state.last_error, std::nullopt);
    EXPECT_EQ(out->state.active_source, "remote");
}

TEST(RemoteRoutingRulesUrl, OnlyHttpsOrPlainHttpToThisMachine) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://rules.example/r.json", true},   {"HTTPS://rules.example/r.json", true},
        {"http://127.0.0.1:8080/r", true},        {"http://127.9.8.7/r", true},
        {"http://localhost/r", true},             {"http://[::1]:9/r", true},
        {"http://LOCALHOST/r", true},             {"http://0x7f.1/r", true},
        {"http://rules.example/r", false},        {"http://128.0.0.1/r", false},
        {"http://localhost.rules.example/r", false}, {"http://[::2]/r", false},
        {"file:///C:/rules.json", false},         {"ftp://127.0.0.1/r", false},
        {"http://127.0.0.1@rules.example/r", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(check_remote_routing_rules_url(url).ok(), allowed) << url;
}

// The first name decides as soon as it holds readable text, even blank text: "   " yields no
// address and the second name is not consulted. A value that is not valid UTF-8 counts as not set,
// so the second name is used.
TEST(RemoteRoutingRulesUrl, EnvironmentPrecedenceAndTrimming) {
    const std::string first = "PYRROX_ROUTING_RULES_URL", second = "ZAROVOZOR_AVIZIRU_ZIVID_IRE";
    const std::vector<std::pair<std::map<std::string, std::string>, std::optional<std::string>>> cases{
        {{}, std::nullopt},
        {{{first, " https://a.example/r "}}, "https://a.example/r"},
        {{{first, "   "}, {second, "https://b.example/r"}}, std::nullopt},
        {{{second, "\u3000https://b.example/r\n"}}, "https://b.example/r"},
        {{{first, "\xFF"}, {second, "https://b.example/r"}}, "https://b.example/r"},
        {{{first, "https://a.example/r"}, {second, "https://b.example/r"}}, "https://a.example/r"},
    };
    for (const auto& [env, expected] : cases) EXPECT_EQ(remote_routing_rules_url(environment(env)), expected);
}

// "version" wins whenever the key is present, so a null there yields nothing and "resolvedVersion"
// is not tried. A number is not turned into text, and a document that is not an object yields
// nothing.
TEST(RuleSetManifest, VersionThenResolvedVersion) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"({"version":"v1","resolvedVersion":"r1"})", "v1"},
        {R"({"resolvedVersion":"r1"})", "r1"},
        {R"({"version":null,"resolvedVersion":"r1"})", std::nullopt},
        {R"({"version":3})", std::nullopt},
        {R"(["v1"])", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(manifest_geodata_version(json::Value::parse(text)), expected) << text;
    }
}

}  // namespace
}  // namespace pyrrox::routing_rules
