/*
 * Parses and prints SDDL text and answers the Windows security descriptor and SID calls from plain
 * C++ objects. parse_sddl cuts the text into sections, parse_acl_section cuts an ACL into entries,
 * and parse_ace and parse_sid_text read the pieces; the first failure stops the parse and travels
 * up. Printing runs the other way through acl_text and sid_text. Functions that stand for a
 * Windows call ask the fault table first, and several answer NoTable with a success that holds
 * nothing, so callers have to test the value as well as the result.
 */
#include "platform/security_descriptor.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/sim/faults.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

// Bad input is told apart by code: 1338 for a malformed section header, 1336 for ACL syntax, 1337
// for a SID, 1305 for the revision argument and 87 for an ACE index out of range.
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kUnknownRevision = 1305;
constexpr std::uint32_t kInvalidAcl = 1336;
constexpr std::uint32_t kInvalidSid = 1337;
constexpr std::uint32_t kInvalidSecurityDescriptor = 1338;

Error invalid_acl() { return win32_error(kInvalidAcl); }
Error invalid_sid() { return win32_error(kInvalidSid); }

struct Abbreviation {
    std::string_view token;
    std::string_view sid;
};
constexpr Abbreviation kSidAbbreviations[] = {
    {"SY", "S-1-5-18"},     {"WD", "S-1-1-0"},      {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"},
    {"AU", "S-1-5-11"},     {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},     {"LW", "S-1-16-4096"},
    {"ME", "S-1-16-8192"},  {"HI", "S-1-16-12288"}, {"SI", "S-1-16-16384"},
};

std::optional<Sid> parse_sid_text(std::string_view text) {
    for (const auto& a : kSidAbbreviations) {
        // The SIDs in the table are written out in full and match no token, so this recursion goes
        // one level deep.
        if (text == a.token) return parse_sid_text(a.sid);
    }
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
    std::vector<std::uint64_t> parts;
    std::size_t at = 2;
    for (;;) {
        std::size_t end = text.find('-', at);
        std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is not a digit, so the pointer check is
        // what refuses "12x". An empty part, as in "S-1--5", and a number too large for 64 bits
        // are refused too.
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    // Revision 1, an authority below 2^48 and at most 15 sub-authorities of 32 bits.
    if (parts.size() < 2 || parts.size() > 17 || parts[0] != 1 || parts[1] >= (std::uint64_t{1} << 48)) return std::nullopt;
    // The first two parts are revision and authority, the rest sub-authorities: "S-1-5-32-544"
    // gives authority 5 and {32, 544}. That is why 17 parts allow for 15 sub-authorities; "S-1-5",
    // with none, is accepted.
    Sid sid{1, parts[1], {}};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFu) return std::nullopt;
        sid.sub_authorities.push_back(static_cast<std::uint32_t>(parts[i]));
    }
    return sid;
}

struct Token {
    std::string_view text;
    std::uint32_t value;
};
// parse_ace matches these against a whole field, so one-letter tokens work here. The two tables
// below go through parse_token_run, which steps by two, and need tokens of exactly two letters.
constexpr Token kAceTypes[] = {{"A", kAccessAllowedAceType}, {"D", kAccessDeniedAceType},
                               {"AU", kSystemAuditAceType}, {"ML", kSystemMandatoryLabelAceType}};
constexpr Token kAceFlags[] = {{"OI", 0x1}, {"CI", 0x2}, {"NP", 0x4}, {"IO", 0x8}, {"ID", 0x10}};
constexpr Token kRights[] = {{"GA", kGenericAll},
                             {"GR", kGenericRead},
                             {"GW", kGenericWrite},
                             {"GX", kGenericExecute},
                             {"FA", kFileAllAccess},
                             {"NW", kMandatoryLabelNoWriteUp},
                             {"NR", kMandatoryLabelNoReadUp},
                             {"NX", kMandatoryLabelNoExecuteUp}};

// Reads a run of two-letter tokens from `table` into a bit set.
template <std::size_t N>
std::optional<std::uint32_t> parse_token_run(std::string_view text, const Token (&table)[N]) {
    // "OICI" gives 0x1 | 0x2 = 0x3, and an empty field is valid and gives 0. One unknown token or
    // a leftover single letter voids the whole run.
    std::uint32_t bits = 0;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        if (at + 2 > text.size()) return std::nullopt;
        bool known = false;
        for (const auto& t : table) {
            if (text.substr(at, 2) == t.text) {
                bits |= t.value;
                known = true;
            }
        }
        if (!known) return std::nullopt;
    }
    return bits;
}

std::optional<std::uint32_t> parse_rights(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::uint32_t value = 0;
        // from_chars takes no "0x" prefix in base 16, so reading starts behind it. A value over 32
        // bits is refused through ec, not cut down.
        auto [ptr, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (text.size() == 2 || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
        return value;
    }
    // Without the prefix the text is read as letters, so "GRGX" gives the two rights combined and
    // a decimal number is refused.
    return parse_token_run(text, kRights);
}

// Splits on semicolons, keeping empty fields: "A;OICI;GA;;;SY" becomes "A", "OICI", "GA", "", "",
// "SY". Both GUID fields must be empty, since Ace is filled here without any object type.
Result<Ace> parse_ace(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find(';', at);
        fields.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    // type;flags;rights;object guid;inherited object guid;account
    if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return invalid_acl();
    Ace ace;
    bool known = false;
    for (const auto& t : kAceTypes) {
        if (fields[0] == t.text) {
            ace.type = static_cast<std::uint8_t>(t.value);
            known = true;
        }
    }
    if (!known) return invalid_acl();
    auto flags = parse_token_run(fields[1], kAceFlags);
    auto rights = parse_rights(fields[2]);
    if (!flags || !rights) return invalid_acl();
    ace.flags = static_cast<std::uint8_t>(*flags);
    ace.mask = *rights;
    // The account is checked last and has its own error, so an entry with both a bad right and a
    // bad SID reports the ACL error.
    auto sid = parse_sid_text(fields[5]);
    if (!sid) return invalid_sid();
    ace.sid = std::move(*sid);
    return ace;
}

// One ACL section ("P(A;;GA;;;SY)..."): its flags, then its entries.
Result<void> parse_acl_section(std::string_view text, bool is_dacl, SecurityDescriptor& out) {
    std::size_t at = 0;
    // Bits are gathered here and reach out.control after the whole section has parsed, so a bad
    // entry leaves neither bits nor a partial ACL from this section in `out`.
    std::uint16_t control = is_dacl ? kSeDaclPresent : kSeSaclPresent;
    // Marks the ACL as present without storing one, the null ACL of Windows. That differs from an
    // empty section such as "D:", which stores an ACL with no entries: on Windows a null DACL
    // grants everyone access and an empty one grants nobody.
    if (text.starts_with("NO_ACCESS_CONTROL")) {
        if (text.size() != 17) return invalid_acl();
        out.control |= control;
        return success();
    }
    while (at < text.size() && text[at] != '(') {
        if (text.substr(at, 1) == "P") {
            control |= is_dacl ? kSeDaclProtected : kSeSaclProtected;
            at += 1;
        } else if (text.substr(at, 2) == "AI" || text.substr(at, 2) == "AR") {
            // These flags are accepted but set no control bit, so they do not appear when the
            // descriptor is printed again.
            at += 2;
        } else {
            return invalid_acl();
        }
    }
    Acl acl;
    while (at < text.size()) {
        if (text[at] != '(') return invalid_acl();
        std::size_t end = text.find(')', at);
        if (end == std::string_view::npos) return invalid_acl();
        auto ace = parse_ace(text.substr(at + 1, end - at - 1));
        if (!ace) return ace.failure();
        acl.aces.push_back(std::move(*ace));
        at = end + 1;
    }
    out.control |= control;
    (is_dacl ? out.dacl : out.sacl) = std::move(acl);
    return success();
}

// In "O:SYG:BAD:(A;;GA;;;SY)" the owner's body starts at 2 and ends at 4, where "G:" begins, so it
// is "SY"; the group's is "BA", and the DACL's runs to the end. Sections may come in any order, a
// repeated owner or group replaces the earlier one, and empty text gives an empty descriptor.
Result<SecurityDescriptor> parse_sddl(std::string_view text) {
    SecurityDescriptor out;
    std::size_t at = 0;
    while (at < text.size()) {
        // Testing the length first keeps the look at the colon inside the text when a single
        // letter is left over.
        if (at + 2 > text.size() || text[at + 1] != ':') return win32_error(kInvalidSecurityDescriptor);
        char section = text[at];
        at += 2;
        // The section runs to the next "X:" outside parentheses (no SID, flag
        // or right contains a colon).
        std::size_t end = at;
        int depth = 0;
        for (; end < text.size(); ++end) {
            if (text[end] == '(') ++depth;
            if (text[end] == ')') --depth;
            bool marker = text[end] == 'O' || text[end] == 'G' || text[end] == 'D' || text[end] == 'S';
            if (depth == 0 && marker && end + 1 < text.size() && text[end + 1] == ':') break;
        }
        std::string_view body = text.substr(at, end - at);
        if (section == 'O' || section == 'G') {
            auto sid = parse_sid_text(body);
            if (!sid) return invalid_sid();
            (section == 'O' ? out.owner : out.group) = std::move(*sid);
        } else if (section == 'D' || section == 'S') {
            if (auto r = parse_acl_section(body, section == 'D', out); !r) return r.failure();
        } else {
            return win32_error(kInvalidSecurityDescriptor);
        }
        // `end` rests on the next section's letter or on the end of the text, so the loop goes on
        // or stops there.
        at = end;
    }
    return out;
}

template <std::size_t N>
std::string token_run(std::uint32_t bits, const Token (&table)[N]) {
    std::string out;
    for (const auto& t : table) {
        if (bits & t.value) out += t.text;
    }
    return out;
}

std::string hex(std::uint32_t value) {
    // The longest result, "0xffffffff", takes 11 bytes with its terminator and fits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

// Prints rights as a number even if they were given as letters, and SIDs in full: an allow entry
// with flags 0x3 and mask 0x1f01ff for SY comes out as "(A;OICI;0x1f01ff;;;S-1-5-18)". A type
// without a token is printed as hex.
std::string acl_text(const Acl& acl) {
    std::string out;
    for (const auto& ace : acl.aces) {
        std::string type = hex(ace.type);
        for (const auto& t : kAceTypes) {
            if (t.value == ace.type) type = std::string(t.text);
        }
        out += "(" + type + ";" + token_run(ace.flags, kAceFlags) + ";" + hex(ace.mask) + ";;;" + sid_text(ace.sid) + ")";
    }
    return out;
}

}  // namespace

// Formats whatever it is given; the limits on revision and length are checked in
// convert_sid_to_string_sid.
std::string sid_text(const Sid& sid) {
    std::string out = "S-" + std::to_string(sid.revision) + "-" + std::to_string(sid.authority);
    for (auto sub : sid.sub_authorities) out += "-" + std::to_string(sub);
    return out;
}

// Parses without touching the fault table and drops the error code, for callers that need no more
// than whether the text was valid.
std::optional<SecurityDescriptor> parse_security_descriptor(const std::string& sddl) {
    auto parsed = parse_sddl(sddl);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string security_descriptor_to_sddl(const SecurityDescriptor& d) {
    std::string out;
    if (d.owner) out += "O:" + sid_text(*d.owner);
    if (d.group) out += "G:" + sid_text(*d.group);
    // The control bit decides whether the section is printed, and the optional ACL decides what it
    // says. An ACL stored without its bit is left out.
    if (d.control & kSeDaclPresent) {
        out += "D:";
        if (d.control & kSeDaclProtected) out += "P";
        out += d.dacl ? acl_text(*d.dacl) : "NO_ACCESS_CONTROL";
    }
    if (d.control & kSeSaclPresent) {
        out += "S:";
        if (d.control & kSeSaclProtected) out += "P";
        out += d.sacl ? acl_text(*d.sacl) : "NO_ACCESS_CONTROL";
    }
    return out;
}

Result<SecurityDescriptorPtr> convert_string_security_descriptor(const std::string& sddl, std::uint32_t revision) {
    auto passage = sim::enter_plain_call("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::NoTable)) return SecurityDescriptorPtr{};
    // The revision is tested before the text, so a wrong revision gives 1305 even when the text is
    // malformed as well.
    if (revision != kSddlRevision1) return win32_error(kUnknownRevision);
    auto parsed = parse_sddl(sddl);
    if (!parsed) return parsed.failure();
    return std::make_unique<SecurityDescriptor>(std::move(*parsed));
}

namespace {

// Keeps two answers apart: an ACL that is not present, and one that is present but null. The
// pointer leads into the descriptor passed in, so it must not outlive that descriptor or a change
// to its ACL.
Result<AclLookup> acl_lookup(const char* call, const SecurityDescriptor& d, std::uint16_t present_bit,
                             const std::optional<Acl>& acl) {
    auto passage = sim::enter_plain_call(call);
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::NoTable)) return AclLookup{};
    if (!(d.control & present_bit)) return AclLookup{};
    return AclLookup{true, acl ? &*acl : nullptr};
}

}  // namespace

Result<AclLookup> get_security_descriptor_dacl(const SecurityDescriptor& d) {
    return acl_lookup("GetSecurityDescriptorDacl", d, kSeDaclPresent, d.dacl);
}

Result<AclLookup> get_security_descriptor_sacl(const SecurityDescriptor& d) {
    return acl_lookup("GetSecurityDescriptorSacl", d, kSeSaclPresent, d.sacl);
}

// Returns the stored word as it is; for parsed text it holds the present and protected bits that
// parse_acl_section set.
Result<std::uint16_t> get_security_descriptor_control(const SecurityDescriptor& d) {
    auto passage = sim::enter_plain_call("GetSecurityDescriptorControl");
    if (!passage) return passage.failure();
    return d.control;
}

Result<const Ace*> get_ace(const Acl& acl, std::uint32_t index) {
    auto passage = sim::enter_plain_call("GetAce");
    if (!passage) return passage.failure();
    // The cast gives Result a value of its own pointer type in place of nullptr_t.
    if (passage->is(sim::FaultKind::NoTable)) return static_cast<const Ace*>(nullptr);
    if (index >= acl.aces.size()) return win32_error(kInvalidParameter);
    // Points into the ACL's vector, so adding or removing entries can leave it dangling.
    return &acl.aces[index];
}

Result<SidPtr> convert_string_sid_to_sid(const std::string& text) {
    auto passage = sim::enter_plain_call("ConvertStringSidToSidW", text);
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::NoTable)) return SidPtr{};
    // Takes the two-letter abbreviations as well as the full form, so "SY" yields S-1-5-18.
    auto sid = parse_sid_text(text);
    if (!sid) return invalid_sid();
    return std::make_unique<Sid>(std::move(*sid));
}

Result<std::string> convert_sid_to_string_sid(const Sid& sid) {
    auto passage = sim::enter_plain_call("ConvertSidToStringSidW", sid_text(sid));
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::NoTable)) return std::string();
    // Mirrors the limits of parse_sid_text on revision and length, so text returned here can be
    // parsed back when the authority is below 2^48.
    if (sid.revision != 1 || sid.sub_authorities.size() > 15) return invalid_sid();
    return sid_text(sid);
}

}  // namespace pyrrox::platform
