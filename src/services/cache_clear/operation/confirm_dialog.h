// The native question before a cache clear: a task dialog with three command
// links (keep the program-routing settings, clear them too, cancel), in
// Chinese or English; and the note that a clear was refused while a
// diagnostics recording runs. One such dialog at a time in the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/cache_clear/operation/cache_clear_choice.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_operation {

inline constexpr ErrorCode kCacheClearChoiceUnavailable{"cache_clear_choice_unavailable"};
inline constexpr int kKeepButton = 100;
inline constexpr int kAlsoClearButton = 101;

// The dialog's texts; each button's title, then "\n" and its note.
struct CacheClearDialogTexts {
    std::string_view title;
    std::string_view main_instruction;
    std::string_view content;
    std::string_view keep;
    std::string_view also_clear;
    std::string_view cancel;
};

// Exactly two characters equal to "cn" in any letter case choose Chinese;
// any other text English.
const CacheClearDialogTexts& cache_clear_dialog_texts(std::string_view language);

// What the tray says when its clear was refused because a diagnostics
// recording runs; the stop button's and the screen's names as the window
// writes them.
struct CacheClearRefusalTexts {
    std::string_view title;
    std::string_view main_instruction;
    std::string_view content;
    std::string_view ok;
};
inline constexpr int kRefusalOkButton = 1;

// Chinese or English as `cache_clear_dialog_texts`.
const CacheClearRefusalTexts& cache_clear_recording_refusal_texts(std::string_view language);

// The pressed button's answer: 100 Keep, 101 AlsoClear, anything else Cancelled.
CacheClearChoice cache_clear_choice_of(int button);

// Asks the user, owned by `owner` (the main window's native handle; none:
// no owner), blocking the calling thread until the answer; `also_clear_default`
// makes button 101 the default instead of 100. `Cancelled` at once, shown
// nothing, while another of these dialogs is open; a dialog that fails:
// "cache_clear_choice_unavailable".
Result<CacheClearChoice> confirm_cache_clear_dialog(std::optional<std::uint64_t> owner, std::string_view language,
                                                    bool also_clear_default);

// Says that the clear was refused while a recording runs, one OK button,
// blocking until it is closed; nothing while another of these dialogs is
// open. A dialog that cannot be shown changes nothing.
void tell_cache_clear_refused_for_recording(std::optional<std::uint64_t> owner, std::string_view language);

}  // namespace pyrrox::cache_clear_operation
