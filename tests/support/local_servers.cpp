/*
 * Runs real loopback servers for network tests and makes the certificates the HTTPS ones present.
 * Certificates go from OpenSSL objects to PEM text to files, whose paths are then handed to the
 * HTTPS server. LocalHttpServer leaves the protocol to httplib on one background thread, while
 * RawListener gives each accepted socket to a handler on a thread of its own. Those threads share
 * `stopping_`, which the waiting loops of RawConnection check between short waits, and `open_fds_`
 * under `mutex_`, through which the destructor wakes a handler blocked in send.
 */
#include "support/local_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pyrrox::testing {
namespace {

// These deleters release the OpenSSL objects on every way out, also when `require` throws halfway
// through building a certificate.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Parses `value`, written in OpenSSL's configuration syntax, into an extension. The context
// carries both certificates because "hash" reads the public key of `cert` and "keyid" reads the
// key identifier of `issuer`, so both must be in place before the call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end of the list because of -1, so the original still has
    // to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, named `common_name`; issued by `issuer` (itself when null).
X509Ptr make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                         const std::string& alt_names = "IP:127.0.0.1") {
    X509Ptr cert(X509_new());
    require(cert != nullptr, "allocation");
    // The encoded version counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // The start lies an hour back, so a clock running slightly behind still finds the certificate
    // valid; the end is seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject identifier goes first: a self-issued certificate is its own signer, and its
    // authority identifier is taken from the one just added.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Only the self-issued certificate may sign others. An issued one is limited to TLS server use
    // and is the only kind that carries `alt_names`; the argument is ignored for a CA.
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign gives the signature's length, or 0 on failure.
    require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// `data` points into the BIO's own memory, so the text is copied out before the caller's BIO is
// freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return bio_text(bio.get());
}

std::string pem_of(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the key unencrypted, so a server can load it without a passphrase.
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    return bio_text(bio.get());
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
// On `port`, or on a free one (learnt into `port`) when it is 0.
int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // A fixed port may still have old connections in TIME_WAIT from an earlier listener; without
    // this option they would make the bind fail.
    if (port != 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // After a bind to port 0, getsockname replaces the 0 in `address` with the port the system
    // chose. When a step fails, `port` keeps the caller's value.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string loopback_url(const char* scheme, std::uint16_t port, std::string_view path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names) {
    PkeyPtr ca_key(EVP_EC_gen("P-256"));
    PkeyPtr server_key(EVP_EC_gen("P-256"));
    require(ca_key && server_key, "key generation");
    std::string alt_names = "IP:127.0.0.1";
    for (const auto& name : dns_names) alt_names += ",DNS:" + name;
    X509Ptr ca = make_certificate(ca_key.get(), "Pyrrox Test CA", 1, nullptr, nullptr);
    X509Ptr server = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), alt_names);
    return {pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

ServerTlsFiles write_server_tls_files(const TestCertificates& certificates, const TempDir& dir) {
    ServerTlsFiles files{(dir.path() / "server-cert.pem").string(), (dir.path() / "server-key.pem").string()};
    write_file(files.cert_path, certificates.server_cert_pem);
    write_file(files.key_path, certificates.server_key_pem);
    return files;
}

// Learns a free port by listening on it and closes that listener before returning, so nothing
// reserves the number afterwards.
std::uint16_t closed_port() {
    std::uint16_t port = 0;
    ::close(listen_loopback(port));
    return port;
}

// --- LocalHttpServer ---

LocalHttpServer::LocalHttpServer(const Routes& routes) : server_(std::make_unique<httplib::Server>()), scheme_("http") {
    start(routes);
}

LocalHttpServer::LocalHttpServer(const Routes& routes, const ServerTlsFiles& tls, std::uint16_t port,
                                 const std::string& host)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_path.c_str(), tls.key_path.c_str())), scheme_("https") {
    // httplib reports an unusable certificate or key through is_valid() instead of throwing, so it
    // is checked before any route is registered.
    if (!server_->is_valid()) throw std::runtime_error("HTTPS server rejected its certificate");
    start(routes, port, host);
}

void LocalHttpServer::start(const Routes& routes, std::uint16_t fixed_port, const std::string& host) {
    routes(*server_);
    if (fixed_port != 0) {
        if (!server_->bind_to_port(host, fixed_port)) {
            throw std::runtime_error("HTTP server cannot bind " + host + " port " + std::to_string(fixed_port));
        }
        port_ = fixed_port;
    } else {
        int port = server_->bind_to_any_port(host);
        if (port <= 0) throw std::runtime_error("HTTP server cannot bind");
        port_ = static_cast<std::uint16_t>(port);
    }
    // Binding was done on the caller's thread, so a bind failure throws from the constructor and
    // `port_` is final before this thread exists.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is ignored until the accept loop runs; wait for it so the
    // destructor cannot miss it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    // stop() makes listen_after_bind return; joining first would wait forever.
    server_->stop();
    thread_.join();
}

std::string LocalHttpServer::url(std::string_view path) const { return loopback_url(scheme_.c_str(), port_, path); }

// --- RawConnection ---

std::string RawConnection::read_request_head() {
    // The result may run past the blank line: body bytes that came in the same recv stay in it,
    // and a later read_bytes does not see them again.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_) return {};
        pollfd p{fd_, POLLIN, 0};
        // The short timeout bounds how long a silent peer can delay the check of `stopping_`.
        int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) return {};
        if (ready <= 0) continue;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

std::string RawConnection::read_bytes(std::size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
        if (stopping_) return out;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) return out;
        if (ready <= 0) continue;
        // Asks for no more than is still missing, so later bytes stay in the socket. For a count
        // of 5000 the limits are 4096 and then, after a full read, 904.
        ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool RawConnection::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process. A partial write is normal: 6 of 10 bytes sent leaves 4 for
        // the next round.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::pause(std::chrono::milliseconds duration) {
    // Sleeps in 5 ms slices so that a stop cuts a long pause short.
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
}

void RawConnection::stall() {
    char buffer[4096];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        // Whatever arrives is read and dropped; otherwise unread data would hide the peer's close
        // from this loop.
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;  // the peer closed
    }
}

void RawConnection::reset() {
    // A zero linger time turns the close that follows into a reset.
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

// --- RawListener ---

RawListener::RawListener(Handler handler, std::uint16_t port) : handler_(std::move(handler)), port_(port) {
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawListener::~RawListener() {
    // The order matters: once the acceptor has ended, no thread adds to `open_fds_` or
    // `connections_`, so both the shutdown and the joins cover every connection.
    stopping_ = true;
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes handlers blocked in send
    }
    // `mutex_` is released by now, because each connection thread takes it to remove its
    // descriptor before it can end.
    for (auto& connection : connections_) connection.join();
    ::close(listen_fd_);
}

std::string RawListener::url(std::string_view path) const { return loopback_url("http", port_, path); }

void RawListener::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        // Held until the thread is stored; a handler that returns at once waits for it before
        // removing its descriptor.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            RawConnection connection(fd, stopping_);
            handler_(connection);
            // Removal and close share one lock, so the destructor cannot shut down a descriptor
            // number that has been closed and reused.
            std::lock_guard inner(mutex_);
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

FixedPortListener::FixedPortListener(std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        throw std::runtime_error("port " + std::to_string(port) + " is taken");
    }
}

FixedPortListener::~FixedPortListener() { ::close(fd_); }

// The listening socket is non-blocking, so accept4 fails at once when the backlog is empty, and
// that ends the count. With three connections waiting the result is 3, and an immediate second
// call gives 0 if none came since.
int FixedPortListener::take_pending() {
    int taken = 0;
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return taken;
        ::close(fd);
        ++taken;
    }
}

}  // namespace pyrrox::testing
