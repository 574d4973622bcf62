// ErrorCode: what a failure is, for the code that decides on it. The message
// beside it is for people and files; decisions never read the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pyrrox {

// Failures common to many layers. A caller that only needs to know "was it a
// time-out" asks for the common code and ignores any reason.
enum class Errc : std::uint8_t {
    none,            // no common class: decide on the reason, if any
    not_found,       // a file, key, value or object that is not there
    already_exists,  // created exclusively, but there already
    access_denied,   // refused by permissions or by the owner of an object
    timeout,         // a wait or an operation ran out of time
    invalid_data,    // input that does not read or does not validate
    too_large,       // input over its size cap
    refused,         // the peer refused the connection
    busy,            // held by someone else (a lock, a mutex)
    changed,         // changed underneath a read: reading again may succeed
    cancelled,       // stopped on request
    unavailable,     // not available here (a missing facility, a broken state)
    no_space,        // the disk, or the user's share of it, is full
};

constexpr std::string_view errc_name(Errc code) {
    switch (code) {
    case Errc::none: return "none";
    case Errc::not_found: return "not_found";
    case Errc::already_exists: return "already_exists";
    case Errc::access_denied: return "access_denied";
    case Errc::timeout: return "timeout";
    case Errc::invalid_data: return "invalid_data";
    case Errc::too_large: return "too_large";
    case Errc::refused: return "refused";
    case Errc::busy: return "busy";
    case Errc::changed: return "changed";
    case Errc::cancelled: return "cancelled";
    case Errc::unavailable: return "unavailable";
    case Errc::no_space: return "no_space";
    }
    return "none";
}

// A common code, a snake_case reason ("runtime_intent_revision_stale"), or a
// reason together with the common code it belongs to. A reason is a string
// literal checked when the program is compiled, so a code is copied as a
// pointer, a length and a byte, and never allocates.
class ErrorCode {
public:
    constexpr ErrorCode() = default;
    constexpr ErrorCode(Errc common) : common_(common) {}

    template <std::size_t N>
    consteval ErrorCode(const char (&reason)[N], Errc common = Errc::none)
        : common_(common), length_(static_cast<std::uint16_t>(N - 1)), reason_(reason) {
        static_assert(N > 1 && N <= 0x10000, "a reason is a non-empty snake_case text");
        if (!is_reason(std::string_view(reason, N - 1))) throw "a reason is snake_case: a-z, 0-9 and '_'";
    }

    constexpr Errc common() const { return common_; }
    constexpr bool has_reason() const { return length_ != 0; }
    // The reason text; empty when the code is only a common one.
    constexpr std::string_view reason() const { return {reason_, length_}; }
    // What logs and reports show: the reason, else the common code's name.
    constexpr std::string_view name() const { return has_reason() ? reason() : errc_name(common_); }
    // False for a failure that carries no code at all.
    constexpr explicit operator bool() const { return has_reason() || common_ != Errc::none; }

    friend constexpr bool operator==(const ErrorCode& a, const ErrorCode& b) {
        return a.common_ == b.common_ && a.reason() == b.reason();
    }

private:
    static constexpr bool is_reason(std::string_view text) {
        if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
        for (char c : text) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        return true;
    }

    Errc common_ = Errc::none;
    std::uint16_t length_ = 0;
    const char* reason_ = "";
};
static_assert(sizeof(ErrorCode) <= 16, "an error code stays as cheap to copy as a pointer pair");

}  // namespace pyrrox
