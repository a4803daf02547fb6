/*
 * Builds the stdout expected of a setup run as a list of lines, and reads, writes and inspects
 * files around such a run. The run builders join a heading, the key lines and the closing notice
 * with the vector operator+ defined here. On a path they cannot read, read_bytes and file_mode
 * record a test failure and carry on, while write_bytes throws.
 */
#include "support/setup_program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/fixture_key.hpp"

namespace velquorra::testing {

namespace fs = std::filesystem;

// Lines is an alias of a std::vector, so argument-dependent lookup does not find this operator:
// code outside the namespace has to name it.
Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Lines notice(const std::string& ip, const std::optional<std::string>& port) {
  Lines lines = {"IMPORTANT NOTICE!", "Your public ip address was set to: " + ip};
  // Without a port the notice has 12 lines instead of 11: this warning is added and the port line
  // ends in None.
  if (!port) {
    lines.push_back(
        "#WARNING, could not find information in config file, uses default value[ None ], "
        "entry missing= port");
  }
  lines.push_back("Your public port was set to: " + port.value_or("None"));
  return lines + Lines{"You need to verify if this is the ip:port you want to use,",
                       "and route the incoming traffic to this local PC!",
                       "To change ip or port, use these commands:",
                       "./qorv -p ip 123.1.2.3",
                       "./qorv -p port 20000",
                       "",
                       "You can check the routing by starting the listener and run:",
                       "./qorv -test"};
}

namespace {

Lines optional_line(const std::optional<std::string>& line) { return line ? Lines{*line} : Lines{}; }

}  // namespace

Lines generating_run(const std::string& pubkey) {
  return Lines{"[setup]", kWelcome, "setup: generate database"} + kDatabaseCreated +
         Lines{"setup: generate RSA keys", "Generating RSA Key pair, please wait...", "Pubkey= " + pubkey,
               kNoResponder} +
         notice("127.0.0.1");
}

Lines reusing_run(const std::string& pubkey, const std::optional<std::string>& responder_line, const std::string& ip) {
  return Lines{"[setup]", kWelcome, "setup: generate database"} + kDatabaseCreated +
         Lines{"setup: reuse existing RSA keys", "Pubkey= " + pubkey} + optional_line(responder_line) + notice(ip);
}

Lines repeated_run(const std::optional<std::string>& responder_line, const std::string& ip,
                   const std::optional<std::string>& port) {
  return Lines{"[setup]", kWelcome, "setup: load RSA keys"} + optional_line(responder_line) + notice(ip, port);
}

std::string printed_pubkey(const Lines& lines) {
  for (const auto& line : lines) {
    // Searching backwards from position 0 tests the start of the line only; the prefix is 8
    // characters long, hence substr(8).
    if (line.rfind("Pubkey= ", 0) == 0) return line.substr(8);
  }
  return {};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& content, fs::perms mode) {
  {
    // The inner scope closes the stream before the mode is set, and replacing the mode makes it
    // independent of the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, mode, fs::perm_options::replace);
}

unsigned file_mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

FileState FileState::of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // A rename over the path changes the inode and a rewrite in place changes the time, so equal
  // content alone does not pass as untouched. A time of 2 s and 5 ns becomes 2000000005.
  return {read_bytes(path), info.st_ino, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
          info.st_mode & 07777U};
}

const KeyTexts& fixture_keys() {
  static const KeyTexts keys = {std::string(fixture_keypair().first.hex()), fixture_keypair().second.hex()};
  return keys;
}

void place_key_files(const fs::path& folder, const KeyTexts& keys) {
  write_bytes(folder / "secret_key", keys.secret, fs::perms::owner_read | fs::perms::owner_write);
  write_bytes(folder / "public_key", keys.pub,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace velquorra::testing
