/*
 * Gives a lower-cased log line one media class by testing the site's domain groups in a fixed
 * order, against both the line's targets and its text. A word matcher, built on first use, screens
 * out lines that hold none of the site's words, so the longer chain of rules runs only on the
 * rest. The words in the matcher and the texts the rules search for have to stay in step.
 */
#include "services/diagnostics/log_evidence/media_classes.h"

#include <algorithm>
#include <string>

#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/word_matcher.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

template <std::size_t N>
bool belongs_to_any(std::string_view host, const std::array<std::string_view, N>& domains) {
    return std::any_of(domains.begin(), domains.end(), [&](std::string_view d) { return host_belongs_to(host, d); });
}

// Address targets are passed over, so the test sees host names only.
template <class Test>
bool any_domain_target(std::span<const LogLineTarget> targets, Test test) {
    return std::any_of(targets.begin(), targets.end(), [&](const LogLineTarget& t) { return !t.is_ip && test(t.host); });
}

template <std::size_t N>
bool contains_label_form(std::string_view lower_line, const std::array<std::string_view, N>& domains) {
    return std::any_of(domains.begin(), domains.end(), [&](std::string_view d) {
        return contains_term(lower_line, domain_label_form(d));
    });
}

}  // namespace

// Cuts at the last dot: "youtube.googleapis.com" gives "youtube.googleapis". Without a dot rfind
// returns npos and the whole text is kept.
std::string_view domain_label_form(std::string_view domain) { return domain.substr(0, domain.rfind('.')); }

namespace {

// Every text the site rules below look for. A domain target that belongs to a
// site domain is a part of the line holding that domain, and so its label
// form: a line without any of these words has no site class.
const WordMatcher& site_words() {
    // Built once, at the first call, and shared from then on. A text that a rule below searches
    // for but that is not added here would never be found, because the screen returns before the
    // rules run.
    static const WordMatcher words = [] {
        const auto& site = video_site_domains;
        WordMatcher m;
        m.add(domain_label_form(site.delivery), 1);
        m.add("videoplayback", 1);
        m.add("video_playback", 1);
        // The first label of the first API domain, "youtubei". The rule in classify_media_domain
        // derives it in the same way, so the order of the API table matters.
        m.add(site.api[0].substr(0, site.api[0].find('.')), 1);
        for (const auto* group : {&site.api, &site.statics, &site.cache})
            for (std::string_view d : *group) m.add(domain_label_form(d), 1);
        // Entry domains go in whole, since their rule searches for the full domain and not for the
        // label form.
        for (std::string_view d : site.entry) m.add(d, 1);
        return m;
    }();
    return words;
}

}  // namespace

bool host_belongs_to(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_youtube_entry_host(std::string_view host) { return belongs_to_any(host, video_site_domains.entry); }
bool is_youtube_api_host(std::string_view host) { return belongs_to_any(host, video_site_domains.api); }
bool is_youtube_static_host(std::string_view host) { return belongs_to_any(host, video_site_domains.statics); }
bool is_gvt_cache_host(std::string_view host) { return belongs_to_any(host, video_site_domains.cache); }

std::optional<std::string_view> classify_media_domain(std::string_view lower_line,
                                                      std::span<const LogLineTarget> targets) {
    const auto& site = video_site_domains;
    // Without a site word only the address rule can still apply, so it is tried here and the rest
    // is skipped.
    if (!site_words().any_in(lower_line)) {
        if (std::any_of(targets.begin(), targets.end(), [](const LogLineTarget& t) { return t.is_ip; }) &&
            is_port443_tcp_or_udp_line(lower_line))
            return "unsniffed-tcp443";
        return std::nullopt;
    }
    // The order of the rules decides when a line names several groups: one that holds both the
    // delivery domain and an image domain is "googlevideo".
    if (any_domain_target(targets, [&](std::string_view h) { return host_belongs_to(h, site.delivery); }) ||
        contains_term(lower_line, domain_label_form(site.delivery)))
        return "googlevideo";
    if (contains_any(lower_line, {"videoplayback", "video_playback"})) return "videoplayback";
    std::string_view api_first_label = site.api[0].substr(0, site.api[0].find('.'));
    if (any_domain_target(targets, is_youtube_api_host) || contains_label_form(lower_line, site.api) ||
        contains_term(lower_line, api_first_label))
        return "youtube-api";
    if (any_domain_target(targets, is_youtube_static_host) || contains_label_form(lower_line, site.statics))
        return "youtube-static";
    if (any_domain_target(targets, is_gvt_cache_host) || contains_label_form(lower_line, site.cache))
        return "gvt-cache";
    // Entry domains come last of the site groups, so a line that also names an API, static or
    // cache domain keeps that more specific class.
    if (any_domain_target(targets, is_youtube_entry_host) ||
        std::any_of(site.entry.begin(), site.entry.end(),
                    [&](std::string_view d) { return contains_term(lower_line, d); }))
        return "youtube-entry";
    // The address target first: it is read already, the port is searched for.
    if (std::any_of(targets.begin(), targets.end(), [](const LogLineTarget& t) { return t.is_ip; }) &&
        is_port443_tcp_or_udp_line(lower_line))
        return "unsniffed-tcp443";
    return std::nullopt;
}

// The result is a literal and refers to neither of the locals, so it stays valid after they are
// gone.
std::optional<std::string_view> classify_media_line(std::string_view line) {
    std::string lower = lower_kernel_log_line(line);
    auto targets = extract_log_line_targets_lower(lower);
    return classify_media_domain(lower, targets);
}

}  // namespace pyrrox::diagnostic_log_evidence
