// Share links and the URL parser. A parsed URL written back out parses to the
// same URL, and so do form pairs; a share link reads to a node or a failure.
#include "foundation/url/url.h"
#include "fuzz_check.h"
#include "services/common/vless_parser/node_endpoint.h"

using namespace pyrrox;

namespace {

bool same(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, text] = fuzz::select(data, size, 4);
    if (choice == 0) {
        auto parsed = url::parse(text);
        if (!parsed) return 0;
        auto again = url::parse(url::serialize(*parsed));
        fuzz::require(static_cast<bool>(again), "a written URL parses");
        fuzz::require(same(*again, *parsed), "a written URL parses to the same URL");
    } else if (choice == 1) {
        (void)vless::parse_node_share_url(text);
    } else if (choice == 2) {
        auto pairs = url::parse_form_urlencoded(text);
        fuzz::require(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) == pairs,
                      "serialized form pairs parse to the same pairs");
    } else {
        (void)url::parse_host(text, false);
        (void)url::parse_host(text, true);
    }
    return 0;
}
