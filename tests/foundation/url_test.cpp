// The URL parser, the host parser and the form parser, each as a table of
// inputs and the exact outcome: the serialized parts or the failure text.
#include "foundation/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pyrrox::url {
namespace {

using namespace std::string_literals;

constexpr const char* kFffd = "\xEF\xBF\xBD";  // U+FFFD

std::string quoted(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// The parts of a parsed URL under test, as one comparable line.
std::string describe(const Result<Url>& r) {
    if (!r) return "error: " + r.error();
    const Url& u = *r;
    return u.scheme + " user='" + u.username + "' pass='" + u.password + "' host=" + quoted(u.host) +
           " port=" + (u.port ? std::to_string(*u.port) : "-") + " query=" + quoted(u.query);
}

std::string describe(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

struct Case {
    std::string input;
    std::string outcome;
};

TEST(UrlParse, Table) {
    const Case cases[] = {
        // Scheme: lower-cased; the characters after the first may be digits, '+', '-' and '.'.
        {"HtTp://example.com/", "http user='' pass='' host='example.com' port=- query=-"},
        {"A1+b-c.D://h", "a1+b-c.d user='' pass='' host='h' port=- query=-"},
        {"1http://h/", "error: relative URL without a base"},
        {"//h/p", "error: relative URL without a base"},
        {"/p", "error: relative URL without a base"},
        {"", "error: relative URL without a base"},
        {"http//h", "error: relative URL without a base"},
        {"ht%74p://h", "error: relative URL without a base"},
        {":h", "error: relative URL without a base"},
        // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
        {"\0\x1f http://h/ \0\x01"s, "http user='' pass='' host='h' port=- query=-"},
        {"h\tt\ntp://u\rs@h:8\t0\n8?a\tb", "http user='us' pass='' host='h' port=808 query='ab'"},
        // Special schemes skip any run of '/' and '\' before the authority.
        {"http:h", "http user='' pass='' host='h' port=- query=-"},
        {"http:///h/p", "http user='' pass='' host='h' port=- query=-"},
        {"http:\\\\h\\p", "http user='' pass='' host='h' port=- query=-"},
        // Non-special: an authority only after "//"; otherwise no host at all.
        {"foo:x", "foo user='' pass='' host=- port=- query=-"},
        {"foo:/x", "foo user='' pass='' host=- port=- query=-"},
        {"foo://", "foo user='' pass='' host='' port=- query=-"},
        {"foo:///x", "foo user='' pass='' host='' port=- query=-"},
        {"foo://h\\p", "error: invalid domain character"},
        // Userinfo: split at the first ':', ended by the last '@', percent-encoded.
        {"http://user:pass@h", "http user='user' pass='pass' host='h' port=- query=-"},
        {"http://:pass@h", "http user='' pass='pass' host='h' port=- query=-"},
        {"http://user:@h", "http user='user' pass='' host='h' port=- query=-"},
        {"http://@h", "http user='' pass='' host='h' port=- query=-"},
        {"http://a:b:c@h", "http user='a' pass='b%3Ac' host='h' port=- query=-"},
        {"http://a@b:c@d@h", "http user='a%40b' pass='c%40d' host='h' port=- query=-"},
        {"http://a b\"<>`{}^|;=[]:%41!$&'()*+,-.~@h",
         "http user='a%20b%22%3C%3E%60%7B%7D%5E%7C%3B%3D%5B%5D' pass='%41!$&'()*+,-.~' host='h' port=- query=-"},
        {"http://\xC3\xBC\x01:\x7F@h", "http user='%C3%BC%01' pass='%7F' host='h' port=- query=-"},
        {"http://h/a@b", "http user='' pass='' host='h' port=- query=-"},
        {"http://h?a@b", "http user='' pass='' host='h' port=- query='a@b'"},
        {"http://a\\b@h", "http user='' pass='' host='a' port=- query=-"},  // '\' ends a special authority
        {"foo://a\\b@h", "foo user='a%5Cb' pass='' host='h' port=- query=-"},
        // Ports: digits only, at most 65535, the scheme's default dropped.
        {"http://h:8080/", "http user='' pass='' host='h' port=8080 query=-"},
        {"http://h:0", "http user='' pass='' host='h' port=0 query=-"},
        {"http://h:65535", "http user='' pass='' host='h' port=65535 query=-"},
        {"http://h:000000000000000000080", "http user='' pass='' host='h' port=- query=-"},
        {"http://h:/", "http user='' pass='' host='h' port=- query=-"},
        {"http://h:80", "http user='' pass='' host='h' port=- query=-"},
        {"http://h:443", "http user='' pass='' host='h' port=443 query=-"},
        {"https://h:443", "https user='' pass='' host='h' port=- query=-"},
        {"https://h:80", "https user='' pass='' host='h' port=80 query=-"},
        {"ws://h:80", "ws user='' pass='' host='h' port=- query=-"},
        {"wss://h:443", "wss user='' pass='' host='h' port=- query=-"},
        {"ftp://h:21", "ftp user='' pass='' host='h' port=- query=-"},
        {"foo://h:80", "foo user='' pass='' host='h' port=80 query=-"},
        {"http://h:65536", "error: invalid port number"},
        {"http://h:99999999999999999999", "error: invalid port number"},
        {"http://h:8a", "error: invalid port number"},
        {"http://h:-1", "error: invalid port number"},
        {"http://h: 1", "error: invalid port number"},
        {"http://h:1:2", "error: invalid port number"},
        // Empty hosts.
        {"http://", "error: empty host"},
        {"http://?q", "error: empty host"},
        {"https://#f", "error: empty host"},
        {"http://user:pass@/p", "error: empty host"},
        {"http://:80/", "error: empty host"},
        {"http://u@:80/", "error: empty host"},
        {"foo://:80", "error: empty host"},
        {"foo://:", "error: empty host"},
        // Credentials with nothing after them: an empty opaque host, which
        // share-link parsing reports as a missing host (only a port after an
        // empty host fails here).
        {"foo://user@", "foo user='user' pass='' host='' port=- query=-"},
        {"foo://@/p", "foo user='' pass='' host='' port=- query=-"},
        // Hosts are parsed per scheme: special ones decoded and IDNA-mapped, others opaque.
        {"http://EX%41mple.COM:81", "http user='' pass='' host='example.com' port=81 query=-"},
        {"foo://EX%41mple.COM:81", "foo user='' pass='' host='EX%41mple.COM' port=81 query=-"},
        {"http://0x7f.1", "http user='' pass='' host='127.0.0.1' port=- query=-"},
        {"foo://0x7f.1", "foo user='' pass='' host='0x7f.1' port=- query=-"},
        {"http://user@[::1]:80", "http user='user' pass='' host='[::1]' port=- query=-"},
        {"foo://[::1]:80", "foo user='' pass='' host='[::1]' port=80 query=-"},
        {"http://[::1/]", "error: invalid IPv6 address"},
        {"http://[::1]x", "error: invalid IPv6 address"},
        {"http://1.2.3.256", "error: invalid IPv4 address"},
        {"http://a<b", "error: invalid domain character"},
        {"foo://a b", "error: invalid domain character"},
        {"http://\xEF\xBF\xBD", "error: invalid international domain name"},
        // Queries: the special set also encodes "'"; "?" alone is an empty query.
        {"http://h?", "http user='' pass='' host='h' port=- query=''"},
        {"http://h#?q", "http user='' pass='' host='h' port=- query=-"},
        {"http://h?a b\"'<>`{}|^\\?%zz#f", "http user='' pass='' host='h' port=- query='a%20b%22%27%3C%3E`{}|^\\?%zz'"},
        {"foo://h?a b\"'<>`{}|^\\?%zz#f", "foo user='' pass='' host='h' port=- query='a%20b%22'%3C%3E`{}|^\\?%zz'"},
        {"foo:x?\x01\x7F\xC3\xA9", "foo user='' pass='' host=- port=- query='%01%7F%C3%A9'"},
        {"http://h/?#", "http user='' pass='' host='h' port=- query=''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(describe(parse(c.input)), c.outcome);
    }
}

// file: a host after "//" is the host, never the start of the path.
TEST(UrlParse, FileHostAndPath) {
    struct FileCase {
        std::string input;
        std::optional<std::string> host;  // nothing: the parse fails
        std::string path;                 // or the failure text
    };
    const FileCase cases[] = {
        {"file://host/x", "host", "/x"},
        {"file://HOST\\x\\y", "host", "/x/y"},
        {"file://h%41st/x?q", "hast", "/x"},
        {"file://localhost/x", "", "/x"},
        {"file:///x", "", "/x"},
        {"file://host", "host", "/"},
        {"file://C:/x", "", "/C:/x"},
        {"file://c|/x", "", "/c:/x"},
        {"file:/x", "", "/x"},
        {"file://a<b/x", std::nullopt, "invalid domain character"},
        {"file://1.2.3.256/x", std::nullopt, "invalid IPv4 address"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse(c.input);
        if (!c.host) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.path);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->path, c.path);
    }
}

// Domains, IPv4 and IPv6 addresses, as a special scheme's host parser sees them.
TEST(UrlHost, SpecialTable) {
    const std::string label64(64, 'a');
    const Case cases[] = {
        {"example.com", "example.com"},
        {"EXAMPLE.Com.", "example.com."},
        {"ex%41mple%2Ecom", "example.com"},
        {"a..b", "a..b"},
        {"-a-.ab--c", "-a-.ab--c"},
        {label64 + ".com", label64 + ".com"},
        // IDNA: mapped, non-transitional, joiners and bidi checked.
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},                          // ß kept, not mapped to "ss"
        {"%E2%98%83.COM", "xn--n3h.com"},                            // ☃, percent-encoded
        {"\xEF\xBC\xA5\xEF\xBD\x98.com", "ex.com"},                  // fullwidth "Ex"
        {"a\xC2\xAD" "b", "ab"},                                     // soft hyphen is ignored
        {"xn--zca", "xn--zca"},
        {"\xD7\x90\xD7\x91", "xn--4dbc"},                            // Hebrew, right to left
        {"\xC2\xAD", "error: invalid international domain name"},    // nothing left
        {"xn--a", "error: invalid international domain name"},       // decodes to U+0080
        {"\xD7\x90" "a", "error: invalid international domain name"},  // left-to-right letter in an RTL label
        {"a\xE2\x80\x8D" "b", "error: invalid international domain name"},  // ZWJ out of context
        {"a\xE2\x80\x8C" "b", "error: invalid international domain name"},  // ZWNJ out of context
        {"\xEF\xBF\xBD", "error: invalid international domain name"},
        {"%FF", "error: invalid international domain name"},  // decoded bytes that are not UTF-8
        {"", "error: empty host"},
        // Forbidden domain code points, also after percent-decoding or IDNA mapping.
        {"a%b", "error: invalid domain character"},
        {"a%25b", "error: invalid domain character"},
        {"a%3Cb", "error: invalid domain character"},
        {"a\x01" "b", "error: invalid domain character"},
        {"a\x1F" "b", "error: invalid domain character"},
        {"a\x7F" "b", "error: invalid domain character"},
        {"a%00b", "error: invalid domain character"},
        {"\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", "error: invalid domain character"},  // fullwidth "%41"
        {"\xEF\xBC\x9C", "error: invalid domain character"},                                // fullwidth '<'
        // IPv4: when the last label is a number.
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4.", "1.2.3.4"},
        {"0X7F.1", "127.0.0.1"},
        {"0300.0250.0.1", "192.168.0.1"},
        {"3232235521", "192.168.0.1"},
        {"127.0.1", "127.0.0.1"},
        {"0", "0.0.0.0"},
        {"00", "0.0.0.0"},
        {"0x", "0.0.0.0"},
        {"1.2.65535", "1.2.255.255"},
        {"1.16777215", "1.255.255.255"},
        {"4294967295", "255.255.255.255"},
        {"0xffffffff", "255.255.255.255"},
        {"037777777777", "255.255.255.255"},
        {"\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95"
         "\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x91",
         "192.168.0.1"},  // fullwidth "0Xc0.0250.01"
        {"0x1g", "0x1g"},
        {"1.a", "1.a"},
        {"1.2.3.4..", "1.2.3.4.."},
        {"4294967296", "error: invalid IPv4 address"},
        {"0x100000000", "error: invalid IPv4 address"},
        {"040000000000", "error: invalid IPv4 address"},
        {"99999999999999999999999", "error: invalid IPv4 address"},
        {"1.16777216", "error: invalid IPv4 address"},
        {"1.2.65536", "error: invalid IPv4 address"},
        {"1.2.3.256", "error: invalid IPv4 address"},
        {"256.1", "error: invalid IPv4 address"},
        {"1.2.3.4.5", "error: invalid IPv4 address"},
        {"1..2", "error: invalid IPv4 address"},
        {".1", "error: invalid IPv4 address"},
        {"09", "error: invalid IPv4 address"},
        {"a.1", "error: invalid IPv4 address"},
        {"a.0x", "error: invalid IPv4 address"},
        // IPv6: lower case, the first longest run of two or more zero pieces compressed.
        {"[::1]", "[::1]"},
        {"[::]", "[::]"},
        {"[0:0:0:0:0:0:0:0]", "[::]"},
        {"[1::]", "[1::]"},
        {"[ABCD:0001:00:000::0]", "[abcd:1::]"},
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
        {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
        {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]"},
        {"[::1:2:3:4:5:6:7]", "[0:1:2:3:4:5:6:7]"},
        {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
        {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
        {"[::0.0.0.0]", "[::]"},
        {"[", "error: invalid IPv6 address"},
        {"[]", "error: invalid IPv6 address"},
        {"[::1", "error: invalid IPv6 address"},
        {"[:1]", "error: invalid IPv6 address"},
        {"[1:]", "error: invalid IPv6 address"},
        {"[1:2:3:4:5:6:7]", "error: invalid IPv6 address"},
        {"[1:2:3:4:5:6:7:8:9]", "error: invalid IPv6 address"},
        {"[1:2:3:4:5:6:7:8::]", "error: invalid IPv6 address"},
        {"[1::2::3]", "error: invalid IPv6 address"},
        {"[12345::]", "error: invalid IPv6 address"},
        {"[g::]", "error: invalid IPv6 address"},
        {"[%3A%3A1]", "error: invalid IPv6 address"},  // not percent-decoded
        {"[1:2:3:4:5:6:7:1.2.3.4]", "error: invalid IPv6 address"},
        {"[::1.2.3]", "error: invalid IPv6 address"},
        {"[::1.2.3.4.5]", "error: invalid IPv6 address"},
        {"[::1.2.3.256]", "error: invalid IPv6 address"},
        {"[::01.2.3.4]", "error: invalid IPv6 address"},
        {"[::1.2.3.4x]", "error: invalid IPv6 address"},
        {"[::.1.2.3]", "error: invalid IPv6 address"},
        {"[::ffff:0x7f.1.2.3]", "error: invalid IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(describe(parse_host(c.input, /*is_opaque=*/false)), c.outcome);
    }
}

// ASCII domains skip the IDNA tables where those would only lower-case them.
// Each is checked against the same domain behind a soft hyphen, which the
// mapping removes but which sends it through the tables: the outcomes agree.
TEST(UrlHost, AsciiDomainsAgreeWithTheIdnaMapping) {
    std::vector<std::string> inputs = {
        "Example.COM", "xn--zca", "XN--ZCA", "Xn--zca.com", "xn--a", "xn--", "a.xn--a.b", "ab--c", "AB--C.d",
        "a.b--", "--", "---.a", "a-.-b", "a..b", "a.", ".", "..", "1.2.3.4", "0X7F.1", "a.1", "1.a", "-a-.ab--c",
        std::string(64, 'a') + ".com", std::string(300, 'b'), "ex%41mple", "a%2Eb", "%78n--zca", "xn%2D-zca", "a%b",
    };
    for (int c = 0x01; c < 0x80; ++c) inputs.push_back("a"s + static_cast<char>(c) + "b");
    for (int c = 0x01; c < 0x80; ++c) inputs.push_back("ab"s + static_cast<char>(c) + "-c");
    for (const std::string& input : inputs) {
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(describe(parse_host(input, /*is_opaque=*/false)),
                  describe(parse_host("\xC2\xAD" + input, /*is_opaque=*/false)));
    }
}

// Hosts of non-special schemes: no decoding, no IDNA, no IPv4, case kept.
TEST(UrlHost, OpaqueTable) {
    const Case cases[] = {
        {"ExAmple.COM", "ExAmple.COM"},
        {"0x7f.1", "0x7f.1"},
        {"1.2.3.256", "1.2.3.256"},
        {"a%41%zz%", "a%41%zz%"},
        {"\xC3\xA9", "%C3%A9"},
        {"a\x01" "b\x7F", "a%01b%7F"},
        {"!\"$&'()*+,;=`{}~", "!\"$&'()*+,;=`{}~"},
        {"", ""},
        {"[::1]", "[::1]"},
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"[::1", "error: invalid IPv6 address"},
        {"[x]", "error: invalid IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(describe(parse_host(c.input, /*is_opaque=*/true)), c.outcome);
    }
}

TEST(UrlHost, ForbiddenHostCodePointsFailInBothModes) {
    const std::string forbidden = "\0\t\n\r #/:<>?@[\\]^|"s;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : forbidden) {
        const std::string raw = "a"s + c + "b";
        SCOPED_TRACE(::testing::PrintToString(raw));
        EXPECT_EQ(describe(parse_host(raw, true)), "error: invalid domain character");
        EXPECT_EQ(describe(parse_host(raw, false)), "error: invalid domain character");
        // A special host is percent-decoded before the check; an opaque one is not.
        const auto b = static_cast<unsigned char>(c);
        const std::string escaped = "a%"s + kHex[b >> 4] + kHex[b & 0xF] + "b";
        EXPECT_EQ(describe(parse_host(escaped, false)), "error: invalid domain character");
        EXPECT_EQ(describe(parse_host(escaped, true)), escaped);
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, Table) {
    const std::string fffd = kFffd;
    const std::pair<std::string, Pairs> cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"&a=1&&a=2&", {{"a", "1"}, {"a", "2"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=b", {{"", "b"}}},
        {"=", {{"", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=b;c=d", {{"a", "b;c=d"}}},
        {"a+b=c+d+", {{"a b", "c d "}}},
        {"%2B=%26%3d%25", {{"+", "&=%"}}},  // escapes decode after the split and after '+'
        {"%C3%A9=%e2%82%ac", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
        {"%=%4&%zz=%%41&%4%41=%G1", {{"%", "%4"}, {"%zz", "%A"}, {"%4A", "%G1"}}},
        {"%00=%0a", {{"\0"s, "\n"}}},
        {"%EF%BB%BFa=1", {{"\xEF\xBB\xBF" "a", "1"}}},  // a byte-order mark is kept
        {"%FF=\xFF", {{fffd, fffd}}},
        {"%C3=%C3%28", {{fffd, fffd + "("}}},
        {"%E2%82=%E2%82%AC%AC", {{fffd, "\xE2\x82\xAC" + fffd}}},
        {"%F0%9F%98%80=%F0%9F%98", {{"\xF0\x9F\x98\x80", fffd}}},
        {"%C0%AF=%ED%A0%80", {{fffd + fffd, fffd + fffd + fffd}}},  // overlong; surrogate
        {"%F4%90%80%80", {{fffd + fffd + fffd + fffd, ""}}},       // above U+10FFFF
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(parse_form_urlencoded(input), expected);
    }
}

// Each maximal subpart of an ill-formed sequence is one U+FFFD, and a byte
// outside the lead's allowed second-byte range ends the sequence at once.
TEST(FormUrlencoded, TruncatedSequencesWithOutOfRangeSecondByte) {
    const std::string fffd = kFffd;
    const std::pair<std::string, std::string> cases[] = {
        {"%E0%80", fffd + fffd},        // E0 needs A0..BF next
        {"%E0%80A", fffd + fffd + "A"},
        {"%ED%A0A", fffd + fffd + "A"},  // ED needs 80..9F next
        {"%F0%80%80", fffd + fffd + fffd},  // F0 needs 90..BF next
        {"%F4%90", fffd + fffd},         // F4 needs 80..8F next
        {"%E0%A0", fffd},                // a true prefix stays one
        {"%F0%90%80A", fffd + "A"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(parse_form_urlencoded(input), (Pairs{{expected, ""}}));
    }
}

// The serializer writes the parsed parts back; what it writes parses to the
// same URL. A special URL always has a path.
TEST(UrlSerialize, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTPS://API.Example.COM", "https://api.example.com/"},
        {"https://h?q", "https://h/?q"},
        {"https://h:443/p", "https://h/p"},
        {"http://u:p@h:8080/a b?q r#f g", "http://u:p@h:8080/a%20b?q%20r#f%20g"},
        {"http://@h/", "http://h/"},
        {"https://h/?", "https://h/?"},
        {"https://h/#", "https://h/#"},
        {"http://[0:0::1]:81/x", "http://[::1]:81/x"},
        {"foo:x?y", "foo:x?y"},
        {"foo://h", "foo://h"},
        {"foo:///x", "foo:///x"},
        {"file://host/x", "file://host/x"},
        {"file://localhost/x", "file:///x"},
        {"file://C:/x", "file:///C:/x"},
        {"file://host", "file://host/"},
        {"file:x", "file:x"},
    };
    for (const auto& [input, expected] : cases) {
        auto parsed = parse(input);
        ASSERT_TRUE(parsed) << input << ": " << parsed.error();
        EXPECT_EQ(serialize(*parsed), expected) << input;
        auto again = parse(serialize(*parsed));
        ASSERT_TRUE(again) << input;
        EXPECT_EQ(serialize(*again), expected) << input;
    }
}

// The examples of the URL Standard's percent-encoding with the
// application/x-www-form-urlencoded set and spaces as '+'.
TEST(FormUrlencoded, SerializerTable) {
    const std::pair<Pairs, std::string> cases[] = {
        {{}, ""},
        {{{"a", "b c"}}, "a=b+c"},
        {{{"Say what\u203D", "\u2261"}}, "Say+what%E2%80%BD=%E2%89%A1"},
        {{{"1+1 \u2261 2%20\u203D", ""}}, "1%2B1+%E2%89%A1+2%2520%E2%80%BD="},
        {{{"*-._", "!'()~"}}, "*-._=%21%27%28%29%7E"},
        {{{"", ""}, {"x", ""}, {"", "y"}}, "=&x=&=y"},
        {{{"a&b=c", "d#e/f?g"}}, "a%26b%3Dc=d%23e%2Ff%3Fg"},
        {{{"\xFF", "\t\n"}}, "%EF%BF%BD=%09%0A"},
    };
    for (const auto& [pairs, expected] : cases) {
        EXPECT_EQ(serialize_form_urlencoded(pairs), expected);
        if (expected.find("%EF%BF%BD") == std::string::npos) {
            EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs) << expected;
        }
    }
}

}  // namespace
}  // namespace pyrrox::url
