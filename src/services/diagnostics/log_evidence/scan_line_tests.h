// The kernel log scan of a capture's own line tests. They are kept apart from
// the general classifiers on purpose: the scan's noise test matches the
// failure terms of a normal close as plain substrings and leaves "timed out"
// out, and its last carrier failure rule has its own carrier words. Each test
// takes the line as read; the `_lower` forms take the line already ASCII
// lower-cased, so that the scan lower-cases each line once. Pure, linear in
// the line, never fail.
#pragma once

#include <optional>
#include <string_view>

namespace pyrrox::diagnostic_log_evidence {

// One of the thirteen words of the video site's domain table (its two entry
// domains whole, "youtubei", the label forms of the other two API domains,
// "googlevideo", "videoplayback" and the label forms of the static and cache
// domains).
bool is_youtube_media_line(std::string_view line);
// One of nine carrier markers and one of seventeen connection-event phrases.
bool is_media_carrier_line(std::string_view line);
// A TCP flow to port 443 that is no media line.
bool is_unsniffed_tcp443_line(std::string_view line);
// A UDP flow to port 443 with a block word.
bool is_quic_block_dispatch_line(std::string_view line);
// What `classify_buffer_pressure_transport` gives a transport for.
bool is_buffer_pressure_line(std::string_view line);
bool is_benign_scan_noise_line(std::string_view line);
// "bind-conflict", "udp-resource-pressure", "tcp-resource-pressure",
// "other-socket-error" or a carrier failure class; none otherwise.
std::optional<std::string_view> classify_scan_socket_error(std::string_view line);
// One of the ten carrier failure classes, or none.
std::optional<std::string_view> classify_scan_carrier_failure(std::string_view line);

// The word groups a lower-cased line holds (media words, carrier markers and
// events, TCP and UDP flow phrases, the words the socket error and pressure
// rules need), found in one pass over the line; the `_lower` tests take them
// so that the scan searches each line for all these words once.
struct ScanLineWords {
    unsigned groups = 0;
    // Whether the line holds a word the socket error or pressure rules need;
    // a line without one is in neither set.
    bool may_be_socket_evidence() const;
};
ScanLineWords scan_line_words(std::string_view lower_line);

bool is_youtube_media_line_lower(std::string_view lower_line, ScanLineWords words);
bool is_media_carrier_line_lower(std::string_view lower_line, ScanLineWords words);
bool is_unsniffed_tcp443_line_lower(std::string_view lower_line, ScanLineWords words);
bool is_quic_block_dispatch_line_lower(std::string_view lower_line, ScanLineWords words);
bool is_benign_scan_noise_line_lower(std::string_view lower_line);
std::optional<std::string_view> classify_scan_socket_error_lower(std::string_view lower_line, ScanLineWords words);
std::optional<std::string_view> classify_scan_carrier_failure_lower(std::string_view lower_line);
// `classify_buffer_pressure_transport` for a line that holds a pressure word.
std::optional<std::string_view> scan_buffer_pressure_transport_lower(std::string_view lower_line, ScanLineWords words);

}  // namespace pyrrox::diagnostic_log_evidence
