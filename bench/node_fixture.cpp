#include "node_fixture.hpp"

#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "silenced_output.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/generate_database.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::bench {
namespace {

namespace fs = std::filesystem;
namespace db = velquorra::database_connection;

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
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;
  ~TemporaryRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string fake_hex(std::uint64_t kind, std::uint64_t index) {
  std::string hex;
  hex.reserve(64);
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

const fs::path& temporary_root() {
  static const TemporaryRoot root;
  return root.path();
}

void build_node_database(const fs::path& folder, std::int64_t fingers) {
  fs::create_directories(folder);
  velquorra::locator::set_module_path(folder);
  {
    const SilencedOutput silenced;
    velquorra::generate_database::create_software_database();
  }
  std::optional<db::Connection> connection = db::get_connection();
  if (!connection) throw std::runtime_error("cannot open the new node database in " + folder.string());

  // The default settings already hold an `ip`; give it an address no registered node has.
  connection->run("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  for (std::int64_t node = 0; node < kNodes; ++node) {
    connection->run(node % 2 == 0 ? "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
                                    "VALUES (?, ?, ?, DateTime('now'))"
                                  : "INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
                    {node_ip(node), std::string("46000"), node_key(node)});
  }
  const std::string own_key = fake_hex(kOwnKey, 0);
  const std::int64_t items = fingers / kFingersPerItem;
  for (std::int64_t item = 0; item < items; ++item) {
    connection->run(
        "INSERT INTO data_owned (name, originalfilename, key, iv, next_safe_iv, data_version, pubkey) "
        "VALUES (?, ?, ?, 0, 10, ?, ?)",
        {item_name(item), "file-" + std::to_string(item) + ".txt", fake_hex(kItemKey, static_cast<std::uint64_t>(item)),
         kOwnedVersion, own_key});
  }
  // Item ids are 1..items and node ids 1..kNodes, in insertion order. The fingers of an item go
  // to ten consecutive nodes, the items' starting nodes spread over the whole table.
  for (std::int64_t item = 0; item < items; ++item) {
    for (std::int64_t k = 0; k < kFingersPerItem; ++k) {
      const std::int64_t node_id = (item * 7 + k) % kNodes + 1;
      const std::int64_t version = k < kStaleFingersPerItem ? kOwnedVersion - 1 : kOwnedVersion;
      connection->run("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
                      {node_id, item + 1, version});
    }
  }
  connection->commit();
}

std::string item_name(std::int64_t index) { return fake_hex(kItemName, static_cast<std::uint64_t>(index)); }

}  // namespace velquorra::bench
