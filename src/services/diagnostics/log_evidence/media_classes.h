// The video site whose media the diagnostics follow: its domains in five
// groups, the host tests on them and the media class of a kernel log line.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "services/diagnostics/log_evidence/log_targets.h"

namespace pyrrox::diagnostic_log_evidence {

// The one table of the site's domains; the kernel log scan of a capture reads
// it too. A domain's label form is the domain without its last dot and
// top-level label ("youtubei.googleapis", "ytimg", "googlevideo").
struct VideoSiteDomains {
    std::array<std::string_view, 2> entry;
    std::array<std::string_view, 3> api;     // internal API, public API, privacy-enhanced embed
    std::array<std::string_view, 3> statics;  // images, photos, user content
    std::array<std::string_view, 3> cache;
    std::string_view delivery;
};

inline constexpr VideoSiteDomains video_site_domains{
    {"youtube.com", "youtu.be"},
    {"youtubei.googleapis.com", "youtube.googleapis.com", "youtube-nocookie.com"},
    {"ytimg.com", "ggpht.com", "googleusercontent.com"},
    {"gvt1.com", "gvt2.com", "gvt3.com"},
    "googlevideo.com",
};

// The domain without its last dot and top-level label.
std::string_view domain_label_form(std::string_view domain);
// The host (already normalised) equals the domain or ends in "." and it.
bool host_belongs_to(std::string_view host, std::string_view domain);

bool is_youtube_entry_host(std::string_view host);
bool is_youtube_api_host(std::string_view host);
bool is_youtube_static_host(std::string_view host);
bool is_gvt_cache_host(std::string_view host);

// "googlevideo", "videoplayback", "youtube-api", "youtube-static",
// "gvt-cache", "youtube-entry", "unsniffed-tcp443" or none, first match.
std::optional<std::string_view> classify_media_domain(std::string_view lower_line,
                                                      std::span<const LogLineTarget> targets);
// The line lower-cased with its own targets.
std::optional<std::string_view> classify_media_line(std::string_view line);

}  // namespace pyrrox::diagnostic_log_evidence
