#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/file_descriptor.hpp"
#include "internal/openssl.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/rsa_helper.hpp"
#include "velquorra/secret.hpp"

namespace velquorra::rsa_helper {
namespace {

bool save_der(const std::filesystem::path& filename, std::span<const std::uint8_t> der, mode_t mode) {
  try {
    files::write_atomically(filename, {reinterpret_cast<const char*>(der.data()), der.size()}, mode);
    return true;
  } catch (const FileError& error) {
    console::out() << "Exception raised at save key file " << error.what() << '\n';
    return false;
  }
}

// The line that says why a key file was not loaded.
void report_unloadable(std::string_view reason) {
  console::out() << "Exception raised at load key file " << reason << '\n';
}

// The bytes of `content` in wiped storage, and the text wiped.
SecretBytes move_into_wiped_storage(std::string& content) {
  SecretBytes bytes(content.begin(), content.end());
  detail::cleanse(content.data(), content.size());
  return bytes;
}

// The bytes of the key file `filename`, in wiped storage since they may be a private key; a FIFO,
// a device, a folder or a file larger than any key is refused unread, like a missing file.
std::optional<SecretBytes> read_binary(const std::filesystem::path& filename) {
  try {
    std::optional<std::string> content = files::read_small_file_if_exists(filename, files::kMaxKeyFileSize);
    if (content) return move_into_wiped_storage(*content);
    report_unloadable(internal::file_error_text("cannot open", filename, ENOENT));
  } catch (const FileError& error) {
    report_unloadable(error.what());
  }
  return std::nullopt;
}

}  // namespace

// The private key decides whether a pair is stored: a public key alone counts as no pair, and a
// private key alone throws even when noerror is true. With no private key, noerror chooses between
// an empty result and ending the process.
std::optional<KeyPair> get_rsa_keypair(bool noerror) {
  const auto [textkey_prv, textkey_pub] = database_query::get_rsa_hex_keys();
  if (textkey_prv) {
    if (!textkey_pub) throw CryptoError("the stored key pair has no public key");
    return keypair_from_hex(*textkey_prv, *textkey_pub);
  }
  if (noerror) return std::nullopt;
  console::out() << "#Error: RSA Keypair not found in database!\n" << std::flush;
  // Unwinds to main instead of exiting here; masked with 0xff, as the setup tool does, -7 becomes
  // exit status 249.
  throw ProcessExit{-7};
}

KeyPair keypair_from_hex(std::string_view textkey_prv, std::string_view textkey_pub) {
  return {PrivateKey::from_hex(textkey_prv), PublicKey::from_hex(textkey_pub)};
}

KeyPair generate_rsa_keypair(int keysize) {
  console::out() << "Generating RSA Key pair, please wait...\n" << std::flush;
  ERR_clear_error();
  detail::Handle<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keysize) <= 0) {
    internal::throw_openssl_error("cannot prepare RSA key generation of " + std::to_string(keysize) + " bits");
  }
  // Null makes EVP_PKEY_generate allocate a new key, which private_key then owns.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(context.get(), &key) <= 0) {
    internal::throw_openssl_error("cannot generate an RSA key of " + std::to_string(keysize) + " bits");
  }
  PrivateKey private_key(key);
  return {private_key, private_key.public_key()};
}

bool save_key(const std::filesystem::path& filename, const PrivateKey& key) {
  return save_der(filename, key.der(), files::kOwnerOnlyMode);
}

bool save_key(const std::filesystem::path& filename, const PublicKey& key) {
  return save_der(filename, key.der(), files::kReadableByAllMode);
}

std::optional<AnyKey> load_key(const std::filesystem::path& filename) {
  const std::optional<SecretBytes> der = read_binary(filename);
  if (!der) return std::nullopt;
  // A private key, or else a public key: the two forms a key file holds.
  if (std::optional<PrivateKey> key = PrivateKey::parse_der(*der)) return *key;
  if (std::optional<PublicKey> key = PublicKey::parse_der(*der)) return *key;
  throw CryptoError("the file " + internal::escape_for_console(filename.string()) + " holds no RSA key");
}

}  // namespace velquorra::rsa_helper
