// Boundary descriptors and private object namespaces, and the security of
// kernel objects (GetSecurityInfo / SetSecurityInfo on a mutex or a namespace).
//
// A namespace is found by its boundary (name, SIDs, integrity label), never by
// the alias a process gives it: the alias is the process's own prefix for the
// names of objects inside it ("<alias>\<object name>" in create_mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/security_descriptor.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kPrivateNamespaceFlagDestroy = 0x1;

// A boundary descriptor (CreateBoundaryDescriptorW): the boundary's name, its
// SIDs and its integrity label. Deleted with its end (DeleteBoundaryDescriptor).
struct BoundaryDescriptor {
    std::string name;
    std::vector<Sid> sids;
    std::optional<Sid> integrity_label;
};
using BoundaryDescriptorPtr = std::unique_ptr<BoundaryDescriptor>;

// CreateBoundaryDescriptorW(name, flags).
Result<BoundaryDescriptorPtr> create_boundary_descriptor(const std::string& name, std::uint32_t flags);
// AddSIDToBoundaryDescriptor.
Result<void> add_sid_to_boundary_descriptor(BoundaryDescriptorPtr& boundary, const Sid& sid);
// AddIntegrityLabelToBoundaryDescriptor. Like the real call, it may move the
// descriptor; it can leave the caller's pointer null.
Result<void> add_integrity_label_to_boundary_descriptor(BoundaryDescriptorPtr& boundary, const Sid& label);

// An open private namespace; closing it (ClosePrivateNamespace with flags 0)
// is its end. The namespace itself stays while the machine exists, unless a
// handle closes it with kPrivateNamespaceFlagDestroy.
class PrivateNamespace {
public:
    PrivateNamespace() = default;
    // For the implementation: a handle on namespace `id` opened under `alias`.
    PrivateNamespace(std::uint64_t id, std::string alias) : id_(id), alias_(std::move(alias)) {}
    PrivateNamespace(PrivateNamespace&& other) noexcept;
    PrivateNamespace& operator=(PrivateNamespace&& other) noexcept;
    PrivateNamespace(const PrivateNamespace&) = delete;
    PrivateNamespace& operator=(const PrivateNamespace&) = delete;
    ~PrivateNamespace();

    bool valid() const { return id_ != 0; }
    const std::string& alias() const { return alias_; }
    // The machine-wide identity of the namespace (the same for every process
    // that opens the same boundary).
    std::uint64_t id() const { return id_; }
    // ClosePrivateNamespace.
    void close(std::uint32_t flags);

private:
    std::uint64_t id_ = 0;
    std::string alias_;
};

// CreatePrivateNamespaceW(attributes, boundary, alias): 183 when a namespace of
// that boundary exists already; 5 when a SID of the boundary is not the
// caller's. The descriptor (may be null) protects the namespace.
Result<PrivateNamespace> create_private_namespace(const SecurityDescriptor* descriptor,
                                                  const BoundaryDescriptor& boundary, const std::string& alias);
// OpenPrivateNamespaceW(boundary, alias): 2 when no namespace of that boundary
// exists; 5 when its DACL does not admit the caller.
Result<PrivateNamespace> open_private_namespace(const BoundaryDescriptor& boundary, const std::string& alias);

// CreateMutexW with security attributes: the descriptor is the new object's
// (ignored when it exists). A name "<alias>\..." names an object inside the
// namespace this process opened under that alias.
Result<NamedMutex> create_mutex_with_descriptor(const std::string& name, const SecurityDescriptor* descriptor);

// A kernel object GetSecurityInfo / SetSecurityInfo (SE_KERNEL_OBJECT) address.
struct KernelObject {
    enum class Kind { Mutex, PrivateNamespace };
    Kind kind = Kind::Mutex;
    std::string name;     // the mutex's object name
    std::uint64_t id = 0;  // the namespace's identity
};
KernelObject kernel_object(const NamedMutex& mutex);
KernelObject kernel_object(const PrivateNamespace& space);

// GetSecurityInfo: the parts `information` asks for (DACL, label), with the
// control bits. Can hand back null.
Result<SecurityDescriptorPtr> get_security_info(const KernelObject& object, std::uint32_t information);
// SetSecurityInfo: replaces the DACL and the mandatory label as `information`
// says, and sets or clears DACL protection. 5 when the object's DACL does not
// admit the caller.
Result<void> set_security_info(const KernelObject& object, std::uint32_t information, const Acl* dacl, const Acl* sacl);

}  // namespace pyrrox::platform
