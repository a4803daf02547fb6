// The floor of owned-data insertion's throughput, for bench/insert-throughput.sh: the least an
// insertion that survives a crash must do for one item, over SQLite's C API and the system calls,
// never through the library. For each item it writes the content to a temporary file in
// FOLDER/pending, flushes that file and its folder, commits the item's row in one statement with
// the node database's journal mode and synchronous setting (rollback journal, FULL), renames the
// file over FOLDER/local/<name> and flushes that folder. The commit and the rename happen under an
// exclusive lock of FOLDER/local, as the node's do, so that with several processes on the same
// items the last row committed is the file on disk.
//
//   insert_floor FOLDER init                          makes FOLDER's folders and database
//   insert_floor FOLDER run SOURCE_FILE PREFIX COUNT  inserts items PREFIX-0 .. PREFIX-<COUNT-1>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "count_argument.hpp"
#include "sqlite_handles.hpp"

namespace {

namespace fs = std::filesystem;
using velquorra::bench::SqliteConnection;

constexpr std::string_view kUsage =
    "Usage: insert_floor FOLDER init\n"
    "       insert_floor FOLDER run SOURCE_FILE PREFIX COUNT\n";
constexpr int kBusyTimeoutMs = 5000;  // the node's own wait for a lock

[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
 public:
  Descriptor(const fs::path& path, int flags, mode_t mode = 0) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
    if (fd_ < 0) fail_system("cannot open " + path.string());
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Holds an exclusive flock of a folder for its lifetime.
class FolderLock {
 public:
  explicit FolderLock(const Descriptor& folder) : fd_(folder.get()) {
    if (::flock(fd_, LOCK_EX) != 0) fail_system("cannot lock a folder");
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

void flush(const Descriptor& file, const std::string& what) {
  if (::fsync(file.get()) != 0) fail_system("cannot flush " + what);
}

void write_all(const Descriptor& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail_system("cannot write a temporary file");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

fs::path database_path(const fs::path& folder) { return folder / "floor.db"; }

SqliteConnection open_floor_database(const fs::path& folder, int extra_flags) {
  sqlite3* raw = nullptr;
  const int status = sqlite3_open_v2(database_path(folder).c_str(), &raw, SQLITE_OPEN_READWRITE | extra_flags, nullptr);
  SqliteConnection connection(raw);
  if (status != SQLITE_OK) {
    throw std::runtime_error("cannot open " + database_path(folder).string() + ": " + sqlite3_errmsg(raw));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // The node database's settings, stated rather than left to the build's defaults.
  velquorra::bench::execute(raw, "PRAGMA journal_mode = DELETE");
  velquorra::bench::execute(raw, "PRAGMA synchronous = FULL");
  return connection;
}

void initialise(const fs::path& folder) {
  fs::create_directories(folder / "pending");
  fs::create_directories(folder / "local");
  const SqliteConnection connection = open_floor_database(folder, SQLITE_OPEN_CREATE);
  velquorra::bench::execute(connection.get(),
                            "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR UNIQUE, "
                            "key CHAR, iv INTEGER, data_version INTEGER DEFAULT 1)");
}

struct Folders {
  fs::path pending;
  fs::path local;
  Descriptor pending_folder;
  Descriptor local_folder;

  explicit Folders(const fs::path& folder)
      : pending(folder / "pending"),
        local(folder / "local"),
        pending_folder(pending, O_RDONLY | O_DIRECTORY),
        local_folder(local, O_RDONLY | O_DIRECTORY) {}
};

class FloorInserter {
 public:
  FloorInserter(const fs::path& folder, std::string content)
      : folders_(folder),
        connection_(open_floor_database(folder, 0)),
        record_(velquorra::bench::prepare(connection_.get(),
                                          "INSERT INTO items (name, key, iv) VALUES (?1, ?2, ?3) ON CONFLICT(name) DO "
                                          "UPDATE SET iv = excluded.iv, data_version = data_version + 1")),
        content_(std::move(content)) {}

  void insert(const std::string& name) {
    const fs::path temporary = folders_.pending / (name + ".tmp-" + std::to_string(::getpid()));
    {
      const Descriptor file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      write_all(file, content_);
      flush(file, temporary.string());
    }
    flush(folders_.pending_folder, folders_.pending.string());
    const FolderLock lock(folders_.local_folder);
    velquorra::bench::bind_parameter(record_.get(), 1, name);
    velquorra::bench::bind_parameter(record_.get(), 2, std::string_view(kKeyText));
    velquorra::bench::bind_parameter(record_.get(), 3, ++iv_);
    velquorra::bench::run_and_reset(record_.get());
    const fs::path target = folders_.local / name;
    if (std::rename(temporary.c_str(), target.c_str()) != 0) fail_system("cannot rename into " + target.string());
    flush(folders_.local_folder, folders_.local.string());
  }

 private:
  // As long as the hex text of an item's key in the node database.
  static constexpr std::string_view kKeyText = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

  Folders folders_;
  SqliteConnection connection_;
  velquorra::bench::SqliteStatement record_;
  std::string content_;
  std::int64_t iv_ = 0;
};

void run_items(const std::vector<std::string_view>& arguments) {
  const std::int64_t count = velquorra::bench::parse_count(arguments[4]);
  FloorInserter inserter{fs::path(arguments[0]), read_whole_file(fs::path(arguments[2]))};
  const std::string prefix(arguments[3]);
  for (std::int64_t item = 0; item < count; ++item) inserter.insert(prefix + "-" + std::to_string(item));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool init_form = arguments.size() == 2 && arguments[1] == "init";
  const bool run_form = arguments.size() == 5 && arguments[1] == "run";
  if (!init_form && !run_form) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    if (init_form) {
      initialise(fs::path(arguments[0]));
    } else {
      run_items(arguments);
    }
  } catch (const std::exception& error) {
    std::cerr << "insert_floor: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
