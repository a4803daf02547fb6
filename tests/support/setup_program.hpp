// The setup tool as a program, for the tests that run it: the lines it prints, the files it
// leaves behind and the key files it can be given.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velquorra::testing {

using Lines = std::vector<std::string>;

Lines operator+(Lines first, const Lines& second);

inline const std::string kWelcome = "Welcome to the Velquorra setup!";
inline const std::string kNoResponder =
    "Could not connect to IP responder, please configure your public IP:PORT manually";
inline const std::string kNoAddress =
    "#Warning: the IP responder gave no valid address, please configure your public IP:PORT "
    "manually";
inline const Lines kDatabaseCreated = {"Creating database:", "Creating tables:", "Database created.",
                                       "Default configuration values inserted, edit with -s."};

// The closing notice for `ip` and `port`; without a port setting the port shows as None after
// a warning.
Lines notice(const std::string& ip, const std::optional<std::string>& port = "46000");

// stdout of a run that creates the database and generates a key pair.
Lines generating_run(const std::string& pubkey);

// stdout of a run that creates the database and takes the key pair from the key files.
Lines reusing_run(const std::string& pubkey, const std::optional<std::string>& responder_line, const std::string& ip);

// stdout of a run with the database and its key pair in place.
Lines repeated_run(const std::optional<std::string>& responder_line, const std::string& ip,
                   const std::optional<std::string>& port = "46000");

// The hex after "Pubkey= ", or an empty text when there is no such line.
std::string printed_pubkey(const Lines& lines);

// --- Files -----------------------------------------------------------------------------------

std::string read_bytes(const std::filesystem::path& path);
// Writes `content` to `path` and gives it `mode`.
void write_bytes(const std::filesystem::path& path, const std::string& content, std::filesystem::perms mode);
// The permission bits of `path`.
unsigned file_mode(const std::filesystem::path& path);
// The names in `folder`.
std::set<std::string> folder_entries(const std::filesystem::path& folder);

// What tells a rewritten or replaced file from an untouched one.
struct FileState {
  std::string content;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  unsigned mode = 0;

  static FileState of(const std::filesystem::path& path);
  friend bool operator==(const FileState&, const FileState&) = default;
};

// --- Key files -------------------------------------------------------------------------------

struct KeyTexts {
  std::string secret;  // the secret_key file's text
  std::string pub;     // the public_key file's text
};

// The key files of the shared fixture pair, in the form setup writes them. Generating a 4096-bit
// pair takes a second or more, so only the tests about generation let setup make one.
const KeyTexts& fixture_keys();

// Writes `keys` as "secret_key" (mode 0600) and "public_key" (mode 0644) into `folder`.
void place_key_files(const std::filesystem::path& folder, const KeyTexts& keys);

}  // namespace velquorra::testing
