// A small HTML tokenizer: comments, declarations and end tags are skipped,
// start tags are read with their attributes (quoted, unquoted or bare), and
// the text of script, style, title and textarea elements is skipped up to its
// end tag, so markup inside it is not taken for elements.
#include "page_scan.h"

#include <algorithm>
#include <map>
#include <optional>

#include "services/gui/embedded_assets/packed_table.h"
#include "vocabulary/text.h"

namespace pyrrox::asset_pack {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\r\n" and a lone "\r" become "\n".
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

class Scanner {
public:
    explicit Scanner(std::string_view html) : html_(html) {}

    PageScan run() {
        while (at_ < html_.size()) {
            const std::size_t open = html_.find('<', at_);
            if (open == std::string_view::npos) break;
            at_ = open;
            if (starts_here("<!--")) {
                skip_past("-->", 4);
            } else if (starts_here("</") || starts_here("<!") || starts_here("<?")) {
                skip_past(">", 2);
            } else if (open + 1 < html_.size() && is_letter(html_[open + 1])) {
                start_tag();
            } else {
                ++at_;
            }
        }
        return std::move(scan_);
    }

private:
    bool starts_here(std::string_view text) const { return html_.substr(at_, text.size()) == text; }

    void skip_past(std::string_view end, std::size_t from) {
        const std::size_t found = html_.find(end, at_ + from);
        at_ = found == std::string_view::npos ? html_.size() : found + end.size();
    }

    std::size_t line_of(std::size_t offset) const {
        return 1 + static_cast<std::size_t>(std::count(html_.begin(), html_.begin() + offset, '\n'));
    }

    void problem(std::size_t offset, std::string what) {
        scan_.problems.push_back(PageProblem{line_of(offset), std::move(what)});
    }

    void start_tag() {
        const std::size_t tag_at = at_;
        ++at_;
        const std::size_t name_at = at_;
        while (at_ < html_.size() && !is_space(html_[at_]) && html_[at_] != '/' && html_[at_] != '>') ++at_;
        const std::string name = text::ascii_lower(html_.substr(name_at, at_ - name_at));
        std::map<std::string, std::string> attributes;
        while (at_ < html_.size() && html_[at_] != '>') {
            if (is_space(html_[at_]) || html_[at_] == '/') {
                ++at_;
                continue;
            }
            const std::size_t attribute_at = at_;
            while (at_ < html_.size() && !is_space(html_[at_]) && html_[at_] != '/' && html_[at_] != '>' &&
                   html_[at_] != '=') {
                ++at_;
            }
            // A name may begin with "=" (the tokenizer takes it as a letter).
            if (at_ == attribute_at) ++at_;
            const std::string attribute = text::ascii_lower(html_.substr(attribute_at, at_ - attribute_at));
            std::string value;
            std::size_t look = at_;
            while (look < html_.size() && is_space(html_[look])) ++look;
            if (look < html_.size() && html_[look] == '=') {
                at_ = look + 1;
                while (at_ < html_.size() && is_space(html_[at_])) ++at_;
                if (at_ < html_.size() && (html_[at_] == '"' || html_[at_] == '\'')) {
                    const char quote = html_[at_];
                    const std::size_t close = html_.find(quote, at_ + 1);
                    const std::size_t end = close == std::string_view::npos ? html_.size() : close;
                    value = std::string(html_.substr(at_ + 1, end - at_ - 1));
                    at_ = close == std::string_view::npos ? html_.size() : close + 1;
                } else {
                    const std::size_t value_at = at_;
                    while (at_ < html_.size() && !is_space(html_[at_]) && html_[at_] != '>') ++at_;
                    value = std::string(html_.substr(value_at, at_ - value_at));
                }
            }
            if (attribute == "style") {
                problem(attribute_at, "style attribute on <" + name +
                                          ">: the page's policy blocks inline styles; use a class from a style sheet");
            }
            attributes.emplace(attribute, std::move(value));  // the first of equal names counts
        }
        if (at_ < html_.size()) ++at_;  // '>'

        if (name == "style") {
            const auto nonce = attributes.find("nonce");
            if (nonce == attributes.end() || nonce->second != embedded_assets::kStyleNoncePlaceholder) {
                problem(tag_at, "<style> element without nonce=\"" + std::string(embedded_assets::kStyleNoncePlaceholder) +
                                    "\": the page's policy blocks it");
            }
        }
        if (name == "script" || name == "style" || name == "title" || name == "textarea") {
            const std::size_t text_at = at_;
            const std::size_t end = find_end_tag(name);
            if (name == "script" && !attributes.contains("src")) {
                scan_.inline_scripts.push_back(normalise_newlines(html_.substr(text_at, end - text_at)));
            }
            at_ = end;
        }
    }

    // The offset of "</name" followed by a blank, "/" or ">", in any case.
    std::size_t find_end_tag(const std::string& name) const {
        std::size_t from = at_;
        while (true) {
            const std::size_t found = html_.find("</", from);
            if (found == std::string_view::npos) return html_.size();
            const std::size_t after = found + 2 + name.size();
            if (after <= html_.size() && text::ascii_lower(html_.substr(found + 2, name.size())) == name &&
                (after == html_.size() || is_space(html_[after]) || html_[after] == '/' || html_[after] == '>')) {
                return found;
            }
            from = found + 2;
        }
    }

    std::string_view html_;
    std::size_t at_ = 0;
    PageScan scan_;
};

}  // namespace

PageScan scan_page(std::string_view html) { return Scanner(html).run(); }

}  // namespace pyrrox::asset_pack
