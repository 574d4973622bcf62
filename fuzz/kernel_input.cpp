// The stand-in kernel's readers of what its peers send: the configuration
// document its check accepts or refuses, the HTTP inbound's request head and
// the "host:port" of a CONNECT.
#include <string>

#include "config.h"
#include "fuzz_check.h"
#include "http_messages.h"
#include "inbounds.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, text] = fuzz::select(data, size, 3);
    if (choice == 0) {
        kernel::DecodeContext context;
        context.file = "fuzz.json";
        if (auto config = kernel::decode_config(std::string(text), context)) (void)kernel::check_references(*config);
    } else if (choice == 1) {
        auto head = kernel::parse_http_head(std::string(text));
        fuzz::require(head.first_line.size() <= text.size(), "the request line comes from the head");
    } else {
        if (auto destination = kernel::parse_host_port(text, 80)) {
            fuzz::require(destination->host.size() <= text.size(), "the host comes from the text");
        }
    }
    return 0;
}
