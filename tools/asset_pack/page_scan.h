// What the asset packer reads in an HTML page: the text of each inline script
// element (hashed into the page's policy), and the inline styles the page's
// policy would block at run time (a <style> element without the style nonce
// placeholder, a style attribute), each with its line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::asset_pack {

struct PageProblem {
    std::size_t line = 0;  // 1-based
    std::string what;
};

struct PageScan {
    // Each inline script's text as the web view hashes it: line breaks
    // normalised to "\n", as the HTML parser does.
    std::vector<std::string> inline_scripts;
    std::vector<PageProblem> problems;
};

PageScan scan_page(std::string_view html);

}  // namespace pyrrox::asset_pack
