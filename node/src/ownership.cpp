#include "velquorra/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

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
constexpr std::string_view kOwnFolderRefusal = "the node keeps its state only in a folder of its own";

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
  const std::string exposure = internal::exposure_to_others(info);
  if (exposure.empty()) return;
  std::string reason = exposure + "; " + std::string(refusal);
  if (info.st_uid == ::geteuid()) reason += " until only its owner may write it (chmod go-w)";
  refuse(what, reason);
}

// Whoever may rename entries of a folder above the node folder can put a folder of their own in
// its place between a check and a use. Root and the user may own such a folder; group and others
// may write it only with the sticky bit, which keeps them from renaming what is not theirs (/tmp).
void require_safe_ancestor(const fs::path& ancestor, const fs::path& folder) {
  const std::optional<struct stat> info = status_of(ancestor);
  if (!info) internal::throw_file_error("cannot examine", ancestor, ENOENT);
  const std::string what = "the folder " + ancestor.string() + " above the node folder " + folder.string();
  const std::string_view refusal = "another user could put a folder of their own in place of the node folder";
  if (info->st_uid != ::geteuid() && info->st_uid != 0) {
    refuse(what, "belongs to another user (uid " + std::to_string(info->st_uid) + "); " + std::string(refusal));
  }
  if ((info->st_mode & kWritableByOthers) != 0 && (info->st_mode & S_ISVTX) == 0) {
    refuse(what, "can be written by other users (mode " + internal::octal_mode(info->st_mode) +
                     ") and has no sticky bit; " + std::string(refusal) +
                     " until only its owner may write it (chmod go-w)");
  }
}

void require_safe_ancestors(const fs::path& folder) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) internal::throw_file_error("cannot examine", folder, error.value());
  for (fs::path ancestor = real; ancestor != ancestor.root_path();) {
    ancestor = ancestor.parent_path();
    require_safe_ancestor(ancestor, real);
  }
}

// The node database's status once it passed the refusal, or nothing when there is no regular file
// at its path: anything but a regular file is turned down where the database is opened.
std::optional<struct stat> refuse_foreign_node_database(const std::string& what, const fs::path& database) {
  const std::optional<struct stat> info = status_of(database);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  require_owned_and_private(what, *info, "it holds the node's private key, so it is not used");
  return info;
}

}  // namespace

void require_own_folder(const fs::path& folder) {
  const std::optional<struct stat> info = status_of(folder);
  if (!info) internal::throw_file_error("cannot examine", folder, ENOENT);
  require_owned_and_private("the node folder " + folder.string(), *info, kOwnFolderRefusal);
  require_safe_ancestors(folder);
}

void require_own_node_database() {
  const fs::path database = database_connection::get_database_file_path();
  static_cast<void>(refuse_foreign_node_database("the node database " + database.string(), database));
}

void secure_node_database() {
  const fs::path database = database_connection::get_database_file_path();
  const std::string what = "the node database " + database.string();
  const std::optional<struct stat> info = refuse_foreign_node_database(what, database);
  if (!info || (info->st_mode & kReadableByOthers) == 0) return;
  if (::chmod(database.c_str(), kOwnerOnlyFile) != 0) internal::throw_file_error("cannot make owner-only", database);
  console::out() << "#Warning: " << what << " could be read by other users (mode "
                 << internal::octal_mode(info->st_mode)
                 << "); it holds the node's private key and is now readable by its owner only\n";
}

void require_own_node_state() {
  const fs::path program_folder = locator::module_path();
  const fs::path working_directory = fs::current_path();
  require_own_folder(program_folder);
  if (!fs::equivalent(program_folder, working_directory)) require_own_folder(working_directory);
  secure_node_database();
}

bool create_private_folder(const fs::path& folder) {
  if (internal::create_owner_only_folder(folder)) return true;
  // One left by an older run under a looser umask, or put there by someone else, is not adopted.
  const std::optional<struct stat> info = status_of(folder);
  if (!info) internal::throw_file_error("cannot examine", folder, ENOENT);
  require_owned_and_private("the folder " + fs::absolute(folder).string(), *info, kOwnFolderRefusal);
  return false;
}

}  // namespace velquorra::ownership
