// The bodies of the account session's commands that the session store answers
// on its own: the summary of this device's session, the session operation
// epoch and sign-out; the page's account-service request and the document
// download. They run on the dispatch thread, never the window's main
// thread, and answer when the credential work is done.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

Result<std::string> get_session_summary_body(CommandCall& call);
Result<std::string> get_session_operation_epoch_body(CommandCall& call);
Result<std::string> native_logout_body(CommandCall& call);
// Sign-in and sign-up with an account, on the blocking pool.
Result<std::string> native_account_login_body(CommandCall& call);
Result<std::string> native_signup_body(CommandCall& call);
// The device's own sign-in, the boot's session ensuring and the client
// session synchronisation, on the blocking pool.
Result<std::string> native_device_login_body(CommandCall& call);
Result<std::string> ensure_native_session_body(CommandCall& call);
Result<std::string> sync_native_client_session_body(CommandCall& call);
// The page's account-service request, on its task; its stages on the
// blocking pool.
Result<std::string> perform_api_request_body(CommandCall& call);
// The document download, on the blocking pool.
Result<std::string> fetch_document_content_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
