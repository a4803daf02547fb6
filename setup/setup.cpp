#include "setup.hpp"

#include <sys/utsname.h>

#include <filesystem>
#include <ostream>

#include "velquorra/configuration.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query/rsa_keys.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/helpers.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/ownership.hpp"
#include "velquorra/rsa_helper.hpp"
#include "velquorra/secret.hpp"

namespace velquorra::setup {
namespace {

namespace fs = std::filesystem;

constexpr int kNodeKeySize = 4096;
constexpr std::string_view kSecretKeyFile = "secret_key";
constexpr std::string_view kPublicKeyFile = "public_key";

std::string operating_system_name() {
  utsname name{};
  return ::uname(&name) == 0 ? name.sysname : "";
}

[[noreturn]] void refuse_key_files(std::string_view reason) {
  console::out() << "#Error: " << reason << "; nothing was stored and both key files were left as they are\n"
                 << std::flush;
  throw ProcessExit{1};
}

// The text of the key file `name`, or nothing when there is none. Anything that could not be a key
// file (a FIFO, a device, a folder, a file larger than any key) stops setup without reading it.
std::optional<SecretText> read_key_file(std::string_view name) {
  try {
    std::optional<std::string> content = files::read_small_file_if_exists(name, files::kMaxKeyFileSize);
    if (!content) return std::nullopt;
    std::string& plain = *content;
    SecretText text(plain);
    detail::cleanse(plain.data(), plain.size());
    return text;
  } catch (const files::RefusedFileError& error) {
    refuse_key_files(std::string(name) + (error.reason() == files::RefusedFileError::Reason::kTooLarge
                                              ? " is larger than any key can be"
                                              : " is not a regular file"));
  }
}

// The two key files' texts; the public key file is read only when the secret key file was.
struct KeyFileTexts {
  std::optional<SecretText> secret;
  std::optional<SecretText> pub;
};

KeyFileTexts read_key_files() {
  KeyFileTexts texts;
  texts.secret = read_key_file(kSecretKeyFile);
  if (texts.secret) texts.pub = read_key_file(kPublicKeyFile);
  return texts;
}

// Moves a key file that would be replaced out of the way, so that no key is ever destroyed.
void keep_existing_key_file(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return;
  const fs::path aside = files::move_aside(file);
  console::out() << "#Warning: the existing key file " << file.string() << " was moved to " << aside.string()
                 << " before a new key pair replaces it\n";
}

void write_key_files(std::string_view private_hex, std::string_view public_hex) {
  files::write_atomically(kSecretKeyFile, private_hex, files::kOwnerOnlyMode);
  files::write_atomically(kPublicKeyFile, public_hex, files::kReadableByAllMode);
}

// Writes the key files that are missing from the stored pair, so that a run killed before it
// wrote them, or one that found another run's pair, still leaves both beside the database. A
// file that is there, whatever it holds, is left as it is.
void write_missing_key_files(std::string_view private_hex, std::string_view public_hex) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(kSecretKeyFile, error))) {
    files::write_atomically(kSecretKeyFile, private_hex, files::kOwnerOnlyMode);
  }
  if (!fs::exists(fs::symlink_status(kPublicKeyFile, error))) {
    files::write_atomically(kPublicKeyFile, public_hex, files::kReadableByAllMode);
  }
}

// Stores the new pair unless another run stored one while this one generated it; the key files
// then get the pair that is stored, whichever it is.
void generate_and_store_keys() {
  console::out() << "setup: generate RSA keys\n";
  const auto [private_key, public_key] = rsa_helper::generate_rsa_keypair(kNodeKeySize);
  // Existing key files give way only once this pair is sure to be the node's, and before any
  // other run can read it.
  const database_query::StoredHexKeys stored =
      database_query::set_rsa_hex_keys_unless_stored(private_key.hex(), public_key.hex(), [] {
        keep_existing_key_file(kSecretKeyFile);
        keep_existing_key_file(kPublicKeyFile);
      });
  if (stored.newly_stored) {
    write_key_files(stored.textkey_prv, stored.textkey_pub);
  } else {
    write_missing_key_files(stored.textkey_prv, stored.textkey_pub);
  }
}

// Stores the pair from the key files once they are known to be one valid pair, in its canonical
// text forms, so that the node never starts with an identity that fails or differs later.
void reuse_key_files(const SecretText& secret_text, const SecretText& public_text) {
  console::out() << "setup: reuse existing RSA keys\n";
  std::optional<PrivateKey> private_key;
  std::optional<PublicKey> public_key;
  try {
    private_key = PrivateKey::from_hex(secret_text);
  } catch (const CryptoError&) {
    refuse_key_files("secret_key does not hold a valid private key");
  }
  if (!private_key->is_consistent())
    refuse_key_files("secret_key holds a private key whose parts do not belong together");
  try {
    public_key = PublicKey::from_hex(public_text);
  } catch (const CryptoError&) {
    refuse_key_files("public_key does not hold a valid public key");
  }
  if (!(private_key->public_key() == *public_key)) {
    refuse_key_files("public_key does not hold the public key of the private key in secret_key");
  }
  // A pair another run stored meanwhile stays in use; the key files are then left as they are.
  static_cast<void>(database_query::set_rsa_hex_keys_unless_stored(private_key->hex(), public_key->hex()));
}

void establish_key_pair() {
  // What a killed run left of its key files; a live run's files stay locked and are kept.
  files::remove_abandoned_temporaries(kSecretKeyFile);
  files::remove_abandoned_temporaries(kPublicKeyFile);
  if (const std::optional<rsa_helper::KeyPair> pair = rsa_helper::get_rsa_keypair(true)) {
    console::out() << "setup: load RSA keys\n";
    write_missing_key_files(pair->first.hex(), pair->second.hex());
    return;
  }
  const KeyFileTexts texts = read_key_files();
  if (texts.secret && texts.pub) {
    reuse_key_files(*texts.secret, *texts.pub);
  } else {
    generate_and_store_keys();
  }
}

void print_notice(const std::string& address, const std::string& program) {
  console::out() << "IMPORTANT NOTICE!\n";
  console::out() << "Your public ip address was set to: " << address << '\n';
  const Value port = configuration::get_configuration_value("port");
  console::out() << "Your public port was set to: " << to_text(port) << '\n';
  console::out() << "You need to verify if this is the ip:port you want to use,\n";
  console::out() << "and route the incoming traffic to this local PC!\n";
  console::out() << "To change ip or port, use these commands:\n";
  console::out() << program << " -p ip 123.1.2.3\n";
  console::out() << program << " -p port 20000\n";
  console::out() << '\n';
  console::out() << "You can check the routing by starting the listener and run:\n";
  console::out() << program << " -test\n";
}

}  // namespace

std::string node_program_name(std::string_view operating_system) {
  return operating_system == "Windows" ? "./qorv.exe" : "./qorv";
}

void setup() {
  // main() has checked once already, before "--generate"; setup() never runs without the check,
  // and a second one finds nothing left to say.
  ownership::require_own_node_state();
  console::out() << "[setup]\n";
  console::out() << "Welcome to the Velquorra setup!\n";
  // False when the folder is there already; a failure throws.
  static_cast<void>(ownership::create_private_folder("trans"));
  if (!database_connection::database_exists()) {
    console::out() << "setup: generate database\n";
    generate_database::create_software_database();
  }
  generate_database::complete_node_database();
  insert_data::recover_owned_data();
  establish_key_pair();
  const std::string address = helpers::get_public_ip();
  const std::string program = node_program_name(operating_system_name());
  database_connection::update("UPDATE configuration_string SET value = ? WHERE name = ?", {address, std::string("ip")});
  print_notice(address, program);
  console::out() << std::flush;
}

}  // namespace velquorra::setup
