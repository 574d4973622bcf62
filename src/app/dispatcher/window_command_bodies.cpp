#include "app/dispatcher/window_command_bodies.h"

#include <cmath>

#include "commands/window/window_commands.h"

namespace pyrrox::app::dispatcher {
namespace {

namespace win = commands::window;

Result<std::string> window_answer(Result<void> outcome) {
    if (!outcome) return outcome.failure();
    return std::string("null");
}

const std::string& window_text_arg(const CommandCall& call, std::size_t index) {
    return std::get<std::string>(call.args.at(index));
}

double window_number_arg(const CommandCall& call, std::size_t index) { return std::get<double>(call.args.at(index)); }

// The page's titles and ids stay short; the viewer's html is capped by the bridge.
Result<void> check_window_text(const CommandCall& call, std::size_t index) {
    if (window_text_arg(call, index).size() <= kMaxWindowTextBytes) return success();
    return fail(invalid_args(call.spec.name, call.spec.args[index].key,
                             "text longer than " + std::to_string(kMaxWindowTextBytes) + " bytes"));
}

Result<void> check_window_extent(const CommandCall& call, std::size_t index) {
    const double value = window_number_arg(call, index);
    if (std::isfinite(value) && value > 0 && value <= kMaxWindowExtent) return success();
    return fail(invalid_args(
        call.spec.name, call.spec.args[index].key,
        "expected a finite size above 0 and at most " + std::to_string(static_cast<int>(kMaxWindowExtent))));
}

}  // namespace

Result<std::string> minimize_window_body(CommandCall& call) {
    return window_answer(win::minimize_window(call.app.shell));
}

Result<std::string> close_window_body(CommandCall& call) { return window_answer(win::close_window(call.app.shell)); }

Result<std::string> close_current_window_body(CommandCall& call) {
    return window_answer(win::close_current_window(call.app.shell, call.window_label));
}

Result<std::string> close_url_window_body(CommandCall& call) {
    if (auto checked = check_window_text(call, 0); !checked) return checked.failure();
    return window_answer(win::close_url_window(call.app.shell, window_text_arg(call, 0)));
}

// Arguments: id, url, width, height, title.
Result<std::string> open_url_window_body(CommandCall& call) {
    for (std::size_t index : {0u, 4u}) {
        if (auto checked = check_window_text(call, index); !checked) return checked.failure();
    }
    for (std::size_t index : {2u, 3u}) {
        if (auto checked = check_window_extent(call, index); !checked) return checked.failure();
    }
    return window_answer(win::open_url_window(call.app.shell, window_text_arg(call, 0), window_text_arg(call, 1),
                                              window_number_arg(call, 2), window_number_arg(call, 3),
                                              window_text_arg(call, 4)));
}

// Arguments: title, url, html, width, height.
Result<std::string> open_document_window_body(CommandCall& call) {
    if (auto checked = check_window_text(call, 0); !checked) return checked.failure();
    for (std::size_t index : {3u, 4u}) {
        if (auto checked = check_window_extent(call, index); !checked) return checked.failure();
    }
    return window_answer(win::open_document_window(call.app.shell, window_text_arg(call, 0), window_text_arg(call, 1),
                                                   window_text_arg(call, 2), window_number_arg(call, 3),
                                                   window_number_arg(call, 4)));
}

Result<std::string> close_document_window_body(CommandCall& call) {
    return window_answer(win::close_document_window(call.app.shell));
}

Result<std::string> relaunch_app_body(CommandCall& call) { return window_answer(win::relaunch_app(call.app.shell)); }

Result<std::string> quit_app_body(CommandCall& call) { return window_answer(win::quit_app(call.app.shell)); }

Result<std::string> open_external_url_body(CommandCall& call) {
    return window_answer(win::open_external_url(window_text_arg(call, 0)));
}

}  // namespace pyrrox::app::dispatcher
