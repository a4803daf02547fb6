// example_node: one node's life, step by step, through the public API of velquorra::node.
//
//   example_node <folder>
//
// The folder (an empty one) becomes the node's folder: the node database, its data files, the
// address translation files and the sample files all end up there. Every step prints what it did;
// the program ends with status 0 when every step worked, and with status 1 and the reason on
// standard error otherwise (2 for a wrong command line).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/address_registry.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/helpers.hpp"
#include "velquorra/hex.hpp"
#include "velquorra/insert_data.hpp"
#include "velquorra/locator.hpp"
#include "velquorra/rsa_helper.hpp"

namespace {

namespace fs = std::filesystem;
namespace ar = velquorra::address_registry;
namespace db = velquorra::database_connection;
namespace dq = velquorra::database_query;
namespace rsa = velquorra::rsa_helper;
using velquorra::Bytes;

// --- Small tools of this example ---------------------------------------------------------------

// A step whose outcome is not what the node expects.
class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void require(bool condition, const std::string& what) {
  if (!condition) throw StepFailed(what);
}

void heading(std::string_view title) { std::cout << "\n=== " << title << " ===\n"; }

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  out.close();
  require(!out.fail(), "cannot write " + path.string());
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool contains(const Bytes& haystack, std::string_view needle) {
  return std::string_view(reinterpret_cast<const char*>(haystack.data()), haystack.size()).find(needle) !=
         std::string_view::npos;
}

// Public keys are long (a 4096-bit key is 1100 hex digits): the first few stand for the key here.
std::string abbreviated(std::string_view key) {
  constexpr std::size_t kShown = 16;
  return key.size() <= kShown ? std::string(key) : std::string(key.substr(0, kShown)) + "...";
}

// While it lives, the library's console lines go into a string instead of where they went before.
class CapturedConsole {
 public:
  CapturedConsole() : previous_(velquorra::console::set_output(captured_)) {}
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  ~CapturedConsole() { velquorra::console::set_output(previous_); }

 private:
  std::ostringstream captured_;
  std::ostream& previous_;
};

// --- 1. The node's folder, database and key pair ------------------------------------------------

// The node program runs from its own folder: the folder of its executable is where the library
// keeps the node database and data files (the program folder), and relative paths resolve against
// the working directory. A host program that lives elsewhere points both at the node's folder.
// The path is made absolute first: a relative program folder would be resolved anew against the
// working directory at every use.
void enter_node_folder(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path node_folder = fs::canonical(folder);
  velquorra::locator::set_module_path(node_folder);
  fs::current_path(node_folder);
  std::cout << "node folder: " << node_folder.string() << '\n';
}

// On its first start a node creates its database, ostrelle.db, with the default settings (its own
// address is 127.0.0.1:46000 until setup records its public IP).
void create_node_database() {
  require(!db::database_exists(), "the folder already holds a node database; give an empty folder");
  velquorra::generate_database::create_software_database();
  require(db::database_exists(), "the node database could not be created");
}

// ...and its RSA key pair, which names the node to its peers and signs what it sends. The node
// uses the newest pair stored in its database. Storing it prints the whole public key, so that
// line is held back here.
void create_key_pair() {
  const auto [private_key, public_key] = rsa::generate_rsa_keypair(4096);
  {
    const CapturedConsole quiet;
    dq::set_rsa_hex_keys(private_key.hex(), public_key.hex());
  }
  const std::optional<rsa::KeyPair> stored = rsa::get_rsa_keypair();
  require(stored && stored->second == public_key, "the stored key pair is not the one generated");
  std::cout << "key pair: " << public_key.bits() << " bits, public key " << abbreviated(public_key.hex()) << '\n';
}

// --- 2. Peers -----------------------------------------------------------------------------------

struct Peer {
  std::string ip;
  int port;
  std::string key;  // a real peer announces its public-key hex; short stand-ins keep the output readable
};

const std::vector<Peer>& peers() {
  static const std::vector<Peer> kPeers = {
      {"10.0.0.1", 46001, "a1a1a1a1a1a1a1a1a1a1"},
      {"10.0.0.2", 46002, "b2b2b2b2b2b2b2b2b2b2"},
      {"10.0.0.3", 46003, "c3c3c3c3c3c3c3c3c3c3"},
  };
  return kPeers;
}

// A node registers every peer it hears of; its own address is never registered as a peer.
// After each contact it records whether the peer answered.
std::vector<std::int64_t> register_peers() {
  std::vector<std::int64_t> ids;
  for (const Peer& peer : peers()) {
    dq::insert_node(peer.ip, peer.port, peer.key);
    ids.push_back(dq::get_nodeid(peer.key));
    require(ids.back() != 0, "peer " + peer.ip + " was not registered");
  }
  dq::insert_node("127.0.0.1", 46000, "d4d4d4d4d4d4d4d4d4d4");
  require(!dq::node_exists("d4d4d4d4d4d4d4d4d4d4"), "the node's own address was registered as a peer");

  dq::update_node_quality(ids[0], true);
  dq::update_node_quality(ids[0], true);
  dq::update_node_quality(ids[1], false);
  return ids;
}

// --- 3. Owned data ------------------------------------------------------------------------------

constexpr std::string_view kNotesFirstVersion = "Shopping: bread, milk, apples.\n";
constexpr std::string_view kNotesSecondVersion = "Shopping: bread, milk, apples, coffee, and more milk.\n";

std::int64_t owned_item_id(std::string_view name) {
  const std::optional<std::int64_t> id = dq::get_link_dataid_by_name(name);
  require(id.has_value(), "no owned item " + std::string(name));
  return *id;
}

// An owned item as it lies on disk, and its content decrypted.
struct StoredItem {
  std::string on_disk;
  Bytes content;
};

// Reads an owned item back as the node does: its data file data/local/<name>.aes is 8 random
// bytes and the content under AES-256-CTR, and the item's row holds the key (hex) and the counter
// value the file starts at.
StoredItem read_owned_item(std::string_view name) {
  const std::optional<dq::OwnedLinkData> row = dq::get_link_data_by_name(name);
  require(row && row->key, "owned item " + std::string(name) + " has no key");
  StoredItem item{velquorra::files::read_whole("data/local/" + std::string(name) + ".aes"), {}};
  velquorra::encryption::CipherHelper cipher(velquorra::hex::decode(*row->key), row->iv);
  item.content = cipher.decrypt(as_bytes(item.on_disk), true);
  return item;
}

// A user's file becomes an owned item: encrypted into data/local/notes.aes, recorded in the node
// database. Nothing of the content is readable on disk.
void insert_notes() {
  write_file("notes.txt", kNotesFirstVersion);
  velquorra::insert_data::insert_file("notes", ".", "notes.txt");

  const StoredItem notes = read_owned_item("notes");
  require(notes.on_disk.find(kNotesFirstVersion) == std::string::npos, "notes.aes holds the plain text");
  require(notes.on_disk.size() == kNotesFirstVersion.size() + 8, "notes.aes is not 8 bytes longer than notes.txt");
  require(notes.content == as_bytes(kNotesFirstVersion), "notes.aes does not decrypt to notes.txt");
  std::cout << "notes.aes: " << notes.on_disk.size() << " bytes, no plain text in it, decrypts to notes.txt\n";
}

// A folder becomes one owned item too: the files that match the pattern are packed into a
// gzip-compressed tar archive, which is encrypted like a file.
void insert_album() {
  write_file("album/beach.jpg", "a picture of the beach");
  write_file("album/forest.jpg", "a picture of the forest");
  write_file("album/list.txt", "not a picture");
  velquorra::insert_data::insert_folder("album", ".", "album", "\\.jpg$");

  const StoredItem album = read_owned_item("album");
  const Bytes archive = velquorra::helpers::gunzip(album.content);
  require(contains(archive, "album/forest.jpg") && contains(archive, "a picture of the forest"),
          "album.aes does not decrypt to the archive of the pictures");
  require(!contains(archive, "not a picture"), "album.aes holds a file the pattern leaves out");
  std::cout << "album.aes: " << album.on_disk.size() << " bytes, decrypts to a tar.gz of the two pictures\n";
}

// --- 4. Fingers ---------------------------------------------------------------------------------

// A finger records that a peer holds a copy of one version of an owned item. The item's holders
// are the node itself and the node of each finger.
void record_fingers(std::int64_t notes, std::int64_t album, const std::vector<std::int64_t>& peer_ids) {
  dq::insert_finger(peer_ids[0], notes);
  dq::insert_finger(peer_ids[1], notes);
  dq::insert_finger(peer_ids[0], album);

  const velquorra::AddressMap holders = dq::get_address_list_as_dict(notes);
  require(holders.size() == 3, "notes should have three holders");
  std::cout << "holders of notes:\n";
  for (const auto& [key, address] : holders) {
    std::cout << "  " << address.ip << ':' << address.port << "  " << abbreviated(key) << '\n';
  }
}

// A new version of an item leaves the fingers that hold the old one stale: the node program sends
// those peers the new version.
void show_stale_fingers(std::int64_t notes) {
  write_file("notes.txt", kNotesSecondVersion);
  velquorra::insert_data::insert_file("notes", ".", "notes.txt");
  require(dq::get_owned_data_version(notes) == 2, "notes should be at version 2");

  const std::vector<dq::StaleFinger> stale = dq::get_stale_data_fingers();
  require(stale.size() == 2, "the two fingers of notes should be stale");
  for (const dq::StaleFinger& finger : stale) {
    require(finger.data_id == notes && finger.finger_version == 1, "a finger that is not stale was listed");
    std::cout << "stale finger " << finger.finger_id << ": node " << finger.node_id << " holds version "
              << finger.finger_version << " of " << finger.owned_version << '\n';
  }
}

// --- 5. Address translation files ---------------------------------------------------------------

// The node program's tr/sub file, where it keeps the holders of the items' address translation
// files. The library only ever replaces the rows of its one table, address_list, so the minimal
// file is that table, empty.
constexpr std::string_view kTrSubFile = "qorv_tr_sub.db";

void create_tr_sub_file() {
  std::optional<db::Connection> connection = db::get_connection(true, std::string(kTrSubFile));
  require(connection.has_value(), "cannot create the tr/sub file");
  connection->run("CREATE TABLE address_list (rsa_pub TEXT, ip TEXT, port TEXT)");
  connection->commit();
}

std::int64_t tr_sub_file_rows() {
  std::optional<db::Connection> connection = db::get_connection(true, std::string(kTrSubFile));
  require(connection.has_value(), "cannot open the tr/sub file");
  const std::optional<velquorra::Value> count = db::query_one(*connection, "SELECT COUNT(*) FROM address_list");
  return count ? std::get<std::int64_t>(*count) : 0;
}

// Each owned item has two address translation files, trans/<name>_tr.atf and
// trans/<name>_sub.atf, listing who holds the item and who holds its partner file. When the
// holders change, the node refreshes them; the files are themselves owned items (notes_tr,
// notes_sub), stored encrypted and given to peers like any other.
void refresh_address_files(std::int64_t notes, const std::vector<std::int64_t>& peer_ids) {
  fs::create_directory("trans");  // setup creates it in a real node folder
  ar::create_address_registry_files("notes");
  require(!ar::verify_addres_database("notes"), "the new translation file should list no holders yet");

  ar::refresh_data_addresses(notes);
  require(ar::verify_addres_database("notes"), "the translation file does not list the holders of notes");
  require(velquorra::insert_data::data_exists("notes_tr") && velquorra::insert_data::data_exists("notes_sub"),
          "the address translation files were not inserted as owned items");

  // Peer C takes a copy of the substitution file; the next refresh records it in the translation file.
  dq::insert_finger(peer_ids[2], owned_item_id("notes_sub"));
  ar::refresh_data_addresses(notes);
  const velquorra::AddressMap partner_holders = ar::load_adresses(ar::get_trans_file_path("notes"), true);
  require(partner_holders.contains(peers()[2].key), "the translation file does not list peer C");

  // The node program copies those holders into its tr/sub file.
  create_tr_sub_file();
  ar::update_tr_sub_qorv_addresses(kTrSubFile, ar::get_trans_file_path("notes"));
  require(tr_sub_file_rows() == 2, "the tr/sub file should list this node and peer C");
}

// --- 6. Reports ---------------------------------------------------------------------------------

// The node program prints these on the user's request.
void print_reports() {
  dq::flush_owned_data();
  std::cout << '\n';
  dq::flush_shared_data();
  std::cout << '\n';
  dq::flush_known_nodes();
  std::cout << '\n';
  dq::flush_fingers("notes");
}

// --- 7. Signatures ------------------------------------------------------------------------------

// A node signs what it sends with its private key; a peer verifies it with the node's public key.
// The key pair comes from the node database, as the node program loads it on start.
void sign_and_verify() {
  const std::optional<rsa::KeyPair> keys = rsa::get_rsa_keypair();
  require(keys.has_value(), "no key pair in the node database");
  const auto& [private_key, public_key] = *keys;

  Bytes message = as_bytes("notes version 2 is held by 10.0.0.1:46001");
  const Bytes signature = rsa::create_digest(message, private_key);
  require(rsa::verify_digest(message, public_key, signature), "the signature does not verify");
  std::cout << "signature: " << signature.size() << " bytes, verifies\n";

  message.back() ^= 1;
  require(!rsa::verify_digest(message, public_key, signature), "an altered message verifies");
  std::cout << "altered message: refused\n";
}

void run_node(const fs::path& folder) {
  heading("1. node folder, database and key pair");
  enter_node_folder(folder);
  create_node_database();
  create_key_pair();

  heading("2. peers");
  const std::vector<std::int64_t> peer_ids = register_peers();

  heading("3. owned data");
  insert_notes();
  insert_album();
  const std::int64_t notes = owned_item_id("notes");
  const std::int64_t album = owned_item_id("album");

  heading("4. fingers");
  record_fingers(notes, album, peer_ids);
  show_stale_fingers(notes);

  heading("5. address translation files");
  refresh_address_files(notes, peer_ids);

  heading("6. reports");
  print_reports();

  heading("7. signatures");
  sign_and_verify();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: example_node <folder>\n";
    return 2;
  }
  try {
    run_node(argv[1]);
  } catch (const velquorra::ProcessExit& exit) {
    std::cerr << "example_node: the library ended the node with status " << exit.status << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "example_node: " << error.what() << '\n';
    return 1;
  }
  std::cout << "\nexample_node: every step worked\n";
  return 0;
}
