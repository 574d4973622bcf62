// The state file's records: one corpus of store texts read by both reader
// families, the forms of a Target, and the written text of a new and a full
// store.
#include "services/cache_clear/store/state_records.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

using testing::edited;
using testing::full_store;

// Parsing and writing again drops the layout and sorts the keys, so replaced() can search for
// pieces such as "pid":2048 with no space after the colon. Numbers have to come through unchanged:
// authRevision is 18446744073709551615, more than a double holds exactly, and several rows look
// for it by its digits.
std::string full_compact() {
    auto value = json::parse(full_store().serialize());
    return json::to_compact(*value);
}


// The full store's compact text with one piece of it replaced.
std::string replaced(std::string_view from, std::string_view to) {
    // The first match alone is replaced, so key order decides where a piece occurs more than once.
    // "attempts":2 stands in five targets, and since "operation" sorts before "retiredTargets",
    // the first planned target is the one changed.
    std::string text = full_compact();
    auto at = text.find(from);
    // A piece that is not found means the fixture and the row no longer fit together, which has to
    // fail loudly: the row would otherwise test the unchanged store. EXPECT is used because ASSERT
    // cannot leave a function that returns a value.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A record object as its array form, positions in table order.
template <class R>
json::Value as_array(const json::Value& object) {
    json::Value array = json::Value::array();
    // The order comes from the record's schema and not from the object, whose own keys may be
    // sorted. The full store writes absent members as null, so no position lacks a value. For a
    // Snapshot this gives revision, appliedRevision, decision and then host at index 3.
    for (std::string_view key : R::schema().keys()) array.push_back(object.at(std::string(key)));
    return array;
}

// Returned by reference, so that a row's edit lands in the store's own tree and not in a copy that
// is thrown away.
json::Value& operation_of(json::Value& store) { return store["operation"]; }
// In the full store this is the originalWebview target; the generation is at index 1. Rows swap
// its target for other forms while its identity, owners and counters stay valid, so the form of
// the target alone decides the answer.
json::Value& first_retired(json::Value& store) { return store["retiredTargets"][0]; }

// One row is a whole input text with the answer expected from each reader family. The answers are
// kept apart because the families can refuse at different points: the value family needs the
// entire text to parse before a record sees any of it.
struct CorpusRow {
    const char* what;
    std::string text;
    bool by_text;
    bool by_value;  // differs from by_text only where a repeated key, a number
                    // beyond a double, deep nesting or bad UTF-8 sits in a skipped value
};

// edited() changes the parsed store and suits changes of shape. replaced() works on the characters
// and is used for what depends on the spelling, such as a repeated key, 1e400, bad UTF-8 or an
// escaped key. A refused row made from the full store differs from it in one place, so the refusal
// can be put down to that change.
std::vector<CorpusRow> corpus() {
    // The brackets balance, so depth is the one thing wrong with this text. Under a key that a
    // record skips, the text family passes over it and the value family refuses it. Under a
    // target's ignored key both refuse it, so an ignored key in a target is not the same as a
    // skipped key in a record.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    return {
        {"the full store with sorted keys (a target's kind after its id)", full_compact(), true, true},
        {"the full store as written", full_store().serialize(), true, true},
        {"a new store", new_cache_clear_store(testing::kSid).serialize(), true, true},
        {"leading and trailing white space", " \t\r\n" + full_compact() + "\n\t ", true, true},
        {"the store as an array of 8", edited([](json::Value& v) { v = as_array<Store>(v); }), true, true},
        {"the store as an array of 7", edited([](json::Value& v) {
             // The store has eight members and the one dropped here is the last, lastPurge. An
             // object may leave that key out, but an array is read by position and has to have its
             // full length.
             v = as_array<Store>(v);
             v.erase(v.size() - 1);
         }), false, false},
        {"the store as an array of 9", edited([](json::Value& v) { v = as_array<Store>(v); v.push_back(nullptr); }),
         false, false},
        {"the operation as an array of 23", edited([](json::Value& v) {
             operation_of(v) = as_array<StoredOperation>(operation_of(v));
         }), true, true},
        {"the operation as an array of 22", edited([](json::Value& v) {
             operation_of(v) = as_array<StoredOperation>(operation_of(v));
             // Index 22 is the last of the 23 positions, updatedAt.
             operation_of(v).erase(22);
         }), false, false},
        {"the operation as an array of 24", edited([](json::Value& v) {
             operation_of(v) = as_array<StoredOperation>(operation_of(v));
             operation_of(v).push_back(nullptr);
         }), false, false},
        {"a defaulted flag null in the operation's array", edited([](json::Value& v) {
             operation_of(v) = as_array<StoredOperation>(operation_of(v));
             // Index 9 is clearProgramRouting, counting from id at 0. The flag has a default when
             // its key is left out of an object, but a null in its place is a value of the wrong
             // type and is refused.
             operation_of(v)[9] = nullptr;
         }), false, false},
        {"the three defaulted flags and every optional member left out", edited([](json::Value& v) {
             // The first three keys are flags that fall back to a default; the other eight are
             // optional members that read as absent. Lists such as authErrors and plannedTargets
             // are not among them, since they may be neither missing nor null.
             for (const char* key : {"clearProgramRouting", "programRoutingResetStarted", "programRoutingCleared",
                                     "child", "network", "recoveryResult", "recoveryFailure", "authResult",
                                     "expectedRuntimeRevision", "restartRequestedAt", "errorCode"}) {
                 operation_of(v).erase(key);
             }
             v.erase("activeProfile");
             v.erase("lastPurge");
         }), true, true},
        {"an operation without startedAt", edited([](json::Value& v) { operation_of(v).erase("startedAt"); }), false, false},
        {"a store without retiredTargets", edited([](json::Value& v) { v.erase("retiredTargets"); }), false, false},
        {"null authErrors", edited([](json::Value& v) { operation_of(v)["authErrors"] = nullptr; }), false, false},
        {"null plannedTargets", edited([](json::Value& v) { operation_of(v)["plannedTargets"] = nullptr; }), false, false},
        {"null owner", edited([](json::Value& v) { operation_of(v)["owner"] = nullptr; }), false, false},
        {"null retiredTargets", edited([](json::Value& v) { v["retiredTargets"] = nullptr; }), false, false},
        {"a null host", edited([](json::Value& v) {
             // The host is optional, so null reads as no host, just as the full store writes it in
             // recoveryResult. The neighbouring rows show that null for a list or for the owner is
             // refused.
             operation_of(v)["network"]["host"] = nullptr;
         }), true, true},
        {"null credentials", edited([](json::Value& v) { operation_of(v)["authResult"]["credentials"] = nullptr; }),
         false, false},
        {"a snapshot as an array of 10 without host", edited([](json::Value& v) {
             operation_of(v)["network"] = as_array<Snapshot>(operation_of(v)["network"]);
             // In an array an optional member keeps its place as null. Taking the element out
             // would move activeIntent into the host's position and leave nine elements where ten
             // are needed.
             operation_of(v)["network"][3] = nullptr;
         }), true, true},
        {"a credential outcome as an array of 2", edited([](json::Value& v) {
             // The service and the key are given but the cleared flag is missing, so there are two
             // elements where the record has three members.
             operation_of(v)["authResult"]["credentials"][0] = json::Value::array({"s", "k"});
         }), false, false},
        // Keys outside the tables: refused by eight records, skipped by three.
        {"an extra key in the store", edited([](json::Value& v) { v["extra"] = 1; }), false, false},
        {"an extra key in the operation", edited([](json::Value& v) { operation_of(v)["Id"] = "x"; }), false, false},
        {"an extra key in a retired target", edited([](json::Value& v) { first_retired(v)["x"] = 1; }), false, false},
        {"an extra key in a process owner", edited([](json::Value& v) { operation_of(v)["owner"]["x"] = 1; }), false, false},
        {"an extra key in a directory identity", edited([](json::Value& v) { first_retired(v)["identity"]["x"] = 1; }),
         false, false},
        {"an extra key in a recovery failure", edited([](json::Value& v) { operation_of(v)["recoveryFailure"]["x"] = 1; }),
         false, false},
        {"an extra key in an auth result", edited([](json::Value& v) { operation_of(v)["authResult"]["x"] = 1; }),
         false, false},
        {"an extra key in a credential outcome", edited([](json::Value& v) {
             operation_of(v)["authResult"]["credentials"][0]["x"] = 1;
         }), false, false},
        {"extra keys in a snapshot, a host and a purge status", edited([](json::Value& v) {
             // The three added values are a nested object, a string and null, so a reader has to
             // pass over a whole value and not just one token to find the next key.
             operation_of(v)["network"]["later"] = json::Value::object({{"a", json::Value::array({1, 2})}});
             operation_of(v)["network"]["host"]["later"] = "x";
             v["lastPurge"]["later"] = nullptr;
         }), true, true},
        // What only the value parser refuses, in a skipped value.
        {"1e400 in a skipped value", replaced(R"("appliedRevision":11,)", R"("appliedRevision":11,"x":1e400,)"), true,
         false},
        {"bad UTF-8 in a skipped value", replaced(R"("appliedRevision":11,)", "\"appliedRevision\":11,\"x\":\"\xc3\x28\","),
         true, false},
        {"a lone surrogate in a skipped value",
         replaced(R"("appliedRevision":11,)", R"("appliedRevision":11,"x":"\udc00",)"), true, false},
        {"300 levels in a skipped value", replaced(R"("round":3,)", R"("round":3,"x":)" + deep + ","), true, false},
        {"a repeated key", replaced(R"("authCleared":true,)", R"("authCleared":true,"authCleared":true,)"), false, true},
        {"a repeated key in a skipping record", replaced(R"("round":3,)", R"("round":3,"round":3,)"), false, true},
        // ... and where the text family finds the same fault.
        {"1e400 in a read value", replaced(R"("appliedRevision":11,)", R"("appliedRevision":1e400,)"), false, false},
        {"bad UTF-8 in a read string", replaced(testing::kSid, "S-1-\xc3\x28"), false, false},
        {"a lone surrogate in a read string", replaced(testing::kSid, R"(S-1-\ud800)"), false, false},
        {"300 levels in a target's ignored key",
         replaced(R"({"kind":"originalWebview"})", R"({"kind":"originalWebview","x":)" + deep + "}"), false, false},
        // Integers.
        {"pid 4294967296", replaced(R"("pid":2048)", R"("pid":4294967296)"), false, false},
        {"pid 4294967295", replaced(R"("pid":2048)", R"("pid":4294967295)"), true, true},
        {"a negative stateRevision", replaced(R"("stateRevision":7)", R"("stateRevision":-1)"), false, false},
        {"schemaVersion 1.0", replaced(R"("schemaVersion":1)", R"("schemaVersion":1.0)"), false, false},
        {"schemaVersion 4294967296", replaced(R"("schemaVersion":1)", R"("schemaVersion":4294967296)"), false, false},
        {"authRevision -0", replaced(R"("authRevision":18446744073709551615)", R"("authRevision":-0)"), false, false},
        {"authRevision 1e2", replaced(R"("authRevision":18446744073709551615)", R"("authRevision":1e2)"), false, false},
        {"authRevision 18446744073709551616",
         replaced(R"("authRevision":18446744073709551615)", R"("authRevision":18446744073709551616)"), false, false},
        {"authRevision as a string", replaced(R"("authRevision":18446744073709551615)", R"("authRevision":"1")"), false,
         false},
        {"nextEligibleAtMs 9223372036854775808",
         replaced(R"("nextEligibleAtMs":-1)", R"("nextEligibleAtMs":9223372036854775808)"), false, false},
        {"attempts -1", replaced(R"("attempts":2)", R"("attempts":-1)"), false, false},
        // Targets.
        {"a generation with kind first", replaced(R"({"id":"11111111-2222-4333-8444-555555555555","kind":"generation"})",
                                                  R"({"kind":"generation","id":"11111111-2222-4333-8444-555555555555"})"),
         true, true},
        {"a generation as an array", edited([](json::Value& v) {
             // In array form the kind comes first and the id second. This is the retired
             // generation with its own id, so the text still describes the full store.
             v["retiredTargets"][1]["target"] = json::Value::array({"generation", testing::kOldGeneration});
         }), true, true},
        {"appCache as an array", edited([](json::Value& v) {
             // A kind that carries no content is an array of its name alone.
             first_retired(v)["target"] = json::Value::array({"appCache"});
         }), true, true},
        {"appCache as an array with one more element", edited([](json::Value& v) {
             first_retired(v)["target"] = json::Value::array({"appCache", 1});
         }), false, false},
        {"a target as an empty array", edited([](json::Value& v) { first_retired(v)["target"] = json::Value::array(); }),
         false, false},
        {"appCache with another key", edited([](json::Value& v) {
             // The id is passed over although it is a number, because appCache has no content to
             // read it into. The object form is thus looser than the array form, where one element
             // too many is refused.
             first_retired(v)["target"] = json::Value::object({{"kind", "appCache"}, {"id", 5}});
         }), true, true},
        {"a generation without id", edited([](json::Value& v) {
             first_retired(v)["target"] = json::Value::object({{"kind", "generation"}});
         }), false, false},
        {"a generation with a third key", edited([](json::Value& v) {
             // A generation is stricter than appCache: once it has its kind and id, a further key
             // is refused and not passed over.
             first_retired(v)["target"] = json::Value::object({{"kind", "generation"}, {"id", "x"}, {"y", 1}});
         }), false, false},
        {"a generation whose id is a number", edited([](json::Value& v) {
             first_retired(v)["target"] = json::Value::object({{"kind", "generation"}, {"id", 1}});
         }), false, false},
        {"a kind in capitals", edited([](json::Value& v) {
             // Kinds are compared with their case: appCache is known, AppCache is not.
             first_retired(v)["target"] = json::Value::object({{"kind", "AppCache"}});
         }), false, false},
        {"a target as a string", edited([](json::Value& v) { first_retired(v)["target"] = "appCache"; }), false, false},
        {"a null target", edited([](json::Value& v) { first_retired(v)["target"] = nullptr; }), false, false},
        // Enumerations.
        {"source as a single-key object", replaced(R"("source":"tray")", R"("source":{"tray":null})"), true, true},
        {"source as a single-key object holding 0", replaced(R"("source":"tray")", R"("source":{"tray":0})"), false,
         false},
        {"source as a two-key object", replaced(R"("source":"tray")", R"("source":{"tray":null,"error":null})"), false,
         false},
        {"source in capitals", replaced(R"("source":"tray")", R"("source":"Tray")"), false, false},
        {"source as a number", replaced(R"("source":"tray")", R"("source":3)"), false, false},
        {"decision as an object", replaced(R"("decision":"recover")", R"("decision":{"recover":null})"), true, true},
        // Text rules.
        {"a form feed between tokens", replaced(R"("stateRevision":7)", "\"stateRevision\":\f7"), false, false},
        {"a no-break space between tokens", replaced(R"("stateRevision":7)", "\"stateRevision\":\xc2\xa0" "7"), false,
         false},
        {"text after the object", full_compact() + "{}", false, false},
        {"a key written with an escape", replaced(R"("stateRevision":7)", R"("\u0073tateRevision":7)"), true, true},
        {"a comma before the closing brace", replaced(R"("wfp":false})", R"("wfp":false,})"), false, false},
        {"empty", "", false, false},
        {"null", "null", false, false},
        {"white space only", " \n ", false, false},
    };
}

// Hands the characters straight to the store's own reader, so what json::parse alone would refuse
// in a skipped value goes by here. A repeated key is the opposite case: this reader refuses it and
// the value family accepts it.
bool reads_as_text(const std::string& text) { return static_cast<bool>(Store::deserialize(text)); }

bool reads_as_value(const std::string& text) {
    auto value = json::parse(text);
    // Two steps can refuse: the parse of the whole text, then the reading of the tree. && stops
    // after a failed parse, so a missing value is not dereferenced. This is why 1e400 under an
    // unknown key is refused here: the parse fails before the record can skip the key.
    return value && Store::from_value(*value);
}

// Each row is put to both families, so a change made to one reader and forgotten in the other
// shows up as a row that no longer gives its expected pair of answers. A new form or rule needs
// its own row with both answers.
TEST(CacheClearStateCorpus, BothFamiliesAcceptAlikeOrWhereTheyMayDiffer) {
    pyrrox::testing::TempMachine machine;
    for (const CorpusRow& row : corpus()) {
        // EXPECT and not ASSERT, so that the loop goes on and one run names the rows that
        // disagree. The row's description goes into the message because the failing line is the
        // same for the whole table.
        EXPECT_EQ(reads_as_text(row.text), row.by_text) << row.what;
        EXPECT_EQ(reads_as_value(row.text), row.by_value) << row.what;
        // Accepting alike is not yet reading alike: given the operation as an array, one family
        // could put two members in each other's place and still accept it. Comparing the stores
        // catches that. Where a family refuses the text there is no second store, so the row ends
        // with the answers above.
        if (row.by_text && row.by_value) {
            EXPECT_EQ(*Store::deserialize(row.text), *Store::from_value(*json::parse(row.text))) << row.what;
        }
    }
}

// Absent members are written as null and not left out, and the keys keep table order:
// activeProfile comes after stateRevision, where sorting would put it first. Indentation is two
// spaces a level and no line break follows the last brace. Revision 0 is that of a store not yet
// committed; its first commit writes 1.
constexpr const char* kNewStoreText = R"({
  "schemaVersion": 1,
  "productId": "cc.mirrowind.desktop",
  "ownerSid": "S-1-5-21-1000-2000-3000-1001",
  "stateRevision": 0,
  "activeProfile": null,
  "operation": null,
  "retiredTargets": [],
  "lastPurge": null
})";

// Every sub-record, three planned and two retired targets, the extremes of
// nextEligibleAtMs, times with 0, 9 and 3 fraction digits, text beyond ASCII.
constexpr const char* kFullStoreText = R"({
  "schemaVersion": 1,
  "productId": "cc.mirrowind.desktop",
  "ownerSid": "S-1-5-21-1000-2000-3000-1001",
  "stateRevision": 7,
  "activeProfile": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
  "operation": {
    "id": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
    "source": "tray",
    "owner": {
      "pid": 2048,
      "creationTime": 133580000000000001
    },
    "child": {
      "pid": 2052,
      "creationTime": 133580000000000002
    },
    "phase": "restartRequested",
    "workerActive": true,
    "authResetPending": false,
    "authRevision": 18446744073709551615,
    "authCleared": true,
    "clearProgramRouting": true,
    "programRoutingResetStarted": false,
    "programRoutingCleared": false,
    "expectedRuntimeRevision": 12,
    "network": {
      "revision": 12,
      "appliedRevision": 11,
      "decision": "recover",
      "host": {
        "pid": 3000,
        "creationTime": 133580000000000003
      },
      "activeIntent": false,
      "managedProcess": false,
      "routes": true,
      "tun": false,
      "wfp": false,
      "proxy": true
    },
    "recoveryResult": {
      "revision": 13,
      "appliedRevision": 13,
      "decision": "clean",
      "host": null,
      "activeIntent": false,
      "managedProcess": false,
      "routes": false,
      "tun": false,
      "wfp": false,
      "proxy": false
    },
    "recoveryFailure": {
      "stage": "finalInspect",
      "cause": "residueRemains",
      "expectedRevision": 12,
      "observedRevision": null,
      "childExitCode": 4294967295
    },
    "authErrors": [
      "credential \"auth-state\" busy\nretried",
      "échec — 失败"
    ],
    "authResult": {
      "credentials": [
        {
          "service": "native-session-v1",
          "key": "default",
          "cleared": true
        },
        {
          "service": "auth-state",
          "key": "token",
          "cleared": false
        }
      ],
      "tombstoneWritten": true,
      "tombstoneRemoved": false,
      "errorCode": "auth_clear_partial"
    },
    "plannedTargets": [
      {
        "target": {
          "kind": "appCache"
        },
        "identity": {
          "volume": 3405691582,
          "fileId": 281474976710722
        },
        "owners": [
          {
            "pid": 4120,
            "creationTime": 133580000000000000
          },
          {
            "pid": 4294967295,
            "creationTime": 1
          }
        ],
        "operationId": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
        "attempts": 2,
        "nextEligibleAtMs": 0,
        "deferredReason": "owner_alive"
      },
      {
        "target": {
          "kind": "legacyAppCache"
        },
        "identity": {
          "volume": 3405691582,
          "fileId": 281474976710722
        },
        "owners": [
          {
            "pid": 4120,
            "creationTime": 133580000000000000
          },
          {
            "pid": 4294967295,
            "creationTime": 1
          }
        ],
        "operationId": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
        "attempts": 2,
        "nextEligibleAtMs": 0,
        "deferredReason": "owner_alive"
      },
      {
        "target": {
          "kind": "generation",
          "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
        },
        "identity": {
          "volume": 3405691582,
          "fileId": 281474976710722
        },
        "owners": [
          {
            "pid": 4120,
            "creationTime": 133580000000000000
          },
          {
            "pid": 4294967295,
            "creationTime": 1
          }
        ],
        "operationId": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
        "attempts": 2,
        "nextEligibleAtMs": 0,
        "deferredReason": "owner_alive"
      }
    ],
    "restartRequestedAt": "2024-05-01T10:07:09.123456789+00:00",
    "startedAt": "2024-05-01T09:07:09+00:00",
    "errorCode": "profil échoué",
    "updatedAt": "2024-05-01T10:07:09.250+00:00"
  },
  "retiredTargets": [
    {
      "target": {
        "kind": "originalWebview"
      },
      "identity": {
        "volume": 3405691582,
        "fileId": 281474976710722
      },
      "owners": [
        {
          "pid": 4120,
          "creationTime": 133580000000000000
        },
        {
          "pid": 4294967295,
          "creationTime": 1
        }
      ],
      "operationId": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
      "attempts": 2,
      "nextEligibleAtMs": -1,
      "deferredReason": "owner_alive"
    },
    {
      "target": {
        "kind": "generation",
        "id": "11111111-2222-4333-8444-555555555555"
      },
      "identity": {
        "volume": 3405691582,
        "fileId": 281474976710722
      },
      "owners": [
        {
          "pid": 4120,
          "creationTime": 133580000000000000
        },
        {
          "pid": 4294967295,
          "creationTime": 1
        }
      ],
      "operationId": "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90",
      "attempts": 2,
      "nextEligibleAtMs": -9223372036854775808,
      "deferredReason": "owner_alive"
    }
  ],
  "lastPurge": {
    "round": 3,
    "workerActive": false,
    "roundActive": true,
    "visited": 2,
    "deleted": 0,
    "remainingTargets": 2,
    "elapsedMs": 15,
    "lastError": null
  }
})";

// The texts are compared byte for byte, so key order, indentation and written nulls are held fixed
// here. The corpus would not notice a change in them, since it accepts sorted keys and compact
// text as readily as the written form.
TEST(CacheClearStateText, TheWrittenFormOfANewAndAFullStore) {
    EXPECT_EQ(new_cache_clear_store(testing::kSid).serialize(), kNewStoreText);
    // Quotes and line breaks inside strings are escaped, while é and 失 are written as they are.
    // Integers keep their digits out to the edges of 64 bits, from -9223372036854775808 to
    // 18446744073709551615. Other tests lean on the same fixture: a commit takes its revision from
    // 7 to 8, and corpus rows search for pieces such as "round":3, so a change to it has to be
    // carried over to them as well as to this text.
    EXPECT_EQ(full_store().serialize(), kFullStoreText);
}

}  // namespace
}  // namespace pyrrox::cache_clear
