// The system proxy lease: its strict reader, the record's two readers, and a
// written lease reads back as the same lease.
#include "fuzz_check.h"
#include "services/network/system_proxy/lease_file.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto lease = system_proxy::parse_system_proxy_lease(text);
    if (lease) {
        auto again = system_proxy::parse_system_proxy_lease(system_proxy::system_proxy_lease_text(*lease));
        fuzz::require(static_cast<bool>(again), "a written lease reads back");
        fuzz::require(*again == *lease, "a written lease reads back as the same lease");
    }
    fuzz::check_record_forms<system_proxy::SystemProxyLease>(text);
    return 0;
}
