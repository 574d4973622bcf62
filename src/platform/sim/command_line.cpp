#include "platform/sim/command_line.h"

namespace pyrrox::platform::sim {

// Rules: space and tab separate arguments outside quotes; 2n backslashes before
// a quote give n backslashes and the quote toggles quoting; 2n+1 backslashes
// before a quote give n backslashes and a literal quote; backslashes not before
// a quote are literal; inside quotes, a doubled quote gives a literal quote.
namespace {

template <class Char>
std::vector<std::basic_string<Char>> split_parameters(std::basic_string_view<Char> text) {
    using Text = std::basic_string<Char>;
    std::vector<Text> args;
    Text current;
    bool in_argument = false;
    bool in_quotes = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const Char c = text[i];
        if (!in_quotes && (c == ' ' || c == '\t')) {
            if (in_argument) {
                args.push_back(std::move(current));
                current.clear();
                in_argument = false;
            }
            ++i;
            continue;
        }
        in_argument = true;
        if (c == '\\') {
            std::size_t count = 0;
            while (i < text.size() && text[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            in_quotes = !in_quotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (in_argument) args.push_back(std::move(current));
    return args;
}

}  // namespace

std::vector<std::string> split_windows_parameters(std::string_view text) { return split_parameters(text); }

std::vector<std::u16string> split_windows_parameters(std::u16string_view text) { return split_parameters(text); }

}  // namespace pyrrox::platform::sim
