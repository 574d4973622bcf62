// pyrrox-asset-pack: the packed fixture gives every file back byte for byte,
// its hash lists match OpenSSL's own digest and Base64, the same folder packs
// to the same bytes, and a page whose inline styles the policy would block
// fails the build naming file and line.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "fixture.h"
#include "page_scan.h"
#include "services/gui/embedded_assets/packed_assets.h"
#include "support/processes.h"

namespace pyrrox::embedded_assets {
namespace {

namespace fs = std::filesystem;
using app_context::CspHash;
using app_context::CspHashKind;

// Lists the fixture from the source folder, not from the packed table, so a file the packer
// dropped still shows up as a missing key. Each key is "/" plus the relative path with forward
// slashes, the form PackedAssets::get looks up.
std::vector<std::string> fixture_keys() {
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(testing::fixture_dir())) {
        if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), testing::fixture_dir()).generic_string());
    }
    // Directory iteration has no specified order. This sort is by byte, so "Zeta" comes before
    // "alpha" here, unlike in the table's hash list.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Runs the built tool as a separate process. The third argument names the function the generated
// source defines, so callers see packed_table() in the output.
testing::ProcessResult pack(const fs::path& folder, const fs::path& output) {
    return testing::run_process((testing::build_dir() / "pyrrox-asset-pack").string(), {folder.string(), output.string(), "packed_table"}, {});
}

// Binary mode keeps each "\n" a single byte. The stream is a temporary, closed at the end of its
// statement, so the file is complete before the packer reads it.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AssetPack, EveryFixtureFileComesBackByteForByte) {
    const PackedAssets assets(fixture_table());
    const auto keys = fixture_keys();
    // The fixed count keeps the loop below from passing over an empty listing. With equal sizes
    // and each key found, the table has no room for extra entries.
    ASSERT_EQ(keys.size(), 10u);
    ASSERT_EQ(fixture_table().assets.size(), keys.size());
    std::size_t raw_total = 0, compressed_total = 0;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const auto bytes = assets.get(key);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, testing::fixture_file(key));
        raw_total += bytes->size();
        compressed_total += find_packed_asset(fixture_table(), key)->compressed.size();
    }
    // Already compressed images are compressed again, and come out larger.
    const auto* png = find_packed_asset(fixture_table(), "/assets/pixel-Q9wE3rTy.png");
    EXPECT_GT(png->compressed.size(), png->raw_size);
    EXPECT_EQ(fixture_table().raw_total, raw_total);
    EXPECT_EQ(fixture_table().compressed_total, compressed_total);
    // get matches keys exactly: case counts, the leading slash is required, folders have no entry
    // and there is no index fallback. Clean-up of a request path happens before the look-up, which
    // is why "/assets/x.js/" misses here and yet is served as a request.
    for (const char* absent : {"/INDEX.HTML", "/index.htm", "index.html", "/", "", "/assets", "/assets/x.js/"}) {
        EXPECT_FALSE(assets.get(absent)) << absent;
    }
}

TEST(AssetPack, HashListsMatchAnIndependentDigest) {
    // One per ".js", in path order without regard to case ("alpha" before "Zeta").
    std::vector<std::string> scripts;
    for (const std::string& key : fixture_keys()) {
        if (key.ends_with(".js")) scripts.push_back(key);
    }
    // The strings are taken by value because the comparison lower-cases them. By plain bytes 'Z'
    // (0x5A) sorts before 'a' (0x61), which would put Zeta first instead of last.
    std::sort(scripts.begin(), scripts.end(), [](std::string a, std::string b) {
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        return a < b;
    });
    ASSERT_EQ(scripts, (std::vector<std::string>{"/assets/alpha-Fv6Jx0Gb.js", "/assets/index-Tz8Kd2Mv.js",
                                                 "/assets/x.js", "/assets/Zeta-Rk4Np1Ws.js"}));
    std::vector<CspHash> expected;
    for (const std::string& key : scripts) {
        expected.push_back({CspHashKind::script, testing::openssl_csp_hash(testing::fixture_file(key))});
        // Eight characters for "'sha256-", 44 for the Base64 of a 32-byte digest and one closing
        // quote make 53.
        EXPECT_EQ(expected.back().value.size(), 53u);
    }
    const PackedAssets assets(fixture_table());
    EXPECT_EQ(assets.csp_hashes("/index.html"), expected);
    // An unknown page is no error: it gets the shared script hashes, just without any inline ones
    // of its own.
    EXPECT_EQ(assets.csp_hashes("/no-such-page.html"), expected);

    const std::string page = testing::fixture_file("/document-viewer.html");
    // The 8 is the length of "<script>", so the hashed text starts right after the tag and runs to
    // the end tag untrimmed. The fixture page must keep that tag free of attributes.
    const std::size_t open = page.find("<script>") + 8;
    // Whole vectors are compared, so order matters: the shared hashes come first, then the page's
    // own.
    expected.push_back({CspHashKind::script, testing::openssl_csp_hash(page.substr(open, page.find("</script>") - open))});
    EXPECT_EQ(assets.csp_hashes("/document-viewer.html"), expected);
}

TEST(AssetPack, TheSameFolderPacksToTheSameBytes) {
    testing::TempDir dir;
    const fs::path copy = dir.path() / "elsewhere" / "dist";
    // fs::copy creates "dist" itself but not a missing parent, so "elsewhere" has to exist first.
    fs::create_directories(copy.parent_path());
    fs::copy(testing::fixture_dir(), copy, fs::copy_options::recursive);
    for (const fs::path& folder : {testing::fixture_dir(), copy}) {
        // Both rounds write the same path, so the second run must replace the first table
        // completely. Packing from two locations also shows that the folder's absolute path does
        // not get into the output.
        const fs::path output = dir.path() / "table.cpp";
        const auto run = pack(folder, output);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::string generated = testing::read_bytes(output);
        // The build's own table names its function differently; nothing else differs.
        std::string built = testing::read_bytes(testing::built_fixture_table());
        const std::string name = "fixture_table()";
        // Replaces the first occurrence only, so the comparison also requires the name to appear
        // just once. If it is absent, find returns npos and replace throws.
        built.replace(built.find(name), name.size(), "packed_table()");
        EXPECT_EQ(generated, built) << folder;
    }
}

TEST(AssetPack, BlockedInlineStylesFailTheBuildNamingFileAndLine) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "dist";
    write_file(folder / "index.html",
               "<!doctype html>\n<head>\n<style>p { color: red }</style>\n</head>\n<body><div class=a\n  style=\"x\">\n");
    // The element name is matched without regard to case, and a nonce does not help if it is the
    // script placeholder: a style element needs the style one.
    write_file(folder / "pages/help.html", "<p>\n<STYLE nonce=\"__PYRROX_SCRIPT_NONCE__\"></STYLE>\n");
    write_file(folder / "assets/ok.css", "p { color: red }");  // style sheets are not pages
    const fs::path output = dir.path() / "table.cpp";
    const auto run = pack(folder, output);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("index.html:3: <style> element without nonce=\"__PYRROX_STYLE_NONCE__\""), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("index.html:6: style attribute on <div>"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pages/help.html:2: <style> element"), std::string::npos) << run.err;
    // A failed run leaves no table behind, so a later build step cannot pick up a partial one.
    EXPECT_FALSE(fs::exists(output));

    // No index page to fall back to: refused as well.
    fs::remove_all(folder);
    // This page has no style problem, so the missing index is the only reason left to refuse the
    // folder.
    write_file(folder / "main.html", "<p>main</p>");
    const auto no_index = pack(folder, output);
    EXPECT_EQ(no_index.exit_code, 1);
    EXPECT_NE(no_index.err.find("no index.html at the folder's root"), std::string::npos) << no_index.err;
    EXPECT_FALSE(fs::exists(output));
}

TEST(AssetPack, PageScanFindsOnlyRealElementsAndAttributes) {
    struct Case {
        std::string html;
        std::vector<std::size_t> problem_lines;
        // Line breaks are normalised, so "a()\r\nb()\rc()" becomes "a()\nb()\nc()". Browsers hash
        // the text after parsing, and a hash over the raw bytes would not match. An empty inline
        // script still yields an entry, while one with src yields none.
        std::vector<std::string> inline_scripts;
    };
    const Case cases[] = {
        {"<style nonce=\"__PYRROX_STYLE_NONCE__\">p{}</style>", {}, {}},
        {"<style nonce='__PYRROX_STYLE_NONCE__' media=print>p{}</style>", {}, {}},
        {"<style nonce=__PYRROX_STYLE_NONCE__>p{}</style>", {}, {}},
        {"<style>p{}</style>", {1}, {}},
        {"<style nonce=\"\">p{}</style>", {1}, {}},
        {"<p\nSTYLE = 'x'>", {2}, {}},
        {"<p style>", {1}, {}},
        {"<svg><rect style=\"fill:red\"/></svg>", {1}, {}},
        // Not elements or not the attribute: comments, script and title text, other names, body text.
        {"<!-- <style>p{}</style> <p style=x> -->", {}, {}},
        {"<title><style></title><textarea><p style=x></textarea>", {}, {}},
        {"<p data-style=\"x\" title=\"style=x\">style=x</p>", {}, {}},
        {"<p title='<style>'>", {}, {}},
        // Inline scripts: their exact text, line breaks as the parser gives them.
        {"<script>const a = '<style>';</script>", {}, {"const a = '<style>';"}},
        {"<script type=module>a()\r\nb()\rc()</SCRIPT >", {}, {"a()\nb()\nc()"}},
        {"<script src=\"/assets/x.js\"></script><script></script>", {}, {""}},
        {"<script>if (a </scripts) b()</script>", {}, {"if (a </scripts) b()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        const auto scan = asset_pack::scan_page(c.html);
        std::vector<std::size_t> lines;
        for (const auto& problem : scan.problems) lines.push_back(problem.line);
        EXPECT_EQ(lines, c.problem_lines);
        EXPECT_EQ(scan.inline_scripts, c.inline_scripts);
    }
}

}  // namespace
}  // namespace pyrrox::embedded_assets
