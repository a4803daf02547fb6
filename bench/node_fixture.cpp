/*
 * Builds benchmark node folders, each a filled SQLite database with matching data files, and keeps
 * one per item count for the life of the process. use_node_folder asks node_folder for the path,
 * which comes from an earlier call, from a prebuilt folder or from a new build under the temporary
 * root. It then points the locator and the current directory at it. Names, keys and addresses are
 * computed from an index alone, so the database rows and the files on disk agree without sharing a
 * list.
 */
#include "node_fixture.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "silenced_output.hpp"
#include "sqlite_handles.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::bench {
namespace {

namespace fs = std::filesystem;

// Mixes one number without keeping any state. Each step can be inverted modulo 2^64, so different
// inputs give different outputs.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class TemporaryRoot {
 public:
  TemporaryRoot() {
    std::string pattern = (fs::temp_directory_path() / "velquorra-bench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string, and path_ is
    // taken from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  // A copy would delete the same folder a second time.
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;
  ~TemporaryRoot() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    // A failed open leaves a negative number here, which write_file tests and which must not be
    // closed.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes `content` as the whole of the file at `path`.
void write_file(const fs::path& path, std::string_view content) {
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // A short write counts as a failure; it is not continued.
  if (file.get() < 0 || ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The encrypted data file of every owned item, and the shared data files.
void write_data_files(const fs::path& folder, std::int64_t items) {
  const std::string content(static_cast<std::size_t>(kSharedFileBytes), 'x');
  // A view into `content`, which must outlive it; no second buffer is made.
  const std::string_view owned_content = std::string_view(content).substr(0, kOwnedFileBytes);
  const fs::path local = folder / "data" / "local";
  fs::create_directories(local);
  for (std::int64_t item = 0; item < items; ++item) write_file(local / (item_name(item) + ".aes"), owned_content);
  // The division rounds down, so fewer than kItemsPerSharedFile items give no shared file at all.
  for (std::int64_t shared = 0; shared < items / kItemsPerSharedFile; ++shared) {
    // Deals the files out in turn to folders numbered from 1: shared file 0 goes to data/1, and
    // file kSharedFolders is back in data/1.
    const fs::path peer_folder = folder / "data" / std::to_string(shared % kSharedFolders + 1);
    fs::create_directories(peer_folder);
    write_file(peer_folder / ("shared-" + std::to_string(shared)), content);
  }
}

void insert_nodes(sqlite3* connection) {
  // Every other node has a recorded success, so get_random_node_id has half the table to draw from.
  const SqliteStatement succeeded =
      prepare(connection,
              "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) VALUES (?, '46000', ?, DateTime('now'))");
  const SqliteStatement untried = prepare(connection, "INSERT INTO node (ip, port, pubkey) VALUES (?, '46000', ?)");
  for (std::int64_t node = 0; node < kNodes; ++node) {
    // Choosing the statement per row, not filling in two passes, keeps the rows in index order,
    // and finger_node_id counts nodes from 1 in that order.
    sqlite3_stmt* insert = node % 2 == 0 ? succeeded.get() : untried.get();
    bind_parameter(insert, 1, node_ip(node));
    bind_parameter(insert, 2, node_key(node));
    run_and_reset(insert);
  }
}

// The node's own key pair: only read as text by the queries measured, never parsed.
void insert_key_pair(sqlite3* connection) {
  const SqliteStatement insert = prepare(connection, "INSERT INTO rsa (privkey, pubkey) VALUES (?, ?)");
  bind_parameter(insert.get(), 1, fake_hex(kOwnPrivateKey, 0));
  bind_parameter(insert.get(), 2, fake_hex(kOwnKey, 0));
  run_and_reset(insert.get());
}

void insert_items(sqlite3* connection, std::int64_t items) {
  const SqliteStatement insert =
      prepare(connection,
              "INSERT INTO data_owned (name, originalfilename, key, iv, next_safe_iv, data_version, pubkey) "
              "VALUES (?, ?, ?, 0, 10, ?, ?)");
  // Must be the same public key that insert_key_pair stores, so that the items carry the node's
  // own key.
  const std::string own_key = fake_hex(kOwnKey, 0);
  for (std::int64_t item = 0; item < items; ++item) {
    bind_parameter(insert.get(), 1, item_name(item));
    bind_parameter(insert.get(), 2, "file-" + std::to_string(item) + ".txt");
    bind_parameter(insert.get(), 3, fake_hex(kItemKey, static_cast<std::uint64_t>(item)));
    bind_parameter(insert.get(), 4, kOwnedVersion);
    bind_parameter(insert.get(), 5, own_key);
    run_and_reset(insert.get());
  }
}

void insert_fingers(sqlite3* connection, std::int64_t items) {
  const SqliteStatement insert =
      prepare(connection, "INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)");
  for (std::int64_t item = 0; item < items; ++item) {
    for (std::int64_t finger = 0; finger < kFingersPerItem; ++finger) {
      bind_parameter(insert.get(), 1, finger_node_id(item, finger));
      // Items are referred to by position counted from 1, so insert_items has to run first and in
      // index order.
      bind_parameter(insert.get(), 2, item + 1);
      // The first kStaleFingersPerItem fingers of an item are one version behind; the others are
      // current.
      bind_parameter(insert.get(), 3, finger < kStaleFingersPerItem ? kOwnedVersion - 1 : kOwnedVersion);
      run_and_reset(insert.get());
    }
  }
}

// The prebuilt folder VELQUORRA_BENCH_HUGE names for the huge node, or nothing ("1" asks for a
// folder built in this run).
std::optional<fs::path> prebuilt_folder(std::int64_t items) {
  const char* value = std::getenv("VELQUORRA_BENCH_HUGE");
  if (items != kHugeItems || value == nullptr || std::string_view(value) == "1") return std::nullopt;
  // Made absolute because the path is cached and used again after use_node_folder has changed the
  // current directory.
  const fs::path folder = fs::absolute(value);
  // Only the database file is looked for, so the folder must have been built with kHugeItems
  // items.
  if (!fs::is_regular_file(folder / "ostrelle.db")) {
    throw std::runtime_error("VELQUORRA_BENCH_HUGE names no node folder: " + folder.string());
  }
  return folder;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string fake_hex(std::uint64_t kind, std::uint64_t index) {
  std::string hex;
  hex.reserve(64);
  // Sixteen hex digits and the terminating null.
  char piece[17];
  for (std::uint64_t part = 0; part < 4; ++part) {
    std::snprintf(piece, sizeof piece, "%016llx",
                  static_cast<unsigned long long>(splitmix64((kind << 56) ^ (index << 2) ^ part)));
    hex += piece;
  }
  return hex;
}

std::string node_key(std::int64_t index) { return fake_hex(kNodeKey, static_cast<std::uint64_t>(index)); }

std::string node_ip(std::int64_t index) {
  return "10.0." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

std::string item_name(std::int64_t index) { return fake_hex(kItemName, static_cast<std::uint64_t>(index)); }

// Item 0 starts at node 1, item 1 at node 8, wrapping after kNodes. An item's fingers fall on
// consecutive nodes, so they are distinct as long as kFingersPerItem does not exceed kNodes.
std::int64_t finger_node_id(std::int64_t item, std::int64_t finger) { return (item * 7 + finger) % kNodes + 1; }

void build_node_database(const fs::path& folder, std::int64_t items) {
  fs::create_directories(folder);
  // Has to come before the database is created, since the library is given no folder there. The
  // setting stays in force after this function returns.
  velquorra::locator::set_module_path(folder);
  {
    const SilencedOutput silenced;
    velquorra::generate_database::create_software_database();
  }
  const SqliteConnection connection = open_database(folder / "ostrelle.db", /*writable=*/true);
  // A throwaway database: nothing is lost if the machine stops while it is being filled.
  execute(connection.get(), "PRAGMA synchronous = OFF");
  // One transaction around all the inserts; otherwise SQLite would commit every row separately.
  execute(connection.get(), "BEGIN");
  // The default settings already hold an `ip`; give it an address no registered node has.
  execute(connection.get(), "UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  insert_nodes(connection.get());
  insert_key_pair(connection.get());
  insert_items(connection.get(), items);
  insert_fingers(connection.get(), items);
  execute(connection.get(), "COMMIT");
}

void build_node_folder(const fs::path& folder, std::int64_t items) {
  const auto start = std::chrono::steady_clock::now();
  build_node_database(folder, items);
  write_data_files(folder, items);
  std::cerr << "node folder of " << items << " items built in " << seconds_since(start) << " s: " << folder.string()
            << '\n';
}

// The folder is made on the first call and removed at normal process exit, so a run that uses only
// a prebuilt folder creates none.
const fs::path& temporary_root() {
  static const TemporaryRoot root;
  return root.path();
}

const fs::path& node_folder(std::int64_t items) {
  static std::map<std::int64_t, fs::path> folders;
  auto found = folders.find(items);
  if (found == folders.end()) {
    std::optional<fs::path> folder = prebuilt_folder(items);
    if (!folder) {
      folder = temporary_root() / ("items-" + std::to_string(items));
      build_node_folder(*folder, items);
    }
    // Stored only once the build has returned, so an exception leaves no entry. The returned
    // reference stays valid because a std::map does not move its elements when others are added.
    found = folders.emplace(items, *folder).first;
  }
  return found->second;
}

// Call it before each use of a size, even one already built: the locator's path and the current
// directory are process-wide, and node_folder may have left the locator on another folder.
const fs::path& use_node_folder(std::int64_t items) {
  const fs::path& folder = node_folder(items);
  velquorra::locator::set_module_path(folder);
  fs::current_path(folder);
  return folder;
}

}  // namespace velquorra::bench
