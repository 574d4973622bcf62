// Bytes read as UTF-8 where every invalid sequence becomes U+FFFD, one
// replacement per maximal subpart (the longest prefix of a sequence that could
// still have been valid), as the Unicode standard recommends and the WHATWG
// decoder does. Linear in the bytes; NUL bytes stay.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::utf8 {

std::string decode_lossy(std::string_view bytes);

}  // namespace pyrrox::utf8
