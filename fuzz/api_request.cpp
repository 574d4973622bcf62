// The page's request record: its text and value readers agree, what is written
// reads back as the same record, and a record that reads either builds a
// request whose URL parses or fails as a request that cannot be built.
#include "foundation/url/url.h"
#include "fuzz_check.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/api_request/request_construction.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, text] = fuzz::select(data, size, 2);
    if (choice == 0) {
        fuzz::check_record_forms<api_request::NativeApiRequest>(text);
        return 0;
    }
    auto record = api_request::NativeApiRequest::deserialize(text);
    if (!record) return 0;
    auto request = api_request::build_service_request(record->method, api_request::resolve_api_url(record->url),
                                                      record->headers, record->params);
    if (!request) {
        fuzz::require(request.code() == api_request::kRequestBuildFailed, "a request that is not built says so");
        return 0;
    }
    fuzz::require(static_cast<bool>(url::parse(request->url)), "a built request's URL parses");
    fuzz::require(request->url.find('#') == std::string::npos, "a built request carries no fragment");
    return 0;
}
