// The TUN alias observation as a report may show it: what a lookup of the TUN
// adapter by its alias found, reduced to listed words, unsigned numbers,
// well-formed "sha256:" fingerprints and presence flags. Error texts appear
// only as presence flags; the candidate and address lists are cut at 32 items
// with a flag telling so. Every key not listed is dropped. Pure.
#pragma once

#include <cstddef>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

// How many candidates, and how many address entries of the configuration, are kept.
inline constexpr std::size_t kTunAliasListCap = 32;

// Null for null, the unsupported-collection marker for any other non-object;
// for an object the 21-key observation with 5-key candidates and the 28-key
// configuration (null when missing or null, the marker when not an object)
// with its 3-key address entries.
json::Value normalize_tun_alias_observation(const json::Value& value);

}  // namespace pyrrox::diagnostic_evidence
