// The JSON bench's document: a 1 MiB runtime-snapshot-like record (name
// resolutions and attempt events) as the record writer lays it out. Other
// benchmarks measure against one DOM parse of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::json::bench_document {

// Builds one JSON text by filling a SnapshotLike with rows, writing it out and repeating until the
// text is large enough. Each struct keeps its members beside a static schema that gives every
// member a key, a kind and a rule for absence, so a member and its field entry have to change
// together. SnapshotLike's schema takes in the other two through its record lists. document() does
// the whole build on each call, while shared_document() runs it once and hands out the same string
// afterwards.
struct Event {
    std::string at, stage, status, message;
    Value details;
    static const RecordSchema<Event>& schema() {
        static const RecordSchema<Event> s("Event", {
            field<&Event::at, kind::Text>("at", Absence::Required),
            field<&Event::stage, kind::Text>("stage", Absence::Required),
            field<&Event::status, kind::Text>("status", Absence::Required),
            field<&Event::message, kind::Text>("message", Absence::Required),
            field<&Event::details, kind::JsonValue>("details", Absence::Default),
        });
        return s;
    }
};

// The braced row in document() fills these members by position, so reordering them changes or
// breaks that initializer.
struct Resolution {
    std::string domain;
    std::vector<std::string> addresses;
    std::optional<std::uint32_t> ttl_seconds;
    unsigned __int128 latency_ms = 0;
    static const RecordSchema<Resolution>& schema() {
        static const RecordSchema<Resolution> s("Resolution", {
            field<&Resolution::domain, kind::Text>("domain", Absence::Required),
            field<&Resolution::addresses, kind::List<kind::Text>>("addresses", Absence::Required),
            field<&Resolution::ttl_seconds, kind::Optional<kind::U32>>("ttlSeconds", Absence::Absent),
            field<&Resolution::latency_ms, kind::U128>("latencyMs", Absence::Default),
        });
        return s;
    }
};

struct SnapshotLike {
    std::uint32_t schema_version = 0;
    std::uint64_t applied_intent_revision = 0;
    runtime_state::RuntimeStatus status = runtime_state::RuntimeStatus::Off;
    std::optional<std::string> last_error;
    std::vector<Resolution> resolutions;
    std::vector<Event> events;
    static const RecordSchema<SnapshotLike>& schema() {
        // Built on the first call and kept until the process ends, so the returned reference stays
        // valid.
        static const RecordSchema<SnapshotLike> s("SnapshotLike", {
            field<&SnapshotLike::schema_version, kind::U32>("schemaVersion", Absence::Required),
            field<&SnapshotLike::applied_intent_revision, kind::U64>("appliedIntentRevision", Absence::Required),
            field<&SnapshotLike::status, kind::Enum<runtime_state::RuntimeStatus>>("runtimeStatus", Absence::Required),
            field<&SnapshotLike::last_error, kind::Optional<kind::Text>>("lastError", Absence::Absent),
            field<&SnapshotLike::resolutions, kind::List<kind::Record<Resolution>>>("resolutions", Absence::Default),
            field<&SnapshotLike::events, kind::List<kind::Record<Event>>>("events", Absence::Default),
        });
        return s;
    }
};

inline std::string document() {
    SnapshotLike s;
    s.schema_version = 2;
    s.applied_intent_revision = 41;
    s.status = runtime_state::RuntimeStatus::Connected;
    // Runs on across batches, so every domain is distinct; k only counts the 50 rows of one batch.
    int i = 0;
    std::string text;
    // The size is looked at only after a whole batch, so the result is at least 1,048,576 bytes
    // and usually somewhat more.
    while (text.size() < 1024 * 1024) {
        for (int k = 0; k < 50; ++k, ++i) {
            s.resolutions.push_back({"node-" + std::to_string(i) + ".example.net", {"203.0.113." + std::to_string(i % 250), "2001:db8::" + std::to_string(i % 9999)}, 300, 42});
            // The quotation marks inside the message must be escaped in JSON, so the text holds
            // escaped strings as well as plain ones.
            s.events.push_back({"2026-12-16T21:14:55.123456700+00:00", "kernel-start", "ok", "kernel \"listening\" on 127.0.0.1:22108",
                                Value{{"attempt", i}, {"ports", {22108, 22109}}, {"ready", true}}});
        }
        // The rows pile up in s, so each round writes the whole record anew and replaces text
        // instead of appending to it.
        Writer w(Layout::File);
        write_record(w, s);
        text = w.take();
    }
    return text;
}

inline const std::string& shared_document() {
    // The first caller pays for the build. A benchmark that calls this inside its timed loop would
    // count that cost in its first iteration.
    static const std::string text = document();
    return text;
}

}  // namespace pyrrox::json::bench_document
