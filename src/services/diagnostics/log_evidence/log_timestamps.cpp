#include "services/diagnostics/log_evidence/log_timestamps.h"

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Reads fixed-width digit fields and separators from the front of a text.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : rest_(text) {}

    std::optional<unsigned> digits(std::size_t count) {
        if (rest_.size() < count) return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = rest_[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        rest_.remove_prefix(count);
        return value;
    }
    bool literal(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    // An optional '.' and 1 to 9 fraction digits, as nanoseconds.
    std::optional<std::uint32_t> optional_fraction() {
        if (!literal('.')) return 0;
        std::size_t count = 0;
        std::uint32_t value = 0;
        while (count < rest_.size() && rest_[count] >= '0' && rest_[count] <= '9') {
            if (count == 9) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(rest_[count] - '0');
            ++count;
        }
        if (count == 0) return std::nullopt;
        rest_.remove_prefix(count);
        for (std::size_t i = count; i < 9; ++i) value *= 10;
        return value;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

bool valid_civil(const LocalDateTime& t) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned last = days[t.month - 1] + (t.month == 2 && timestamp::is_leap_year(t.year) ? 1 : 0);
    return t.day <= last;
}

// "<date> <time>[.f]" with the date's separator `date_separator`; the rest of
// the text after the time is left in `reader`.
std::optional<LocalDateTime> read_date_time(FieldReader& reader, char date_separator, bool fraction) {
    LocalDateTime t;
    auto year = reader.digits(4);
    if (!year || !reader.literal(date_separator)) return std::nullopt;
    auto month = reader.digits(2);
    if (!month || !reader.literal(date_separator)) return std::nullopt;
    auto day = reader.digits(2);
    if (!day || !reader.literal(' ')) return std::nullopt;
    auto hour = reader.digits(2);
    if (!hour || !reader.literal(':')) return std::nullopt;
    auto minute = reader.digits(2);
    if (!minute || !reader.literal(':')) return std::nullopt;
    auto second = reader.digits(2);
    if (!second) return std::nullopt;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    if (fraction) {
        auto nanos = reader.optional_fraction();
        if (!nanos) return std::nullopt;
        t.nanosecond = *nanos;
    }
    if (!valid_civil(t)) return std::nullopt;
    return t;
}

timestamp::Instant as_utc(const LocalDateTime& t, std::int64_t offset_seconds) {
    std::int64_t seconds = timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                           t.minute * 60 + t.second - offset_seconds;
    return timestamp::Instant{seconds, t.nanosecond};
}

// "YYYY-MM-DD HH:MM:SS[.f] +hhmm" (colon false) or "… +hh:mm" (colon true).
std::optional<timestamp::Instant> read_offset_form(std::string_view text, bool colon) {
    FieldReader reader(text);
    auto t = read_date_time(reader, '-', true);
    if (!t || !reader.literal(' ')) return std::nullopt;
    int sign = reader.literal('+') ? 1 : (reader.literal('-') ? -1 : 0);
    if (sign == 0) return std::nullopt;
    auto hours = reader.digits(2);
    if (!hours || (colon && !reader.literal(':'))) return std::nullopt;
    auto minutes = reader.digits(2);
    if (!minutes || !reader.done() || *hours > 23 || *minutes > 59) return std::nullopt;
    return as_utc(*t, sign * static_cast<std::int64_t>(*hours * 3600 + *minutes * 60));
}

std::optional<LocalDateTime> read_local_form(std::string_view text, bool fraction) {
    FieldReader reader(text);
    auto t = read_date_time(reader, '/', fraction);
    if (!t || !reader.done()) return std::nullopt;
    return t;
}

// The first, second and third white-space separated tokens (empty when absent).
std::vector<std::string_view> leading_tokens(std::string_view line, std::size_t count) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (tokens.size() < count && at < line.size()) {
        while (std::size_t len = text::white_space_length(line, at)) at += len;
        if (at >= line.size()) break;
        std::size_t begin = at;
        while (at < line.size() && text::white_space_length(line, at) == 0) ++at;
        tokens.push_back(line.substr(begin, at - begin));
    }
    return tokens;
}

bool has_xray_shape(std::string_view head) {
    return head[4] == '/' && head[7] == '/' && head[10] == ' ' && head[13] == ':' && head[16] == ':';
}

// The kernel's own lines begin "YYYY/MM/DD HH:MM:SS[.f] ": when the first token
// is ten digits and slashes and one space leads to the second, the two tokens
// joined by a space are the line's own first bytes, read in place.
std::optional<std::string_view> local_form_head(std::string_view line) {
    if (line.size() < 12 || line[10] != ' ') return std::nullopt;
    for (std::size_t i = 0; i < 10; ++i) {
        if ((line[i] < '0' || line[i] > '9') && line[i] != '/') return std::nullopt;
    }
    std::size_t at = 11;
    while (at < line.size() && text::white_space_length(line, at) == 0) ++at;
    if (at == 11) return std::nullopt;
    return line.substr(0, at);
}

}  // namespace

std::vector<timestamp::Instant> parse_kernel_log_timestamp(std::string_view line, const LocalZone& zone) {
    if (auto head = local_form_head(line)) {
        auto local = read_local_form(*head, true);
        if (!local) local = read_local_form(*head, false);
        if (!local) return {};
        return zone.instants_of(*local);
    }
    auto tokens = leading_tokens(line, 3);
    if (tokens.empty()) return {};
    if (auto instant = timestamp::parse_rfc3339(tokens[0])) return {*instant};
    std::string_view first = tokens[0];
    if ((first.front() == '+' || first.front() == '-') && (first.size() == 5 || first.size() == 6)) {
        if (tokens.size() < 3) return {};
        std::string text = std::string(tokens[1]) + " " + std::string(tokens[2]) + " " + std::string(first);
        if (auto instant = read_offset_form(text, false)) return {*instant};
        if (auto instant = read_offset_form(text, true)) return {*instant};
        return {};
    }
    if (tokens.size() < 2) return {};
    std::string text = std::string(first) + " " + std::string(tokens[1]);
    auto local = read_local_form(text, true);
    if (!local) local = read_local_form(text, false);
    if (!local) return {};
    return zone.instants_of(*local);
}

std::optional<std::string> format_log_instant(const timestamp::Instant& instant) {
    char buffer[48];
    auto length = timestamp::format_rfc3339_utc_to(buffer, instant.unix_seconds, instant.nanoseconds);
    if (!length) return std::nullopt;
    return std::string(buffer, *length);
}

std::optional<std::string> kernel_log_line_timestamp_text(std::string_view line, const LocalZone& zone) {
    if (line.size() < 19) return std::nullopt;
    if (line.size() > 19 && (static_cast<unsigned char>(line[19]) & 0xc0) == 0x80) return std::nullopt;
    if (has_xray_shape(line)) return std::string(line.substr(0, 19));
    auto instants = parse_kernel_log_timestamp(line, zone);
    if (instants.empty()) return std::nullopt;
    return format_log_instant(instants.front());
}

bool is_timestamp_text_earlier(std::string_view a, std::string_view b, const LocalZone& zone) {
    auto at_a = parse_kernel_log_timestamp(a, zone);
    auto at_b = parse_kernel_log_timestamp(b, zone);
    if (!at_a.empty() && !at_b.empty()) return at_a.front() < at_b.front();
    return a < b;
}

void note_observed_time_range(ObservedTimeRange& range, std::string_view text, const LocalZone& zone) {
    if (!range.first || is_timestamp_text_earlier(text, *range.first, zone)) range.first = std::string(text);
    if (!range.last || is_timestamp_text_earlier(*range.last, text, zone)) range.last = std::string(text);
}

}  // namespace pyrrox::diagnostic_log_evidence
