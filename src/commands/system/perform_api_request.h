// The page's one way to the account service: `perform_api_request` takes the
// request record the dispatcher read from its `payload`, runs the request
// pipeline with the three managed states and answers the reply's JSON value
// as compact text, or the pipeline's failure text unchanged. The command adds
// no gate, deadline, lock or event of its own.
#pragma once

#include <memory>
#include <string>

#include "services/account/api_request/native_api_pipeline.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::system {

Result<std::string> perform_api_request(const api_request::NativeApiRequest& request,
                                        const api_request::NativeApiStates& states,
                                        const api_request::NativeApiPipelineServices& services);

}  // namespace pyrrox::commands::system
