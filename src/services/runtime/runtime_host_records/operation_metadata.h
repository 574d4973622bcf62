// The one gate through which metadata enters a runtime operation, and the
// check of an operation's identifiers. Performance events are written out of
// the process, so their metadata keeps to a fixed low-cardinality schema: known
// keys only, values of the key's kind, labels from short lists, and nothing
// that could name a user, an endpoint or a credential.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_records {

inline constexpr std::size_t kMaxMetadataEntries = 32;
inline constexpr std::size_t kMaxMetadataLabelBytes = 96;
inline constexpr std::size_t kMaxOperationIdentifierBytes = 128;
inline constexpr std::uint64_t kMaxMetadataCount = 9007199254740991;  // 2^53 - 1
inline constexpr std::string_view kRedactedLabel = "[REDACTED]";

enum class MetadataValueKind { Boolean, Count, Label };

struct MetadataKeyKind {
    MetadataValueKind kind = MetadataValueKind::Boolean;
    std::span<const std::string_view> labels;  // the accepted labels of a label key
};

// The kind of a schema key (matched exactly), nothing for any other key.
std::optional<MetadataKeyKind> metadata_key_kind(std::string_view key);

// Whether `value` equals one of `labels` exactly.
bool is_allowed_label(std::string_view value, std::span<const std::string_view> labels);

// Stores `value` (or "[REDACTED]" for a label that looks like an address, a
// link or a credential) under `key` in the JSON object `metadata`, replacing
// what is there; at most 32 entries. On refusal the object is unchanged and the
// text says why.
Result<void> insert_operation_metadata(json::Value& metadata, std::string_view key, const json::Value& value);

// Checks `operation_id`, `category` or `stage` (named by `name`): 1 to 128
// bytes of ASCII letters, digits, '-', '_', '.' and ':'.
Result<void> validate_operation_identifier(std::string_view name, std::string_view value);

}  // namespace pyrrox::runtime_host_records
