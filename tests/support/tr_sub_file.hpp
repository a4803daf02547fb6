// The node program's tr/sub file, as far as the library touches it: an SQLite file holding just
// the table `address_list` with the text columns `rsa_pub`, `ip` and `port`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velquorra::testing {

// One row of `address_list`, all text.
struct AddressListRow {
  std::string rsa_pub;
  std::string ip;
  std::string port;
  bool operator==(const AddressListRow&) const = default;
};

// Creates the tr/sub file at `path` (an absolute path, or one relative to the program folder) and
// reads it back. The file stays when the object goes: it lives in a test's temporary folder.
class TrSubFile {
 public:
  // Creates the file with its empty table. Throws when the file cannot be created or already
  // holds the table.
  explicit TrSubFile(std::filesystem::path path);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Adds a row as the node program would have left it.
  void add(const AddressListRow& row) const;
  // Every row of `address_list`, in row id order.
  [[nodiscard]] std::vector<AddressListRow> rows() const;

 private:
  std::filesystem::path path_;
};

}  // namespace velquorra::testing
