#include "insert_data/version_content.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <span>

#include "internal/folder_walk.hpp"
#include "internal/regex.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/insert_data.hpp"

namespace velquorra::insert_data {
namespace {

std::string member_name_for(const std::string& path) {
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

// While it lives, the folder open at `folder` (named `path` in errors) is the working directory,
// as with `cwd`.
class InFolder {
 public:
  InFolder(const internal::FileDescriptor& folder, const std::string& path)
      : previous_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (!previous_.is_open()) internal::throw_file_error("cannot hold on to the working directory", ".");
    if (::fchdir(folder.get()) != 0) internal::throw_file_error("cannot enter again", path);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  // Going back fails only if the directory we came from was removed; nothing can be reported here.
  ~InFolder() { static_cast<void>(::fchdir(previous_.get())); }

 private:
  internal::FileDescriptor previous_;
};

}  // namespace

WalkedFolder walk_folder(std::string_view base_folder, const std::string& folder_to_add, const internal::Regex& pattern,
                         bool silent) {
  const cwd in_base_folder{std::filesystem::path(base_folder)};
  WalkedFolder walked{
      std::string(base_folder), internal::FileDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
  if (!walked.base_folder.is_open()) internal::throw_file_error("cannot hold on to the base folder", base_folder);
  internal::walk_files(folder_to_add, internal::IfUnlistable::kThrow, [&](const std::string& path) {
    const bool matches = pattern.search(path);
    if (!silent) console::out() << (matches ? "# ADD: " : "# SKIP: ") << internal::escape_for_console(path) << '\n';
    if (matches) walked.plan.add(path, member_name_for(path));
  });
  return walked;
}

std::uint64_t ArchiveContent::encrypt(encryption::CipherHelper& cipher, const WriteBytes& write) {
  BoundedEncryption encryption(cipher, bound_, write);
  const InFolder in_base_folder(folder_.base_folder, folder_.base_folder_path);
  FolderArchive archive([&](std::span<const std::uint8_t> bytes) { encryption.add(bytes); }, archive_name_);
  for (const PlannedMember& member : folder_.plan.members()) archive.add(member);
  return archive.close();
}

}  // namespace velquorra::insert_data
