// The program_rules_... codes: one family of stable reasons shared by every
// program-routing subsystem and carried through the commands to the front end.
// Each is reported as its bare reason text, except two that carry a suffix
// (see the functions at the end). Codes with an obvious common class carry it,
// so a caller that only asks "was it a time-out" need not know the family.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox::program_rules_code {

// Defines the family as constants that exist whole at compile time: the consteval constructor of
// ErrorCode rejects a literal that is not snake_case, so a malformed reason stops the build.
// Passed to fail_code, a constant supplies both the message and the code; the two functions at the
// end build longer messages around the same constants. The quoted text therefore reaches users and
// files, and editing it changes what they see, while the C++ name is visible to code alone.
// Equality compares reason and common class together, so code that tests for one of these should
// compare with the constant, not with a code rebuilt from the text.
inline constexpr ErrorCode acceptance_delivery_pending("program_rules_acceptance_delivery_pending");
inline constexpr ErrorCode acceptance_invalid("program_rules_acceptance_invalid", Errc::invalid_data);
// fail_code(acceptance_missing) gives the message "program_rules_acceptance_missing", os_code 0
// and common() == Errc::not_found, whereas acceptance_read_failed below leaves common() at
// Errc::none.
inline constexpr ErrorCode acceptance_missing("program_rules_acceptance_missing", Errc::not_found);
inline constexpr ErrorCode acceptance_read_failed("program_rules_acceptance_read_failed");
inline constexpr ErrorCode acceptance_write_failed("program_rules_acceptance_write_failed");
inline constexpr ErrorCode api_failed("program_rules_api_failed");
// The codes ending in _limited pass no second argument, so common() is Errc::none and a test for
// Errc::too_large does not match them. They still convert to true, because a reason alone is
// enough for that.
inline constexpr ErrorCode api_instance_body_limited("program_rules_api_instance_body_limited");
inline constexpr ErrorCode api_instance_client_limited("program_rules_api_instance_client_limited");
inline constexpr ErrorCode api_instance_config_limited("program_rules_api_instance_config_limited");
inline constexpr ErrorCode api_instance_core_limited("program_rules_api_instance_core_limited");
inline constexpr ErrorCode api_instance_read_limited("program_rules_api_instance_read_limited");
inline constexpr ErrorCode api_instance_request_limited("program_rules_api_instance_request_limited");
inline constexpr ErrorCode api_instance_response_limited("program_rules_api_instance_response_limited");
inline constexpr ErrorCode api_instance_status_limited("program_rules_api_instance_status_limited");
inline constexpr ErrorCode api_read_failed("program_rules_api_read_failed");
inline constexpr ErrorCode background_failed("program_rules_background_failed");
inline constexpr ErrorCode candidate_cleanup_failed("program_rules_candidate_cleanup_failed");
inline constexpr ErrorCode config_directory_unavailable("program_rules_config_directory_unavailable",
                                                        Errc::unavailable);
// Errc::changed puts this with the failures where reading again may succeed. Its reason is also
// the prefix of the text conflict_error builds, so a change here changes that message too.
inline constexpr ErrorCode conflict("program_rules_conflict", Errc::changed);
inline constexpr ErrorCode connections_limited("program_rules_connections_limited");
inline constexpr ErrorCode context_changed("program_rules_context_changed", Errc::changed);
inline constexpr ErrorCode core_exited("program_rules_core_exited");
inline constexpr ErrorCode core_identity_changed("program_rules_core_identity_changed", Errc::changed);
inline constexpr ErrorCode core_observation_limited("program_rules_core_observation_limited");
inline constexpr ErrorCode dialog_failed("program_rules_dialog_failed");
inline constexpr ErrorCode dialog_unavailable("program_rules_dialog_unavailable", Errc::unavailable);
// A duplicate counts as bad input here: the class is Errc::invalid_data, so a caller testing for
// Errc::already_exists will not see it.
inline constexpr ErrorCode duplicate_related("program_rules_duplicate_related", Errc::invalid_data);
inline constexpr ErrorCode duplicate_selector("program_rules_duplicate_selector", Errc::invalid_data);
inline constexpr ErrorCode encode_failed("program_rules_encode_failed");
inline constexpr ErrorCode evidence_read_failed("program_rules_evidence_read_failed");
inline constexpr ErrorCode evidence_write_failed("program_rules_evidence_write_failed");
// This and selection_too_large are the two codes of the family that answer to Errc::too_large.
inline constexpr ErrorCode file_too_large("program_rules_file_too_large", Errc::too_large);
inline constexpr ErrorCode hot_not_preloaded("program_rules_hot_not_preloaded");
inline constexpr ErrorCode icon_limited("program_rules_icon_limited");
inline constexpr ErrorCode initial_content_unavailable("program_rules_initial_content_unavailable", Errc::unavailable);
inline constexpr ErrorCode invalid_dialog_text("program_rules_invalid_dialog_text", Errc::invalid_data);
inline constexpr ErrorCode invalid_editor("program_rules_invalid_editor", Errc::invalid_data);
inline constexpr ErrorCode invalid_filename("program_rules_invalid_filename", Errc::invalid_data);
inline constexpr ErrorCode invalid_id("program_rules_invalid_id", Errc::invalid_data);
inline constexpr ErrorCode invalid_operation("program_rules_invalid_operation", Errc::invalid_data);
inline constexpr ErrorCode invalid_path("program_rules_invalid_path", Errc::invalid_data);
inline constexpr ErrorCode invalid_reference("program_rules_invalid_reference", Errc::invalid_data);
inline constexpr ErrorCode invalid_related("program_rules_invalid_related", Errc::invalid_data);
inline constexpr ErrorCode invalid_settings("program_rules_invalid_settings", Errc::invalid_data);
inline constexpr ErrorCode invalid_title("program_rules_invalid_title", Errc::invalid_data);
// Unlike journal_read_failed, this one is classed as invalid data, so common() alone tells the two
// apart.
inline constexpr ErrorCode journal_candidate_unreadable("program_rules_journal_candidate_unreadable",
                                                        Errc::invalid_data);
inline constexpr ErrorCode journal_invalid("program_rules_journal_invalid", Errc::invalid_data);
// Carries no common class, so common() does not say why the read failed. journal_read_failed_error
// keeps the system's number beside it; plain fail_code would leave os_code at 0 and the text
// without its suffix.
inline constexpr ErrorCode journal_read_failed("program_rules_journal_read_failed");
inline constexpr ErrorCode journal_write_failed("program_rules_journal_write_failed");
inline constexpr ErrorCode launch_evidence_invalid("program_rules_launch_evidence_invalid", Errc::invalid_data);
// Shares Errc::invalid_data with launch_evidence_invalid: a caller that must tell a mismatch from
// invalid evidence has to compare the whole code, not common().
inline constexpr ErrorCode launch_evidence_mismatch("program_rules_launch_evidence_mismatch", Errc::invalid_data);
inline constexpr ErrorCode launch_evidence_unavailable("program_rules_launch_evidence_unavailable", Errc::unavailable);
inline constexpr ErrorCode load_confirmation_pending("program_rules_load_confirmation_pending");
inline constexpr ErrorCode lock_failed("program_rules_lock_failed");
// The three lock codes differ in class: none for lock_failed, Errc::unavailable here,
// Errc::timeout for lock_timeout. None of them is Errc::busy, so a caller that waits on busy does
// not match them.
inline constexpr ErrorCode lock_poisoned("program_rules_lock_poisoned", Errc::unavailable);
// lock_timeout == ErrorCode(Errc::timeout) is false, since the reasons differ; the general
// question is lock_timeout.common() == Errc::timeout, which source_timeout also answers.
inline constexpr ErrorCode lock_timeout("program_rules_lock_timeout", Errc::timeout);
inline constexpr ErrorCode mode_unknown("program_rules_mode_unknown");
inline constexpr ErrorCode no_current_evidence("program_rules_no_current_evidence", Errc::not_found);
inline constexpr ErrorCode observation_limited("program_rules_observation_limited");
inline constexpr ErrorCode old_flow_cleanup_limited("program_rules_old_flow_cleanup_limited");
inline constexpr ErrorCode old_flow_snapshot_limited("program_rules_old_flow_snapshot_limited");
inline constexpr ErrorCode operation_reused("program_rules_operation_reused");
inline constexpr ErrorCode owner_observation_limited("program_rules_owner_observation_limited");
inline constexpr ErrorCode policy_corrupt("program_rules_policy_corrupt", Errc::invalid_data);
inline constexpr ErrorCode policy_missing("program_rules_policy_missing", Errc::not_found);
inline constexpr ErrorCode process_snapshot_limited("program_rules_process_snapshot_limited");
inline constexpr ErrorCode read_failed("program_rules_read_failed");
inline constexpr ErrorCode rebuild_close_limited("program_rules_rebuild_close_limited");
inline constexpr ErrorCode rebuild_fence_unavailable("program_rules_rebuild_fence_unavailable", Errc::unavailable);
inline constexpr ErrorCode rebuild_identity_limited("program_rules_rebuild_identity_limited");
inline constexpr ErrorCode rebuild_mode_unconfirmed("program_rules_rebuild_mode_unconfirmed");
inline constexpr ErrorCode rebuild_scope_limited("program_rules_rebuild_scope_limited");
inline constexpr ErrorCode rebuild_snapshot_limited("program_rules_rebuild_snapshot_limited");
inline constexpr ErrorCode requires_tun("program_rules_requires_tun");
inline constexpr ErrorCode reset_cleanup_failed("program_rules_reset_cleanup_failed");
// Has no common class: a test for Errc::too_large does not catch an overflowing revision.
inline constexpr ErrorCode revision_overflow("program_rules_revision_overflow");
inline constexpr ErrorCode save_result_unknown("program_rules_save_result_unknown");
inline constexpr ErrorCode saved_target_not_accepted("program_rules_saved_target_not_accepted");
inline constexpr ErrorCode saved_version_unavailable("program_rules_saved_version_unavailable", Errc::unavailable);
inline constexpr ErrorCode schema_unsupported("program_rules_schema_unsupported", Errc::invalid_data);
inline constexpr ErrorCode selection_too_large("program_rules_selection_too_large", Errc::too_large);
inline constexpr ErrorCode session_changed("program_rules_session_changed", Errc::changed);
inline constexpr ErrorCode source_bind_failed("program_rules_source_bind_failed");
// Classed as Errc::invalid_data, not Errc::access_denied, so code looking for refused permissions
// passes it by.
inline constexpr ErrorCode source_credential_invalid("program_rules_source_credential_invalid", Errc::invalid_data);
inline constexpr ErrorCode source_io("program_rules_source_io");
inline constexpr ErrorCode source_request("program_rules_source_request");
inline constexpr ErrorCode source_start_failed("program_rules_source_start_failed");
inline constexpr ErrorCode source_superseded("program_rules_source_superseded", Errc::changed);
inline constexpr ErrorCode source_timeout("program_rules_source_timeout", Errc::timeout);
// Same class as conflict, but a separate reason: a handler that compares with conflict does not
// catch this one, while one that reads common() catches both.
inline constexpr ErrorCode stale_editor_revision("program_rules_stale_editor_revision", Errc::changed);
inline constexpr ErrorCode store_corrupt("program_rules_store_corrupt", Errc::invalid_data);
inline constexpr ErrorCode worker_start_failed("program_rules_worker_start_failed");
// Says nothing of the cause through common(): a caller testing for Errc::no_space gets no match
// from this code.
inline constexpr ErrorCode write_failed("program_rules_write_failed");

// "program_rules_conflict:expected=<e>;actual=<a>": a save made against
// revision e found revision a stored.
inline Error conflict_error(std::uint64_t expected, std::uint64_t actual) {
    // conflict_error(7, 9) gives "program_rules_conflict:expected=7;actual=9" with code conflict
    // and os_code 0. The reason is a string_view, which has no + with a literal, so it becomes a
    // std::string first. Swapping the arguments still compiles, as both are std::uint64_t, and
    // would report the revisions the wrong way round.
    return fail(conflict, std::string(conflict.reason()) + ":expected=" + std::to_string(expected) +
                              ";actual=" + std::to_string(actual));
}

// "program_rules_journal_read_failed:os=<n>": the journal could not be opened
// or read; n is the system's error number.
inline Error journal_read_failed_error(int os_code) {
    // The number goes in twice: journal_read_failed_error(13) ends its text in ":os=13" and sets
    // os_code to 13. Callers branch on the field and need not parse the text; without the last
    // argument os_code would fall back to 0, which means the failure did not come from the system.
    return fail(journal_read_failed, std::string(journal_read_failed.reason()) + ":os=" + std::to_string(os_code),
                os_code);
}

}  // namespace pyrrox::program_rules_code
