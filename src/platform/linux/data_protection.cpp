/*
 * Seals and opens per-user secrets with libsodium's secretbox under a key kept in a file, and
 * turns sealed bytes into the marked base64 text form and back. protect makes the key when its
 * file is missing; unprotect only reads it. A sealed blob is a random nonce followed by the
 * authenticated ciphertext, and the in-memory key copy is wiped after each use.
 */
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_init runs once, on first use; its result is kept, so a failure makes every later call
// report protection unavailable.
bool sodium_ready() {
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// Sets err to the failure's errno so load_key can tell a missing file (ENOENT) from any other
// failure.
Result<Key> read_key(const std::filesystem::path& file, int& err) {
    // Far more than a key: a file this large is refused before its size is checked below.
    constexpr uint64_t key_file_max_bytes = 4096;
    auto bytes = read_regular_file(file, key_file_max_bytes, &err);
    if (!bytes) return error(bytes.error());
    Key key;
    // A key file of the wrong size is not ours to repair: replacing it would make every
    // secret sealed under it unreadable.
    if (bytes->size() != key.size()) {
        // EINVAL rather than ENOENT keeps load_key from making a new key over this file.
        err = EINVAL;
        return os_error(EINVAL);
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    ::sodium_memzero(bytes->data(), bytes->size());
    return key;
}

// Makes the key without ever exposing a half-written file: the bytes go to a private
// temporary file that is then linked into place, which fails if another process won the race.
Result<Key> make_key(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    // The key's folder is private to the user, whoever made it first.
    if (auto made = create_dirs(dir); !made) return error(made.error());
    if (::chmod(dir.c_str(), 0700) != 0) return os_error(errno);

    Key key;
    ::randombytes_buf(key.data(), key.size());
    std::string temp = (dir / ".protection.key.XXXXXX").string();
    // mkostemp fills in the X's with a unique suffix and creates the file exclusively; O_CLOEXEC
    // keeps it out of programs started meanwhile.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int err = 0;
    // Cleared so a short write that sets no errno reports EIO instead of a stale value.
    errno = 0;
    if (::fchmod(fd, 0600) != 0)
        err = errno;
    else if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
        err = errno ? errno : EIO;
    else if (::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    // link fails with EEXIST when the key file already exists, so an existing key is never
    // overwritten; the temporary name is unlinked either way.
    if (err == 0 && ::link(temp.c_str(), file.c_str()) != 0) err = errno;
    ::unlink(temp.c_str());
    // Another process linked its key first; that key is read and the one generated here dropped,
    // so both seal under the same key.
    if (err == EEXIST) {
        int read_err;
        return read_key(file, read_err);
    }
    if (err) return os_error(err);
    return key;
}

Result<Key> load_key(const std::filesystem::path& file, bool create) {
    if (file.empty()) return os_error(ENOENT);
    int err;
    auto key = read_key(file, err);
    // Only a missing file, and only with create set, leads to a new key; a wrong-sized or
    // unreadable key file is returned as the failure.
    if (key || err != ENOENT || !create) return key;
    return make_key(file);
}

}  // namespace

DataProtection DataProtection::current_user() {
    if (auto dir = platform_state_dir()) return DataProtection(*dir / "protection" / "user.key");
    return DataProtection({});
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
    if (!sodium_ready()) return error("data protection is not available");
    auto key = load_key(key_file_, true);
    if (!key) return error(key.error());
    // Nonce, then MAC and ciphertext: a 5-byte secret gives 24 + 16 + 5 = 45 bytes.
    std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    ::randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    ::crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                            key->data());
    ::sodium_memzero(key->data(), key->size());
    return blob;
}

Result<std::string> DataProtection::unprotect(std::string_view blob) const {
    if (!sodium_ready()) return error("data protection is not available");
    if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return os_error(EINVAL);
    // create is false: a missing key file fails here instead of making a new key that could open
    // nothing.
    auto key = load_key(key_file_, false);
    if (!key) return error(key.error());
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plain(blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc = ::crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                          in + crypto_secretbox_NONCEBYTES,
                                          blob.size() - crypto_secretbox_NONCEBYTES, in,
                                          key->data());
    ::sodium_memzero(key->data(), key->size());
    // Nonzero means authentication failed (another key, or damaged or truncated bytes), and the
    // plain buffer is not returned.
    if (rc != 0) return os_error(EINVAL);
    return plain;
}

bool is_protected_text(std::string_view stored) {
    return stored.starts_with(PROTECTED_TEXT_MARKER);
}

Result<std::string> protect_text(const DataProtection& protection, std::string_view plain) {
    auto blob = protection.protect(plain);
    if (!blob) return error(blob.error());
    std::string encoded(sodium_base64_ENCODED_LEN(blob->size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    ::sodium_bin2base64(encoded.data(), encoded.size(),
                        reinterpret_cast<const unsigned char*>(blob->data()), blob->size(),
                        sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the NUL: the 45-byte blob needs 61 bytes, leaving 60 characters.
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    return std::string(PROTECTED_TEXT_MARKER) + encoded;
}

std::string reveal_text(const DataProtection& protection, std::string_view stored) {
    auto plain = open_text(protection, stored);
    if (!plain) return {};
    return std::move(plain).value();
}

Result<std::string> open_text(const DataProtection& protection, std::string_view stored) {
    if (!is_protected_text(stored)) return std::string(stored);
    stored.remove_prefix(PROTECTED_TEXT_MARKER.size());
    if (!sodium_ready()) return error("the protection library could not start");
    // Decoded bytes never outnumber the text's characters, so this buffer is large enough; len
    // gives the real size.
    std::string blob(stored.size(), '\0');
    size_t len = 0;
    if (::sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(),
                            stored.data(), stored.size(), nullptr, &len, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0)
        return error("the protected text is not base64");
    blob.resize(len);
    return protection.unprotect(blob);
}

}  // namespace tavrel::platform
