// Security identifiers, access lists and security descriptors in the Win32
// calls' own terms: SDDL conversion, the descriptor's DACL, SACL and control,
// an ACL's entries, and the string forms of SIDs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kSddlRevision1 = 1;

inline constexpr std::uint8_t kAccessAllowedAceType = 0x0;
inline constexpr std::uint8_t kAccessDeniedAceType = 0x1;
inline constexpr std::uint8_t kSystemAuditAceType = 0x2;
inline constexpr std::uint8_t kSystemMandatoryLabelAceType = 0x11;

inline constexpr std::uint16_t kSeDaclPresent = 0x0004;
inline constexpr std::uint16_t kSeSaclPresent = 0x0010;
inline constexpr std::uint16_t kSeDaclProtected = 0x1000;
inline constexpr std::uint16_t kSeSaclProtected = 0x2000;
inline constexpr std::uint16_t kSeSelfRelative = 0x8000;

inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;  // FILE_ALL_ACCESS, SDDL "FA"
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kMandatoryLabelNoWriteUp = 0x1;
inline constexpr std::uint32_t kMandatoryLabelNoReadUp = 0x2;
inline constexpr std::uint32_t kMandatoryLabelNoExecuteUp = 0x4;

// The parts GetSecurityInfo / SetSecurityInfo and their named forms read or set.
inline constexpr std::uint32_t kOwnerSecurityInformation = 0x00000001;
inline constexpr std::uint32_t kDaclSecurityInformation = 0x00000004;
inline constexpr std::uint32_t kLabelSecurityInformation = 0x00000010;
inline constexpr std::uint32_t kProtectedDaclSecurityInformation = 0x80000000;
inline constexpr std::uint32_t kUnprotectedDaclSecurityInformation = 0x20000000;

// A SID: revision, identifier authority and sub-authorities.
struct Sid {
    std::uint8_t revision = 1;
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> sub_authorities;
    bool operator==(const Sid&) const = default;
};

struct Ace {
    std::uint8_t type = kAccessAllowedAceType;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;  // for a mandatory label: the policy (no-write-up, ...)
    Sid sid;
    bool operator==(const Ace&) const = default;
};

struct Acl {
    std::vector<Ace> aces;
    bool operator==(const Acl&) const = default;
};

// An absolute security descriptor. A DACL or SACL is present when its control
// bit is set; present without an ACL is a null ACL.
struct SecurityDescriptor {
    std::uint16_t control = kSeSelfRelative;
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<Acl> dacl;
    std::optional<Acl> sacl;
    bool operator==(const SecurityDescriptor&) const = default;
};

// What LocalAlloc handed out; freeing is the pointer's end (LocalFree).
using SecurityDescriptorPtr = std::unique_ptr<SecurityDescriptor>;
using SidPtr = std::unique_ptr<Sid>;

// ConvertStringSecurityDescriptorToSecurityDescriptorW. Reads owner (O:),
// group (G:), DACL (D:) and SACL (S:) with the flags P, AI, AR; ACE types A,
// D, AU, ML; ACE flags OI, CI, NP, IO, ID; rights GA, GR, GW, GX, FA, NW, NR, NX
// or a number; SIDs in string form or as the usual abbreviations (SY, WD, BA,
// BU, AU, LS, NS, ME, LW, HI, SI). 1336 for malformed text, 1337 for a bad
// SID, 1305 for another revision. Can hand back null.
Result<SecurityDescriptorPtr> convert_string_security_descriptor(const std::string& sddl, std::uint32_t revision);

// The descriptor as SDDL, the form ConvertSecurityDescriptorToStringSecurityDescriptorW
// writes: full SIDs, masks in hexadecimal, so parsing it gives the same descriptor.
std::string security_descriptor_to_sddl(const SecurityDescriptor& descriptor);

struct AclLookup {
    bool present = false;
    const Acl* acl = nullptr;  // null when absent or a null ACL
};
// GetSecurityDescriptorDacl / GetSecurityDescriptorSacl.
Result<AclLookup> get_security_descriptor_dacl(const SecurityDescriptor& descriptor);
Result<AclLookup> get_security_descriptor_sacl(const SecurityDescriptor& descriptor);
// GetSecurityDescriptorControl.
Result<std::uint16_t> get_security_descriptor_control(const SecurityDescriptor& descriptor);
// GetAce: 87 past the last entry; can hand back null.
Result<const Ace*> get_ace(const Acl& acl, std::uint32_t index);

// ConvertStringSidToSidW (string form or abbreviation; 1337 otherwise); can hand back null.
Result<SidPtr> convert_string_sid_to_sid(const std::string& text);
// ConvertSidToStringSidW; can hand back nothing (an empty text).
Result<std::string> convert_sid_to_string_sid(const Sid& sid);

// The string form of a SID, and SDDL read into a descriptor, without the
// calls' faults (for the platform's own use).
std::string sid_text(const Sid& sid);
std::optional<SecurityDescriptor> parse_security_descriptor(const std::string& sddl);

}  // namespace pyrrox::platform
