// Private namespaces of the simulated object manager: kept in the machine's
// namespaces.json (boundary, creator, security descriptor as SDDL), so every
// process of the machine finds the same namespace through the same boundary.
// Aliases are each process's own.
#include "platform/private_namespace.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/security.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/named_objects.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

// Finds or adds a namespace entry in the shared store by its boundary, then binds the entry's id
// to an alias that only this process can resolve. A caller fills a boundary descriptor first, then
// creates or opens with it, and both routes end in register_alias, whose result owns the alias
// until it is closed or destroyed. The security calls at the end treat mutexes and namespaces
// alike: a KernelObject names the target, its descriptor is read as SDDL, edited in parsed form
// and written back as text. The alias map is shared by the process's threads under
// g_aliases_mutex.
constexpr const char* kNamespaceStore = "namespaces";
// Two different collisions: 183 answers a boundary that already has an entry in the machine's
// store, 52 an alias already in use within this process.
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kDuplicateName = 52;

std::mutex g_aliases_mutex;
std::map<std::string, std::uint64_t> g_aliases;  // this process's alias -> namespace id

// Builds the key that decides whether two boundaries are the same. The SIDs are sorted because
// JSON arrays compare in order: adding B then A must give the same key as A then B. Duplicates
// stay, so A, A is another boundary than A. A missing label becomes null, which differs from any
// label text.
nlohmann::json boundary_json(const BoundaryDescriptor& boundary) {
    std::vector<std::string> sids;
    for (const auto& sid : boundary.sids) sids.push_back(sid_text(sid));
    std::sort(sids.begin(), sids.end());
    return {{"name", boundary.name},
            {"sids", sids},
            {"integrityLabel", boundary.integrity_label ? nlohmann::json(sid_text(*boundary.integrity_label)) : nlohmann::json()}};
}

// The pointer returned leads into the given store, so it is good only while that JSON lives and
// its array is not changed. An entry without a boundary reads as null and never equals a key,
// which is an object.
nlohmann::json* find_namespace(nlohmann::json& store, const nlohmann::json& boundary) {
    for (auto& entry : store["namespaces"]) {
        if (entry.value("boundary", nlohmann::json()) == boundary) return &entry;
    }
    return nullptr;
}

nlohmann::json* find_namespace(nlohmann::json& store, std::uint64_t id) {
    for (auto& entry : store["namespaces"]) {
        if (entry.value("id", std::uint64_t{0}) == id) return &entry;
    }
    return nullptr;
}

// Only the boundary's own account may create or open it.
Result<std::string> caller_in_boundary(const BoundaryDescriptor& boundary) {
    // Each SID in the boundary has to equal the caller's own, not just one of them: a boundary
    // holding the caller's SID and a second, different one is refused with access denied.
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    for (const auto& member : boundary.sids) {
        if (sid_text(member) != *sid) return win32_error(kErrorAccessDenied);
    }
    return sid;
}

// The lookup and the insertion happen under one lock, so two threads asking for the same alias
// cannot both get it. An alias in use is refused even when it already stands for the same id.
Result<PrivateNamespace> register_alias(std::uint64_t id, const std::string& alias) {
    std::lock_guard lock(g_aliases_mutex);
    if (g_aliases.contains(alias)) return win32_error(kDuplicateName);
    g_aliases[alias] = id;
    return PrivateNamespace(id, alias);
}

// Gives an empty or misshapen store the two members the other functions rely on. Ids start at 1,
// which leaves 0 free to mean a closed or moved-from PrivateNamespace.
void check_store(nlohmann::json& store) {
    if (!store["namespaces"].is_array()) store["namespaces"] = nlohmann::json::array();
    if (!store["nextId"].is_number_unsigned()) store["nextId"] = 1;
}

}  // namespace

Result<BoundaryDescriptorPtr> create_boundary_descriptor(const std::string& name, std::uint32_t) {
    auto passage = sim::enter_plain_call("CreateBoundaryDescriptorW", name);
    if (!passage) return passage.failure();
    auto boundary = std::make_unique<BoundaryDescriptor>();
    boundary->name = name;
    return boundary;
}

Result<void> add_sid_to_boundary_descriptor(BoundaryDescriptorPtr& boundary, const Sid& sid) {
    auto passage = sim::enter_plain_call("AddSIDToBoundaryDescriptor", sid_text(sid));
    if (!passage) return passage.failure();
    // Also reached with a pointer that add_integrity_label_to_boundary_descriptor has reset, so
    // callers must look at the pointer after that call and not only at its result.
    if (!boundary) return win32_error(kErrorInvalidParameter);
    boundary->sids.push_back(sid);
    return success();
}

Result<void> add_integrity_label_to_boundary_descriptor(BoundaryDescriptorPtr& boundary, const Sid& label) {
    auto passage = sim::enter_plain_call("AddIntegrityLabelToBoundaryDescriptor", sid_text(label));
    if (!passage) return passage.failure();
    if (!boundary) return win32_error(kErrorInvalidParameter);
    boundary->integrity_label = label;
    // no-table: the call succeeds but leaves the caller's pointer null, as a
    // reallocation gone wrong would.
    if (passage->is(sim::FaultKind::NoTable)) boundary.reset();
    return success();
}

// Taking the id and leaving 0 behind hands over ownership: the moved-from object's destructor then
// returns at once and does not erase the alias.
PrivateNamespace::PrivateNamespace(PrivateNamespace&& other) noexcept
    : id_(std::exchange(other.id_, 0)), alias_(std::move(other.alias_)) {}

PrivateNamespace& PrivateNamespace::operator=(PrivateNamespace&& other) noexcept {
    if (this != &other) {
        // The namespace held until now is let go first, or its alias would stay registered with no
        // object left to erase it. Flag 0 leaves its store entry in place.
        close(0);
        id_ = std::exchange(other.id_, 0);
        alias_ = std::move(other.alias_);
    }
    return *this;
}

PrivateNamespace::~PrivateNamespace() { close(0); }

// Runs at most once per held namespace, since the id is 0 afterwards. The alias always goes; the
// machine's entry goes only with the destroy flag, which the destructor and move assignment never
// pass.
void PrivateNamespace::close(std::uint32_t flags) {
    if (id_ == 0) return;
    {
        // The inner block frees the alias lock before the store is updated, so threads resolving
        // names do not wait for file work.
        std::lock_guard lock(g_aliases_mutex);
        auto found = g_aliases.find(alias_);
        if (found != g_aliases.end() && found->second == id_) g_aliases.erase(found);
    }
    if (flags & kPrivateNamespaceFlagDestroy) {
        std::uint64_t id = id_;
        (void)sim::update_store_if(kNamespaceStore, [&](nlohmann::json& store) {
            check_store(store);
            auto& list = store["namespaces"];
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->value("id", std::uint64_t{0}) == id) {
                    list.erase(it);
                    return true;
                }
            }
            return false;
        });
    }
    id_ = 0;
}

Result<PrivateNamespace> create_private_namespace(const SecurityDescriptor* descriptor,
                                                  const BoundaryDescriptor& boundary, const std::string& alias) {
    auto passage = sim::enter_plain_call("CreatePrivateNamespaceW", boundary.name);
    if (!passage) return passage.failure();
    auto sid = caller_in_boundary(boundary);
    if (!sid) return sid.failure();
    nlohmann::json key = boundary_json(boundary);
    std::uint64_t id = 0;
    bool exists = false;
    auto r = sim::update_store_if(kNamespaceStore, [&](nlohmann::json& store) {
        check_store(store);
        // Search and insertion share one callback and so work on the same copy of the store.
        // Returning false for a boundary already there is no failure of the update, hence the
        // separate flag checked after it.
        if (find_namespace(store, key)) {
            exists = true;
            return false;
        }
        // With nextId at 5, the new entry gets id 5 and the store keeps 6, so destroying entry 5
        // later does not free its number for reuse.
        id = store["nextId"].get<std::uint64_t>();
        store["nextId"] = id + 1;
        store["namespaces"].push_back({{"id", id},
                                       {"boundary", key},
                                       {"creatorSid", *sid},
                                       {"securityDescriptor", descriptor ? security_descriptor_to_sddl(*descriptor) : ""}});
        return true;
    });
    if (!r) return r.failure();
    if (exists) return win32_error(kAlreadyExists);
    return register_alias(id, alias);
}

Result<PrivateNamespace> open_private_namespace(const BoundaryDescriptor& boundary, const std::string& alias) {
    auto passage = sim::enter_plain_call("OpenPrivateNamespaceW", boundary.name);
    if (!passage) return passage.failure();
    auto sid = caller_in_boundary(boundary);
    if (!sid) return sid.failure();
    auto store = sim::read_store(kNamespaceStore);
    if (!store) return store.failure();
    // Shapes only the copy just read; nothing is written back when opening.
    check_store(*store);
    const nlohmann::json* entry = find_namespace(*store, boundary_json(boundary));
    if (!entry) return win32_error(kErrorFileNotFound);
    if (!sim::descriptor_admits(entry->value("securityDescriptor", ""), *sid)) return win32_error(kErrorAccessDenied);
    return register_alias(entry->value("id", std::uint64_t{0}), alias);
}

// With alias app standing for id 7, app\lock becomes PrivateNamespace.7\lock, so processes with
// different aliases for one namespace reach the same object name. Only the part before the first
// backslash is looked up; a name without one, or with an unknown prefix, comes back unchanged.
std::string sim::resolve_namespace_alias(const std::string& name) {
    std::size_t slash = name.find('\\');
    if (slash == std::string::npos) return name;
    std::lock_guard lock(g_aliases_mutex);
    auto found = g_aliases.find(name.substr(0, slash));
    if (found == g_aliases.end()) return name;
    return "PrivateNamespace." + std::to_string(found->second) + name.substr(slash);
}

Result<NamedMutex> create_mutex_with_descriptor(const std::string& name, const SecurityDescriptor* descriptor) {
    return create_mutex(name, descriptor ? security_descriptor_to_sddl(*descriptor) : "");
}

KernelObject kernel_object(const NamedMutex& mutex) {
    return KernelObject{KernelObject::Kind::Mutex, mutex.info().name, 0};
}

// A namespace is identified by its id and a mutex by its name; the other field stays empty or 0,
// and read_descriptor_text picks the one to use by kind.
KernelObject kernel_object(const PrivateNamespace& space) {
    return KernelObject{KernelObject::Kind::PrivateNamespace, {}, space.id()};
}

namespace {

std::string_view kind_key(const KernelObject& object) {
    return object.kind == KernelObject::Kind::Mutex ? "mutex" : "namespace";
}

Result<std::string> read_descriptor_text(const KernelObject& object) {
    if (object.kind == KernelObject::Kind::Mutex) return sim::named_object_descriptor(object.name);
    auto store = sim::read_store(kNamespaceStore);
    if (!store) return store.failure();
    check_store(*store);
    const nlohmann::json* entry = find_namespace(*store, object.id);
    if (!entry) return win32_error(kErrorInvalidHandle);
    return entry->value("securityDescriptor", "");
}

// A descriptor kept as text that no longer parses counts as none at all.
SecurityDescriptor parsed_or_empty(const std::string& text) {
    auto parsed = parse_security_descriptor(text);
    return parsed ? std::move(*parsed) : SecurityDescriptor{};
}

}  // namespace

Result<SecurityDescriptorPtr> get_security_info(const KernelObject& object, std::uint32_t information) {
    auto passage = sim::enter_plain_call("GetSecurityInfo", kind_key(object));
    if (!passage) return passage.failure();
    // Success with a null pointer: callers have to test the pointer as well as the result.
    if (passage->is(sim::FaultKind::NoTable)) return SecurityDescriptorPtr{};
    auto text = read_descriptor_text(object);
    if (!text) return text.failure();
    SecurityDescriptor kept = parsed_or_empty(*text);
    auto out = std::make_unique<SecurityDescriptor>();
    if (information & kDaclSecurityInformation) {
        // Only the two DACL bits are copied, so the answer does not hint at a SACL the caller did
        // not ask for.
        out->control |= kept.control & (kSeDaclPresent | kSeDaclProtected);
        out->dacl = kept.dacl;
    }
    if (information & kLabelSecurityInformation) {
        Acl labels;
        if (kept.sacl) {
            for (const auto& ace : kept.sacl->aces) {
                if (ace.type == kSystemMandatoryLabelAceType) labels.aces.push_back(ace);
            }
        }
        // Depends on the present bit rather than on labels found: a SACL without label entries is
        // returned as present and empty, with its other entries left out.
        if (kept.control & kSeSaclPresent) {
            out->control |= kSeSaclPresent;
            out->sacl = std::move(labels);
        }
    }
    return out;
}

Result<void> set_security_info(const KernelObject& object, std::uint32_t information, const Acl* dacl, const Acl* sacl) {
    return sim::gated_change("SetSecurityInfo", kind_key(object), [&]() -> Result<void> {
        auto sid = current_user_sid_string();
        if (!sid) return sid.failure();
        auto text = read_descriptor_text(object);
        if (!text) return text.failure();
        // The descriptor in force decides whether the caller may replace it, so this check has to
        // come before any edit.
        if (!sim::descriptor_admits(*text, *sid)) return win32_error(kErrorAccessDenied);
        SecurityDescriptor kept = parsed_or_empty(*text);
        if (information & kDaclSecurityInformation) {
            kept.control |= kSeDaclPresent;
            // A null dacl is kept as present but without a list, which is not the same as an Acl
            // with no entries.
            kept.dacl = dacl ? std::optional<Acl>(*dacl) : std::nullopt;
        }
        // The order matters when both bits are passed: protection is set and then cleared, so
        // unprotected wins.
        if (information & kProtectedDaclSecurityInformation) kept.control |= kSeDaclProtected;
        if (information & kUnprotectedDaclSecurityInformation) kept.control &= static_cast<std::uint16_t>(~kSeDaclProtected);
        if (information & kLabelSecurityInformation) {
            // Replaces the label entries and nothing else. With an audit entry and label L1 kept,
            // and a SACL holding L2 passed in, the result is the audit entry and L2; a null sacl
            // just drops L1. Entries of other types in the passed SACL are ignored.
            Acl merged;
            if (kept.sacl) {
                for (const auto& ace : kept.sacl->aces) {
                    if (ace.type != kSystemMandatoryLabelAceType) merged.aces.push_back(ace);
                }
            }
            if (sacl) {
                for (const auto& ace : sacl->aces) {
                    if (ace.type == kSystemMandatoryLabelAceType) merged.aces.push_back(ace);
                }
            }
            kept.control |= kSeSaclPresent;
            kept.sacl = std::move(merged);
        }
        std::string written = security_descriptor_to_sddl(kept);
        if (object.kind == KernelObject::Kind::Mutex) return sim::set_named_object_descriptor(object.name, written);
        // Tells an entry that disappeared after its descriptor was read above, reported as an
        // invalid handle, from a failure of the store itself.
        bool found = false;
        auto r = sim::update_store_if(kNamespaceStore, [&](nlohmann::json& store) {
            check_store(store);
            nlohmann::json* entry = find_namespace(store, object.id);
            if (!entry) return false;
            found = true;
            (*entry)["securityDescriptor"] = written;
            return true;
        });
        if (!r) return r.failure();
        if (!found) return win32_error(kErrorInvalidHandle);
        return success();
    });
}

}  // namespace pyrrox::platform
