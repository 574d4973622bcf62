#include "commands/system/perform_api_request.h"

#include "foundation/json/writer.h"

namespace pyrrox::commands::system {

Result<std::string> perform_api_request(const api_request::NativeApiRequest& request,
                                        const api_request::NativeApiStates& states,
                                        const api_request::NativeApiPipelineServices& services) {
    auto value = api_request::execute_native_api_request(request, states, services);
    if (!value) return std::move(value).failure();
    return json::to_compact(*value);
}

}  // namespace pyrrox::commands::system
