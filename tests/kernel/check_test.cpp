// `version` and `check`: the client's documents pass silently; every refusal
// is one FATAL line naming its cause; older releases on request.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "kernel/client_documents.h"

namespace pyrrox::testing {
namespace {

// Runs the kernel's command line on documents and judges it by exit code, output and error text.
// The check helper writes the rule set that the client documents name, then the document, and only
// then runs `check -c` on its path, so a refusal comes from what a test changed and not from an
// absent file. Tests that need another command, a raw file or a different working directory call
// run_kernel_command themselves. The documents come from client_documents.h by value and are
// edited by index, so these tests depend on the order of inbounds, outbounds, rules and rule sets
// there.
ProcessResult check(const TempDir& dir, const Document& document, const Environment& env = {}) {
    write_shipped_rule_set(dir);
    std::string path = write_document(dir, document);
    return run_kernel_command(dir, {"check", "-c", path}, env);
}

TEST(KernelCommandLine, VersionLeadsWithTheReleaseOfTheManifest) {
    TempDir dir;
    ProcessResult result = run_kernel_command(dir, {"version"});
    EXPECT_EQ(result.exit_code, 0);
    // Cutting at the first newline compares the leading line alone, so lines after it may change
    // freely.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "sing-box version 1.14.0");
    // The manifest is looked up beside the kernel executable, not in the temporary folder, so it
    // has to be placed there together with the binary.
    std::string manifest = read_file((std::filesystem::path(kernel_executable()).parent_path() / "sing-box-version.json").string());
    auto parsed = nlohmann::json::parse(manifest);
    EXPECT_EQ(parsed["version"], "1.14.0");
    EXPECT_EQ(parsed["artifact"], "sing-box.exe");
    EXPECT_EQ(parsed["sha256"], parsed["assets"]["x86_64-pc-windows-msvc"]["sha256"]);
    // A SHA-256 digest is 32 bytes, which gives 64 hex digits. This line also catches an absent
    // digest: indexing a missing key yields null, two nulls would compare equal above, and
    // get<std::string>() throws on null.
    EXPECT_EQ(parsed["sha256"].get<std::string>().size(), 64u);
}

TEST(KernelCommandLine, AnythingElseIsUsageWithExitOne) {
    TempDir dir;
    // The cases are no command, an unknown command, `check` without its option, `run` with a bare
    // path, and an unknown option. No config.json is written, so the usage text has to come from
    // the arguments alone.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"help"}, {"check"}, {"run", "config.json"}, {"check", "-x", "config.json"}}) {
        ProcessResult result = run_kernel_command(dir, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("Usage:"), std::string::npos);
    }
}

TEST(KernelCheck, ClientDocumentsPassWithoutOutput) {
    for (const Document& document : {proxy_document(), tun_document()}) {
        // A new folder for each document keeps the second pass from finding files left by the
        // first.
        TempDir dir;
        ProcessResult result = check(dir, document);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(KernelCheck, FatalLineIsRedUnlessColourIsOff) {
    TempDir dir;
    // The double braces make an object with one key; a single pair of braces would make the array
    // ["bogus", 1].
    std::string path = write_document(dir, Document{{"bogus", 1}});
    ProcessResult coloured = run_kernel_command(dir, {"check", "-c", path});
    // Comparing the whole text fixes three things at once: the colour codes wrap just the word
    // FATAL, the path is repeated as it was given, and nothing follows the newline.
    EXPECT_EQ(coloured.err, "\x1b[31mFATAL\x1b[0m[0000] decode config at " + path + ": json: unknown field \"bogus\"\n");
    ProcessResult plain = run_kernel_command(dir, {"--disable-color", "check", "-c", path});
    EXPECT_EQ(plain.err, "FATAL[0000] decode config at " + path + ": json: unknown field \"bogus\"\n");
    EXPECT_EQ(plain.exit_code, 1);
}

TEST(KernelCheck, ANumberBeyondADoubleIsRefusedNotACrash) {
    TempDir dir;
    const std::string path = (dir.path() / "config.json").string();
    // The text is written raw because a Document could not carry the number: a double ends near
    // 1.8e308, far below 1e400. The temporary stream closes at the end of this statement, so the
    // file is complete before the kernel opens it.
    std::ofstream(path) << R"({"log": {"level": "info", "timestamp": 1e400}})";
    ProcessResult result = run_kernel_command(dir, {"--disable-color", "check", "-c", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "FATAL[0000] decode config at " + path + ": number overflow parsing '1e400'\n");
}

// One way to spoil the TUN document. The change edits a copy made for that case, so faults do not
// add up from one case to the next, and the cause is searched for as a substring.
struct Refusal {
    std::string name;
    std::function<void(Document&)> change;
    std::string cause;  // a part of the one FATAL line
};

TEST(KernelCheck, RefusalsAreOneFatalLineNamingTheCause) {
    // Indices refer to tun_document after its merge: inbound 2 is the TUN, rule set 1 is the first
    // inline one, rule 6 is the logical reject, rule 9 holds domain_regex and rule 10 holds
    // port_range. Adding or moving a rule there shifts these numbers, and a case would then spoil
    // a different rule.
    const std::vector<Refusal> refusals = {
        {"unknown key deep in the tun inbound", [](Document& d) { d["inbounds"][2]["gso"] = true; },
         "json: unknown field \"gso\""},
        {"port as text", [](Document& d) { d["inbounds"][0]["listen_port"] = "22108"; },
         "cannot unmarshal string into inbounds[0].listen_port"},
        {"boolean as text", [](Document& d) { d["route"]["find_process"] = "true"; }, "cannot unmarshal string"},
        {"enumeration outside its words", [](Document& d) { d["inbounds"][2]["stack"] = "lwip"; }, "unknown value: lwip"},
        {"ip_cidr GEOIP:cn", [](Document& d) { d["route"]["rules"][0]["ip_cidr"] = {"GEOIP:cn"}; }, "GEOIP:cn"},
        {"port_range 1:x", [](Document& d) { d["route"]["rules"][10]["port_range"] = "1:x"; }, "bad port range: 1:x"},
        {"port_range 1:2:3", [](Document& d) { d["route"]["rules"][10]["port_range"] = "1:2:3"; }, "bad port range: 1:2:3"},
        {"bad regex", [](Document& d) { d["route"]["rules"][9]["domain_regex"] = {"(unclosed"}; }, "error parsing regexp"},
        {"missing .srs", [](Document& d) { d["route"]["rule_set"][0]["path"] = "sing-box-rule-set/geoip-cn.srs"; },
         "sing-box-rule-set/geoip-cn.srs"},
        {"empty inline rules", [](Document& d) { d["route"]["rule_set"][1]["rules"] = Document::array(); },
         "missing rules"},
        {"domain_resolver naming no server",
         [](Document& d) { d["outbounds"][0]["domain_resolver"]["server"] = "dns-remote"; },
         "domain resolver not found: dns-remote"},
        {"bad UUID", [](Document& d) { d["outbounds"][0]["uuid"] = "not-a-uuid"; }, "invalid UUID"},
        {"bad TUN prefix", [](Document& d) { d["inbounds"][2]["address"] = "172.19.0.1"; }, "no '/'"},
        {"bad duration", [](Document& d) {
             // The entry is appended as a fourth rule set, so the existing ones keep their
             // indices, and its interval is the field that must be named as the cause.
             d["route"]["rule_set"].push_back(
                 {{"type", "remote"}, {"tag", "r"}, {"format", "source"}, {"url", "http://127.0.0.1:1/r.json"},
                  {"update_interval", "soon"}});
         }, "invalid duration"},
        {"flow", [](Document& d) { d["outbounds"][0]["flow"] = "xtls-rprx-vision"; },
         "unsupported by the stand-in kernel: outbounds[0].flow (flow)"},
        {"REALITY", [](Document& d) { d["outbounds"][0]["tls"]["reality"] = {{"enabled", true}}; },
         "unsupported by the stand-in kernel: outbounds[0].tls.reality (REALITY)"},
        {"multiplex", [](Document& d) { d["outbounds"][0]["multiplex"] = {{"enabled", true}}; },
         "unsupported by the stand-in kernel: outbounds[0].multiplex"},
        {"grpc transport", [](Document& d) { d["outbounds"][0]["transport"] = {{"type", "grpc"}, {"service_name", "x"}}; },
         "unsupported by the stand-in kernel: outbounds[0].transport (transport grpc)"},
        {"untyped DNS server", [](Document& d) { d["dns"]["servers"][0] = {{"address", "local"}, {"tag", "dns-local"}}; },
         "json: unknown field \"address\""},
        {"logical rule without parts", [](Document& d) { d["route"]["rules"][6]["rules"] = Document::array(); },
         "missing rules"},
        {"a decoding fault wins over an earlier building fault", [](Document& d) {
             // Two faults in one document: rule 0 has a bad prefix, which is refused on its own in
             // an earlier case, and rule 9 has an unknown key. The later one must be reported, so
             // the whole document has to be decoded before the rules are built from it.
             d["route"]["rules"][0]["ip_cidr"] = {"GEOIP:cn"};
             d["route"]["rules"][9]["surprise"] = 1;
         }, "json: unknown field \"surprise\""},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        TempDir dir;
        Document document = tun_document();
        refusal.change(document);
        ProcessResult result = check(dir, document, {{"PYRROX_KERNEL_EMULATE", ""}});
        EXPECT_EQ(result.exit_code, 1);
        // One newline means one finished line, so a second fault or a usage text after the first
        // line fails the case.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // With position 0, rfind can match at the very start and nowhere else, which makes this a
        // prefix test.
        EXPECT_EQ(result.err.rfind("\x1b[31mFATAL\x1b[0m[0000] ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(refusal.cause), std::string::npos) << result.err;
    }
}

TEST(KernelCheck, SingleValuesStandInForListsAndEmptyTextIsAbsent) {
    TempDir dir;
    Document document = tun_document();
    // The client writes these three fields as lists; here a bare string or number replaces the
    // list and must be accepted as a list of one.
    document["route"]["rules"][0]["inbound"] = "socks-in";
    document["route"]["rules"][1]["port"] = 443;
    document["inbounds"][2]["dns_address"] = "172.19.0.2";
    // The stack is an enumeration that refuses unknown words such as lwip, yet empty text passes
    // as if the key were not there.
    document["inbounds"][2]["stack"] = "";
    ProcessResult result = check(dir, document);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(KernelCheck, RuleSetFilesAreReadAgainstTheWorkingDirectory) {
    TempDir dir;
    write_shipped_rule_set(dir);
    std::string path = write_document(dir, proxy_document());
    TempDir elsewhere;
    // The document and the rule set share a folder, but the command runs in another one. The
    // failure to open the file shows that the relative path is not resolved against the document's
    // own folder.
    ProcessResult moved = run_kernel_command(dir, {"check", "-c", path}, {}, elsewhere.path().string());
    EXPECT_EQ(moved.exit_code, 1);
    EXPECT_NE(moved.err.find("open sing-box-rule-set/geosite-cn.srs"), std::string::npos) << moved.err;

    std::filesystem::create_directories(elsewhere.path() / "sing-box-rule-set");
    // The valid copy still lies beside the document, so an error about the header proves that this
    // four-byte file, which does not start with SRS, was the one read.
    std::ofstream(elsewhere.path() / "sing-box-rule-set" / "geosite-cn.srs") << "XYZ1";
    ProcessResult bad_header = run_kernel_command(dir, {"check", "-c", path}, {}, elsewhere.path().string());
    EXPECT_EQ(bad_header.exit_code, 1);
    EXPECT_NE(bad_header.err.find("invalid sing-box rule-set file"), std::string::npos) << bad_header.err;
}

TEST(KernelCheck, SourceRuleSetFilesAreDecodedStrictly) {
    TempDir dir;
    Document document = proxy_document();
    // The rule set is added to the document once, while the file behind its relative path is
    // rewritten for each case.
    document["route"]["rule_set"].push_back(
        {{"type", "local"}, {"tag", "extra"}, {"format", "source"}, {"path", "extra.json"}});
    struct Case {
        std::string content;
        int exit_code;
        std::string cause;
    };
    // Version 5 is accepted and 6 is refused by its number, although its rule list is empty too.
    // The key inbound is valid in a route rule but unknown inside a rule set. In the last case the
    // open range `9:` stands before the empty logical rule, and the empty rule must be the one
    // named.
    for (const Case& c : std::vector<Case>{
             {R"({"version":5,"rules":[{"domain_suffix":"example.org"}]})", 0, ""},
             {R"({"version":6,"rules":[]})", 1, "unknown rule-set version: 6"},
             {R"({"version":3,"rules":[{"inbound":"socks-in"}]})", 1, "unknown field \"inbound\""},
             {R"({"version":3,"rules":[{"port_range":"9:"},{"type":"logical","mode":"or","rules":[]}]})", 1,
              "missing rules"},
         }) {
        SCOPED_TRACE(c.content);
        // Opening the stream truncates the file, so nothing of the previous case remains.
        std::ofstream(dir.path() / "extra.json") << c.content;
        ProcessResult result = check(dir, document);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (!c.cause.empty()) {
            EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
        }
    }
}

TEST(KernelCheck, OlderReleasesRefuseWhatArrivedLater) {
    TempDir dir;
    for (const std::string release : {"1.12", "1.13"}) {
        SCOPED_TRACE(release);
        Environment env = {{"PYRROX_KERNEL_EMULATE", release}};
        ProcessResult version = run_kernel_command(dir, {"version"}, env);
        // The variable holds major and minor numbers alone; the kernel reports them with a patch
        // number of 0, so 1.12 becomes 1.12.0.
        EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "sing-box version " + release + ".0");

        ProcessResult tun = check(dir, tun_document(), env);
        EXPECT_EQ(tun.exit_code, 1);
        EXPECT_NE(tun.err.find("json: unknown field \"dns_address\""), std::string::npos) << tun.err;

        // The unchanged proxy document passes on both releases, so the refusals before and after
        // this line come from the newer keys and not from the base document.
        EXPECT_EQ(check(dir, proxy_document(), env).exit_code, 0);

        Document remote = proxy_document();
        remote["route"]["rule_set"].push_back({{"type", "remote"},
                                               {"tag", "program-proxy"},
                                               {"format", "source"},
                                               {"url", "http://127.0.0.1:1/P.json"},
                                               {"http_client", {{"headers", {{"Authorization", {"Bearer x"}}}}, {"version", 1}}}});
        // The rest of the remote entry is ordinary; http_client is the key these releases must not
        // know.
        ProcessResult refused = check(dir, remote, env);
        EXPECT_NE(refused.err.find("json: unknown field \"http_client\""), std::string::npos) << refused.err;
    }
}

TEST(KernelCheck, DanglingNamesPassCheckButFailRun) {
    TempDir dir;
    write_shipped_rule_set(dir);
    Document document = proxy_document();
    document["route"]["final"] = "nowhere";
    // `run` would bind the fixed ports of the document, so free ones replace them and another
    // process on the machine cannot cause a different failure.
    document["inbounds"][0]["listen_port"] = free_port();
    document["inbounds"][1]["listen_port"] = free_port();
    document["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(free_port());
    std::string path = write_document(dir, document);
    // `check` accepts a final outbound that does not exist, so a zero exit code from it does not
    // prove that the document will start. `run` finds the fault while it sets up the router.
    EXPECT_EQ(run_kernel_command(dir, {"check", "-c", path}).exit_code, 0);
    ProcessResult run = run_kernel_command(dir, {"--disable-color", "run", "-c", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "FATAL[0000] initialize router: default outbound not found: nowhere\n");
}

}  // namespace
}  // namespace pyrrox::testing
