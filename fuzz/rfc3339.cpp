// RFC 3339 date-times over the whole range the texts name (years 0000 to 9999,
// far outside what the system clock holds): an instant read, written in UTC
// and read again is the same instant. An offset may move an instant up to a
// day beyond those years, where no UTC text can name it; it is never further.
// The text written back in its own offset reads as the same date and time.
#include "foundation/timestamp.h"
#include "fuzz_check.h"

using namespace pyrrox;
using namespace pyrrox::timestamp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto instant = parse_rfc3339(text);
    auto local = parse_rfc3339_with_offset(text);
    fuzz::require(instant.has_value() == local.has_value(), "both forms read the same texts");
    if (!instant) return 0;
    fuzz::require(local->instant() == *instant, "both forms name the same instant");
    const std::string canonical = format_rfc3339_with_offset(*local);
    auto canonical_again = parse_rfc3339_with_offset(canonical);
    fuzz::require(canonical_again == local, "the text written in its own offset reads back as itself");
    fuzz::require(instant->nanoseconds < 1'000'000'000, "nanoseconds stay below one second");
    static const std::int64_t first = days_from_civil(0, 1, 1) * 86400;
    static const std::int64_t end = days_from_civil(10000, 1, 1) * 86400;
    char out[64];
    const auto written = format_rfc3339_utc_to(out, instant->unix_seconds, instant->nanoseconds);
    if (instant->unix_seconds < first || instant->unix_seconds >= end) {
        fuzz::require(instant->unix_seconds >= first - 86400 && instant->unix_seconds < end + 86400,
                      "an offset moves an instant by less than a day");
        fuzz::require(!written.has_value(), "an instant no UTC text can name is refused");
        return 0;
    }
    fuzz::require(written.has_value(), "an instant inside the years is written");
    const std::size_t length = *written;
    fuzz::require(length < sizeof out, "the written text fits its buffer");
    auto again = parse_rfc3339(std::string_view(out, length));
    fuzz::require(again.has_value(), "a written instant reads back");
    fuzz::require(*again == *instant, "a written instant reads back as the same instant");
    return 0;
}
