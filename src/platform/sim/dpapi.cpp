/*
 * Seals data under a key file kept for each user, using AES-256-GCM from OpenSSL. The public calls
 * pass the simulation's call gate and look up the current user, then share the path of the sim
 * functions, which take a SID and skip the gate. That path fetches or creates the key, then builds
 * or opens the blob. Opening checks lengths, then the key id, then the authentication tag, so a
 * blob from another key gets a different error from a damaged one.
 */
#include "platform/dpapi.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/security.h"
#include "platform/sim/dpapi_keys.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {
namespace {

// Blob: magic, key id (which user key sealed it), nonce, description length and
// text, then the AES-256-GCM ciphertext and tag. The header is authenticated too.
constexpr std::string_view kMagic = "PXDP1";
// 12 bytes is OpenSSL's default nonce length for GCM, so neither direction sets one. Changing any
// of these sizes makes existing blobs unreadable.
constexpr std::size_t kKeyIdSize = 8, kNonceSize = 12, kTagSize = 16, kKeySize = 32;

Error invalid_data() { return fail("The data is invalid. (os error 13)", kErrorInvalidData); }
Error bad_key_state() {
    return fail("Key not valid for use in specified state. (os error -2146893813)", kNteBadKeyState);
}

// The first 8 bytes of the key's SHA-256 name the key in a blob without revealing it.
std::string key_id(const std::string& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), kKeyIdSize);
}

Result<std::string> seal(const std::string& key, std::string_view plaintext, std::string_view description) {
    // The header has two bytes for this length, so 65,535 is the most it can express.
    if (description.size() > 0xFFFF) return fail("The parameter is incorrect. (os error 87)", 87);
    auto nonce = random_bytes(kNonceSize);
    if (!nonce) return nonce.failure();
    std::string header(kMagic);
    header += key_id(key);
    header += *nonce;
    // Low byte first: a length of 300 (0x012C) is stored as 0x2C, 0x01.
    header += static_cast<char>(description.size() & 0xFF);
    header += static_cast<char>(description.size() >> 8);
    header += description;

    std::string out = header;
    // GCM ciphertext is as long as its plaintext. A 10-byte description and a 5-byte secret give a
    // header of 37 bytes and a blob of 37 + 5 + 16 = 58.
    out.resize(header.size() + plaintext.size() + kTagSize);
    auto* cipher_out = reinterpret_cast<unsigned char*>(out.data() + header.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    // The update with a null output feeds the header in as authenticated data and has to come
    // before the plaintext. The chain stops at the first failure, including a null context.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()),
                                        reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(header.data()),
                                static_cast<int>(header.size())) == 1 &&
              EVP_EncryptUpdate(ctx, cipher_out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                static_cast<int>(plaintext.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, cipher_out + total, &len) == 1;
    total += len;
    // The tag exists only after the final step, so this order is fixed.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), cipher_out + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return fail("The data protection operation failed. (os error 1359)", 1359);
    return out;
}

Result<std::string> open_blob(const std::string& key, std::string_view blob) {
    // 5 + 8 + 12 + 2 = 27 bytes precede the description, so the shortest blob is 43 bytes.
    std::size_t fixed = kMagic.size() + kKeyIdSize + kNonceSize + 2;
    if (blob.size() < fixed + kTagSize || blob.substr(0, kMagic.size()) != kMagic) return invalid_data();
    // Without the unsigned casts, a length byte of 0x80 or more could be sign-extended into a huge
    // size.
    std::size_t description_size = static_cast<unsigned char>(blob[fixed - 2]) |
                                   (static_cast<std::size_t>(static_cast<unsigned char>(blob[fixed - 1])) << 8);
    std::size_t header_size = fixed + description_size;
    // The description length comes from the blob itself; without this second test the ciphertext
    // length below could wrap around.
    if (blob.size() < header_size + kTagSize) return invalid_data();
    // Tested before decrypting, as a wrong key would otherwise look just like damaged data.
    if (blob.substr(kMagic.size(), kKeyIdSize) != key_id(key)) return bad_key_state();
    std::string_view nonce = blob.substr(kMagic.size() + kKeyIdSize, kNonceSize);
    std::string_view ciphertext = blob.substr(header_size, blob.size() - header_size - kTagSize);
    std::string tag(blob.substr(blob.size() - kTagSize));
    std::string plain(ciphertext.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()),
                                        reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(blob.data()),
                                static_cast<int>(header_size)) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                static_cast<int>(ciphertext.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
    int final_len = 0;
    // The final step compares the tag, so plain must not be used before it succeeds. A change to
    // any header byte, the description included, fails here too.
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return invalid_data();
    return plain;
}

}  // namespace

// Gives the user's key, creating it on first use. Unsealing comes through here as well, so with no
// key file it makes a new key, and open_blob then reports a key mismatch.
Result<std::string> sim::user_key(const std::string& sid) {
    if (auto r = ensure_machine(); !r) return r.failure();
    Path folder = machine_root() / "dpapi";
    if (auto r = platform::create_directories(folder); !r) return r.failure();
    // Taken before the file is read, so two processes starting together do not each create a key.
    auto lock = lock_file_blocking(machine_root() / "locks" / "dpapi.lock");
    if (!lock) return lock.failure();
    Path path = folder / (sid + ".key");
    // A file of any length other than 32 bytes does not count as a key and is overwritten below.
    if (auto existing = platform::read_file(path); existing && existing->size() == kKeySize) return existing;
    auto key = random_bytes(kKeySize);
    if (!key) return key.failure();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno), errno);
    File file(fd);
    if (auto r = write_all(file, *key); !r) return r.failure();
    // The key reaches the disk before anything is sealed with it; losing it would leave those
    // blobs unreadable.
    if (auto r = flush_to_disk(file); !r) return r.failure();
    return key;
}

Result<std::string> sim::protect_as_user(const std::string& sid, std::string_view plaintext, std::string_view description) {
    auto key = user_key(sid);
    if (!key) return key.failure();
    return seal(*key, plaintext, description);
}

Result<std::string> sim::unprotect_as_user(const std::string& sid, std::string_view blob) {
    auto key = user_key(sid);
    if (!key) return key.failure();
    return open_blob(*key, blob);
}

Result<std::string> crypt_protect_data(std::string_view plaintext, std::string_view description) {
    auto passage = sim::enter_plain_call("CryptProtectData");
    if (!passage) return passage.failure();
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    return sim::protect_as_user(*sid, plaintext, description);
}

Result<std::string> crypt_unprotect_data(std::string_view blob) {
    auto passage = sim::enter_plain_call("CryptUnprotectData");
    if (!passage) return passage.failure();
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    return sim::unprotect_as_user(*sid, blob);
}

}  // namespace pyrrox::platform
