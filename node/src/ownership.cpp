#include "velquorra/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "internal/file_descriptor.hpp"
#include "velquorra/console.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/error.hpp"
#include "velquorra/locator.hpp"

namespace velquorra::ownership {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kReadableByOthers = S_IRGRP | S_IROTH;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What stat() finds at `path` (following links, as opening it would), or nothing when nothing is
// there.
std::optional<struct stat> status_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  internal::throw_file_error("cannot examine", path);
}

[[noreturn]] void refuse(const std::string& what, const std::string& reason) {
  console::out() << "#Error: " << what << ' ' << reason << '\n' << std::flush;
  throw ProcessExit{1};
}

// Refuses `info` of `what` (the kind and the path, as the line names it) unless the user owns it
// and neither group nor others may write it.
void require_owned_and_private(const std::string& what, const struct stat& info, std::string_view refusal) {
  if (info.st_uid != ::geteuid()) {
    refuse(what, "belongs to another user (uid " + std::to_string(info.st_uid) + "); " + std::string(refusal));
  }
  if ((info.st_mode & kWritableByOthers) != 0) {
    refuse(what, "can be written by other users (mode " + octal_mode(info.st_mode) + "); " + std::string(refusal) +
                     " until only its owner may write it (chmod go-w)");
  }
}

}  // namespace

void require_own_folder(const fs::path& folder) {
  const std::optional<struct stat> info = status_of(folder);
  if (!info) internal::throw_file_error("cannot examine", folder, ENOENT);
  require_owned_and_private("the node folder " + folder.string(), *info,
                            "the node keeps its state only in a folder of its own");
}

void secure_node_database() {
  const fs::path database = database_connection::get_database_file_path();
  const std::optional<struct stat> info = status_of(database);
  // Anything but a regular file is turned down where the database is opened.
  if (!info || !S_ISREG(info->st_mode)) return;
  const std::string what = "the node database " + database.string();
  require_owned_and_private(what, *info, "it holds the node's private key, so it is not used");
  if ((info->st_mode & kReadableByOthers) == 0) return;
  if (::chmod(database.c_str(), kOwnerOnlyFile) != 0) internal::throw_file_error("cannot make owner-only", database);
  console::out() << "#Warning: " << what << " could be read by other users (mode " << octal_mode(info->st_mode)
                 << "); it holds the node's private key and is now readable by its owner only\n";
}

void require_own_node_state() {
  const fs::path program_folder = locator::module_path();
  const fs::path working_directory = fs::current_path();
  require_own_folder(program_folder);
  if (!fs::equivalent(program_folder, working_directory)) require_own_folder(working_directory);
  secure_node_database();
}

bool create_private_folder(const fs::path& folder) { return internal::create_owner_only_folder(folder); }

}  // namespace velquorra::ownership
