/*
 * Opens, stamps and checks the named mutexes through which one Windows user's processes keep to a
 * single host and a single launch, then waits for them or probes them. Each request takes the same
 * path: the user's SID gives a security descriptor and a boundary, the namespace is created or
 * opened and verified, and only then is the mutex made inside it, stamped and read back. Acquiring
 * and probing both start from that open and differ in how long they wait and whether they keep the
 * mutex. A failed step ends the request with a text that names its purpose, and the handles opened
 * so far close with their owners. The only state shared between calls is a counter that keeps
 * namespace aliases apart.
 */
#include "services/state/runtime_host_presence/host_mutex.h"

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/process.h"
#include "services/state/runtime_host_presence/host_identity.h"

namespace pyrrox::runtime_host_presence {

namespace pf = platform;

namespace {

constexpr const char* kNamespaceContext = "runtime host private namespace";
constexpr const char* kMutexContext = "runtime host mutex";
// The medium integrity level as a SID: its last part, 8192, is 0x2000, the value
// kMediumMandatoryRid expects on readback, so the two change together.
constexpr const char* kMediumLabelSid = "S-1-16-8192";
constexpr const char* kSystemSid = "S-1-5-18";
// Serves the failure texts only, where it prints as 4294967295; whether a wait failed is told by
// the wait's own result.
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr std::uint32_t kNamespaceAttempts = 8;
// All three bits must be set for a label to pass; they mirror NW, NR and NX in the SDDL text.
constexpr std::uint32_t kLabelPolicyBits =
    pf::kMandatoryLabelNoWriteUp | pf::kMandatoryLabelNoReadUp | pf::kMandatoryLabelNoExecuteUp;
// The protected flag keeps inherited entries out of the DACL. The label has a flag of its own, so
// it can be written without the privilege that the rest of a SACL demands.
constexpr std::uint32_t kApplyInformation =
    pf::kDaclSecurityInformation | pf::kLabelSecurityInformation | pf::kProtectedDaclSecurityInformation;

// Atomic, so that two threads opening the namespace at once still get different aliases.
std::atomic<std::uint64_t> g_alias_sequence{0};

// Both forms put the purpose after the step, as in "CreateMutexW failed for runtime host launch
// mutex: <system error>".
std::string for_label(std::string_view text, std::string_view label) { return fmt::format("{} for {}", text, label); }
std::string for_label(std::string_view text, std::string_view label, const Error& error) {
    return fmt::format("{} for {}: {}", text, label, error.message);
}

// A backslash separates the alias from the object name, and a NUL would end the text early in a
// Win32 call, so neither may occur inside a boundary name or an alias.
bool has_nul_or_backslash(std::string_view text) {
    return text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

// The level must be exactly medium, so a high label (0x3000) is refused as well as a low one. The
// policy may carry further bits but must have all three wanted ones: mask 0x7 passes, 0x3 does
// not.
bool label_acceptable(const MutexSecurityReadback& readback) {
    return readback.mandatory_label_rid == kMediumMandatoryRid &&
           (readback.mandatory_policy_mask & kLabelPolicyBits) == kLabelPolicyBits;
}

// Plain pointers that own nothing: the descriptor they were read from has to stay alive until the
// ACLs have been applied, as it does in both callers.
struct AclPair {
    const pf::Acl* dacl = nullptr;
    const pf::Acl* sacl = nullptr;
};

// The DACL and the label SACL of a descriptor this process built; `what` is
// "runtime host mutex" or "runtime host private namespace" as the texts name it.
Result<AclPair> descriptor_acls(const pf::SecurityDescriptor& descriptor, std::string_view what, std::string_view label) {
    auto dacl = pf::get_security_descriptor_dacl(descriptor);
    if (!dacl) return fail(for_label(fmt::format("read {} DACL failed", what), label, dacl.failure()));
    // A DACL that is present but null would grant everyone full access in Windows, so it is
    // refused just like an absent one.
    if (!dacl->present || !dacl->acl) return fail(for_label(fmt::format("{} DACL is missing", what), label));
    auto sacl = pf::get_security_descriptor_sacl(descriptor);
    if (!sacl) return fail(for_label(fmt::format("read {} mandatory label failed", what), label, sacl.failure()));
    if (!sacl->present || !sacl->acl) return fail(for_label(fmt::format("{} mandatory label is missing", what), label));
    return AclPair{dacl->acl, sacl->acl};
}

// Name, user SID and integrity label together identify the namespace. Processes meet only when all
// three agree, so changing any of them parts a new build from a running older one, and each could
// then hold an "Owner" of its own.
Result<platform::BoundaryDescriptorPtr> build_boundary(std::string_view user_sid, std::string_view label) {
    std::string name = runtime_host_boundary_name(user_sid);
    if (has_nul_or_backslash(name)) return fail(for_label("runtime host private namespace boundary name is invalid", label));
    auto boundary = pf::create_boundary_descriptor(name, 0);
    if (!boundary) return fail(for_label("CreateBoundaryDescriptorW failed", label, boundary.failure()));
    // Both converted SIDs end with this function, on every path.
    auto user = convert_string_sid(std::string(user_sid), label);
    if (!user) return user.failure();
    if (auto r = pf::add_sid_to_boundary_descriptor(*boundary, **user); !r) {
        return fail(for_label("AddSIDToBoundaryDescriptor failed", label, r.failure()));
    }
    auto medium = convert_string_sid(kMediumLabelSid, label);
    if (!medium) return medium.failure();
    if (auto r = pf::add_integrity_label_to_boundary_descriptor(*boundary, **medium); !r) {
        return fail(for_label("AddIntegrityLabelToBoundaryDescriptor failed", label, r.failure()));
    }
    // The Win32 calls that add a SID or a label take the handle by address and may replace it,
    // hence one more look before it is handed out.
    if (!*boundary) return fail(for_label("runtime host boundary descriptor became null", label));
    return std::move(boundary).value();
}

}  // namespace

std::string runtime_host_boundary_name(std::string_view user_sid) {
    return fmt::format("Pyrrox.RuntimeHost.PrivateNamespace.V2.{}", user_sid);
}

// "P" shuts out inherited entries, the two allow entries give SYSTEM and the user full access, and
// the label is medium with no write, read or execute from below. verify_private_namespace_dacl and
// label_acceptable expect exactly these parts, so an entry added here makes every open fail until
// they are changed too.
std::string runtime_host_security_sddl(std::string_view user_sid) {
    return fmt::format("D:P(A;;GA;;;SY)(A;;GA;;;{})S:(ML;;NWNRNX;;;ME)", user_sid);
}

// Hex keeps any byte of the name from acting as a path separator, and different names stay
// different. "Owner" under the alias PyrroxRuntimeHostNs4321_0 becomes
// "PyrroxRuntimeHostNs4321_0\Mutex.4f776e6572". The bytes are taken as unsigned, so one of 0x80 or
// above still gives two digits.
std::string runtime_host_mutex_object_name(std::string_view alias, std::string_view logical_name) {
    std::string hex;
    for (unsigned char c : logical_name) hex += fmt::format("{:02x}", c);
    return fmt::format("{}\\Mutex.{}", alias, hex);
}

std::string_view to_string(RuntimeHostOwnerState state) {
    return state == RuntimeHostOwnerState::Held ? "Held" : "Available";
}

// A null descriptor counts as a failure too, so callers may dereference what a success holds.
Result<pf::SecurityDescriptorPtr> build_security_descriptor(const std::string& sddl, std::string_view label) {
    auto descriptor = pf::convert_string_security_descriptor(sddl, pf::kSddlRevision1);
    if (!descriptor) return fail(for_label("build security descriptor failed", label, descriptor.failure()));
    if (!*descriptor) return fail(for_label("build security descriptor returned null", label));
    return std::move(descriptor).value();
}

Result<pf::SidPtr> convert_string_sid(const std::string& text, std::string_view label) {
    auto sid = pf::convert_string_sid_to_sid(text);
    if (!sid) return fail(for_label("convert runtime host private namespace SID failed", label, sid.failure()));
    if (!*sid) return fail(for_label("convert runtime host private namespace SID returned null", label));
    return std::move(sid).value();
}

Result<pf::PrivateNamespace> create_or_open_private_namespace(std::string_view label,
                                                             const pf::SecurityDescriptor& descriptor,
                                                             const pf::BoundaryDescriptor& boundary,
                                                             const std::string& alias, const RetrySleeper& sleep) {
    for (std::uint32_t attempts = 0;; ++attempts) {
        auto created = pf::create_private_namespace(&descriptor, boundary, alias);
        if (created) return std::move(created).value();
        // Only "already exists" leads on to the open; any other creation error would not be cured
        // by another try and ends the loop at once.
        if (static_cast<std::uint32_t>(created.failure().os_code) != kAlreadyExists) {
            return fail(for_label("CreatePrivateNamespaceW failed", label, created.failure()));
        }
        auto opened = pf::open_private_namespace(boundary, alias);
        if (opened) return std::move(opened).value();
        int code = opened.failure().os_code;
        // The namespace can vanish between the failed creation and the open: start again.
        if ((code == kFileNotFound || code == kPathNotFound) && attempts + 1 < kNamespaceAttempts) {
            // The shift stops at 3, so the sixth attempt pauses 2 << 3 = 16 ms and not 64. The
            // seven pauses add up to 78 ms at most, and the eighth attempt fails without one.
            auto pause = std::chrono::milliseconds(2 << std::min<std::uint32_t>(attempts, 3));
            if (sleep) {
                sleep(pause);
            } else {
                std::this_thread::sleep_for(pause);
            }
            continue;
        }
        return fail(fmt::format("OpenPrivateNamespaceW failed for {} after {} attempt(s): {}", label, attempts + 1,
                                opened.error()));
    }
}

// Reads the security of a mutex or of a namespace and reports it without judging the label; the
// callers compare the values. A missing DACL or label is a failure here, never a readback of
// zeros.
Result<MutexSecurityReadback> verify_runtime_host_mutex_security(const pf::KernelObject& object, std::string_view label) {
    auto descriptor = pf::get_security_info(object, pf::kDaclSecurityInformation | pf::kLabelSecurityInformation);
    if (!descriptor) return fail(for_label("read runtime host mutex security failed", label, descriptor.failure()));
    if (!*descriptor) return fail(for_label("read runtime host mutex security returned null", label));
    auto control = pf::get_security_descriptor_control(**descriptor);
    if (!control) return fail(for_label("read runtime host mutex security control failed", label, control.failure()));
    auto dacl = pf::get_security_descriptor_dacl(**descriptor);
    if (!dacl) return fail(for_label("read runtime host mutex DACL verification failed", label, dacl.failure()));
    if (!dacl->present || !dacl->acl) return fail(for_label("runtime host mutex DACL verification is missing", label));
    auto sacl = pf::get_security_descriptor_sacl(**descriptor);
    if (!sacl) return fail(for_label("read runtime host mutex mandatory label failed", label, sacl.failure()));
    if (!sacl->present || !sacl->acl) return fail(for_label("runtime host mutex mandatory label is missing", label));
    for (std::uint32_t i = 0; i < sacl->acl->aces.size(); ++i) {
        auto ace = pf::get_ace(*sacl->acl, i);
        if (!ace) return fail(for_label("read runtime host mutex mandatory label ACE failed", label, ace.failure()));
        // A SACL can hold entries of other kinds; they are passed over, and the first label entry
        // decides.
        if (!*ace || (*ace)->type != pf::kSystemMandatoryLabelAceType) continue;
        if ((*ace)->sid.sub_authorities.empty()) {
            return fail(for_label("runtime host mutex mandatory label SID is invalid", label));
        }
        // The level is the last part of the label's SID: S-1-16-8192 gives 0x2000. The entry's
        // mask holds the policy bits.
        return MutexSecurityReadback{(*ace)->sid.sub_authorities.back(), (*ace)->mask,
                                     (*control & pf::kSeDaclProtected) != 0};
    }
    return fail(for_label("runtime host mutex mandatory label ACE is missing", label));
}

// Stamps first and reads afterwards, so the check covers what the system really stored, whether
// this process created the namespace or just opened it.
Result<void> verify_private_namespace_dacl(const pf::PrivateNamespace& space, const pf::SecurityDescriptor& descriptor,
                                           std::string_view user_sid, std::string_view label) {
    auto acls = descriptor_acls(descriptor, "runtime host private namespace", label);
    if (!acls) return acls.failure();
    // Re-stamps a namespace that another process of the user created.
    auto object = pf::kernel_object(space);
    if (auto r = pf::set_security_info(object, kApplyInformation, acls->dacl, acls->sacl); !r) {
        return fail(for_label("apply runtime host private namespace DACL failed", label, r.failure()));
    }
    auto read = pf::get_security_info(object, pf::kDaclSecurityInformation);
    if (!read) return fail(for_label("read protected DACL failed", label, read.failure()));
    if (!*read) return fail(for_label("read protected DACL returned null descriptor", label));
    auto control = pf::get_security_descriptor_control(**read);
    if (!control) return fail(for_label("read protected DACL control failed", label, control.failure()));
    // Without the protected bit, entries could still be inherited from outside the descriptor, and
    // the list checked below would not be final.
    if (!(*control & pf::kSeDaclProtected)) return fail(for_label("DACL is not protected", label));
    auto dacl = pf::get_security_descriptor_dacl(**read);
    if (!dacl) return fail(for_label("read protected DACL entries failed", label, dacl.failure()));
    if (!dacl->present || !dacl->acl) return fail(for_label("protected DACL is missing", label));
    std::set<std::string> sids;
    for (std::uint32_t i = 0; i < dacl->acl->aces.size(); ++i) {
        auto ace = pf::get_ace(*dacl->acl, i);
        if (!ace) return fail(for_label("read protected DACL ACE failed", label, ace.failure()));
        if (!*ace) return fail(for_label("protected DACL contains null ACE", label));
        if ((*ace)->type != pf::kAccessAllowedAceType) return fail(for_label("protected DACL contains a non-allow ACE", label));
        auto sid = pf::convert_sid_to_string_sid((*ace)->sid);
        if (!sid) return fail(for_label("convert runtime host SID to string failed", label, sid.failure()));
        // The set alone would swallow a second entry for the same SID and the comparison below
        // would still match, so a repeat is refused on insertion.
        if (!sids.insert(*sid).second) return fail(for_label("protected DACL contains duplicate SID", label));
    }
    // Equality works both ways: a third SID fails, and so does a missing SYSTEM or user entry. The
    // order of the entries does not matter.
    if (sids != std::set<std::string>{kSystemSid, std::string(user_sid)}) {
        return fail(for_label("runtime host private namespace DACL verification failed", label));
    }
    // The first readback asked for the DACL only, so the label is fetched separately. The
    // protected bit is already settled above, which leaves just the label to judge.
    auto readback = verify_runtime_host_mutex_security(object, label);
    if (!readback) return readback.failure();
    if (!label_acceptable(*readback)) {
        return fail(for_label("runtime host private namespace mandatory label verification failed", label));
    }
    return success();
}

Result<RuntimeHostMutexGuard> open_runtime_host_namespace_mutex(std::string_view logical_name, std::string_view user_sid,
                                                               std::string_view label) {
    // Only NUL is refused. A backslash may pass, since the object name carries it as hex 5c.
    if (logical_name.find('\0') != std::string_view::npos) {
        return fail(for_label("runtime host private namespace mutex name is invalid", label));
    }
    std::string sddl = runtime_host_security_sddl(user_sid);
    auto space_descriptor = build_security_descriptor(sddl, kNamespaceContext);
    if (!space_descriptor) return space_descriptor.failure();
    if (!*space_descriptor) return fail(for_label("runtime host private namespace security descriptor is null", label));

    // Declared outside the block because it must outlive the boundary descriptor: the mutex is
    // created through its alias, and the guard takes it over at the end.
    pf::PrivateNamespace space;
    {
        // The boundary descriptor lives only for the namespace's creation or opening.
        auto boundary = build_boundary(user_sid, label);
        if (!boundary) return boundary.failure();
        // The alias is only this process's handle on the namespace, whose identity lies in the
        // boundary. Processes with different aliases therefore still reach the same mutex.
        std::string alias = fmt::format("PyrroxRuntimeHostNs{}_{}", pf::current_process_id(), g_alias_sequence.fetch_add(1));
        if (has_nul_or_backslash(alias)) return fail(for_label("runtime host private namespace alias is invalid", label));
        auto opened = create_or_open_private_namespace(label, **space_descriptor, **boundary, alias);
        if (!opened) return opened.failure();
        space = std::move(opened).value();
        // A namespace that fails its verification is closed with `space`.
        if (auto r = verify_private_namespace_dacl(space, **space_descriptor, user_sid, label); !r) return r.failure();
    }

    auto mutex_descriptor = build_security_descriptor(sddl, kMutexContext);
    if (!mutex_descriptor) return mutex_descriptor.failure();
    // Windows applies the descriptor only when the mutex is new; for an existing one it is
    // ignored, which is why the security is set again explicitly below.
    auto mutex = pf::create_mutex_with_descriptor(runtime_host_mutex_object_name(space.alias(), logical_name),
                                                  mutex_descriptor->get());
    if (!mutex) return fail(for_label("CreateMutexW failed", label, mutex.failure()));
    // From here on, a failure closes the mutex and the namespace with them.
    auto acls = descriptor_acls(**mutex_descriptor, "runtime host mutex", label);
    if (!acls) return acls.failure();
    auto object = pf::kernel_object(*mutex);
    if (auto r = pf::set_security_info(object, kApplyInformation, acls->dacl, acls->sacl); !r) {
        return fail(for_label("apply runtime host mutex security failed", label, r.failure()));
    }
    auto readback = verify_runtime_host_mutex_security(object, label);
    if (!readback) return readback.failure();
    if (!readback->dacl_protected || !label_acceptable(*readback)) {
        return fail(fmt::format(
            "runtime host mutex security verification failed for {}: daclProtected={} mandatoryLabelRid={:#x} "
            "mandatoryPolicyMask={:#x}",
            label, readback->dacl_protected, readback->mandatory_label_rid, readback->mandatory_policy_mask));
    }
    return RuntimeHostMutexGuard{std::move(mutex).value(), std::move(space)};
}

Result<std::optional<RuntimeHostMutexGuard>> acquire_runtime_host_mutex(std::string_view logical_name,
                                                                       std::string_view user_sid,
                                                                       std::chrono::milliseconds timeout,
                                                                       std::string_view label) {
    auto guard = open_runtime_host_namespace_mutex(logical_name, user_sid, label);
    if (!guard) return guard.failure();
    // The count is narrowed to 32 bits, so the timeout must not be negative: -1 would turn into
    // 0xFFFFFFFF, which Win32 reads as waiting without end.
    auto waited = guard->mutex.wait(static_cast<std::uint32_t>(timeout.count()));
    if (!waited) return fail(fmt::format("WaitForSingleObject failed for {} status={}", label, kWaitFailed));
    // An empty optional inside a success, so callers can tell "someone else has it" from a
    // failure. The local guard closes both handles on the way out.
    if (*waited == pf::WaitOutcome::TimedOut) return std::optional<RuntimeHostMutexGuard>{};
    return std::optional<RuntimeHostMutexGuard>{std::move(guard).value()};
}

// A Win32 mutex belongs to the thread that waited for it, so this has to run on the thread that
// acquired the guard.
void release_runtime_host_mutex(RuntimeHostMutexGuard guard) {
    (void)guard.mutex.release();
    // Flag 0 closes this handle without asking for the namespace to be destroyed, as other
    // processes may still be using it.
    guard.space.close(0);
}

Result<RuntimeHostOwnerState> probe_runtime_host_owner_mutex(std::string_view user_sid) {
    auto guard = open_runtime_host_namespace_mutex(kOwnerMutexName, user_sid, kOwnerProbeLabel);
    if (!guard) return guard.failure();
    // A zero wait answers at once. Ask from a thread that does not hold the mutex itself: Win32
    // lets an owning thread in again, and the answer would then be Available.
    auto waited = guard->mutex.wait(0);
    if (!waited) {
        return fail(fmt::format("WaitForSingleObject failed for {} status={}", kOwnerProbeLabel, kWaitFailed));
    }
    if (*waited == pf::WaitOutcome::TimedOut) return RuntimeHostOwnerState::Held;
    // The probe holds the owner mutex only for this instant.
    if (auto r = guard->mutex.release(); !r) {
        return fail(fmt::format("ReleaseMutex failed for {}: {}", kOwnerProbeLabel, r.error()));
    }
    return RuntimeHostOwnerState::Available;
}

// A SID that cannot be read is passed on as a failure, not as Available, so a caller must not take
// a failed probe to mean that no host runs.
Result<RuntimeHostOwnerState> probe_current_user_host_owner() {
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    return probe_runtime_host_owner_mutex(*sid);
}

}  // namespace pyrrox::runtime_host_presence
