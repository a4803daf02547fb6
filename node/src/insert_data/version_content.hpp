// What a new version of an owned item holds: a file's content, or the archive of a folder's chosen
// files, made while it is encrypted. Each tells the most bytes it can take before it is encrypted,
// so that the version's counter values can be reserved first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "insert_data/folder_archive.hpp"
#include "insert_data/stream_encryption.hpp"
#include "internal/file_descriptor.hpp"
#include "velquorra/encryption.hpp"

namespace velquorra::internal {
class Regex;
}  // namespace velquorra::internal

namespace velquorra::insert_data {

// What a new version holds. The most bytes it can take come first, so that its counter values can
// be reserved; then it is encrypted, and its length comes back. After restart() it can be
// encrypted again from its start.
class VersionContent {
 public:
  VersionContent() = default;
  VersionContent(const VersionContent&) = delete;
  VersionContent& operator=(const VersionContent&) = delete;
  virtual ~VersionContent() = default;

  [[nodiscard]] virtual std::uint64_t length_bound() const = 0;
  [[nodiscard]] virtual std::uint64_t encrypt(encryption::CipherHelper& cipher, const WriteBytes& write) = 0;
  virtual void restart() = 0;
};

// A file's content: exactly as long as the file was when opened.
class FileContent final : public VersionContent {
 public:
  // Throws FileError when `path` cannot be opened or is not a regular file.
  explicit FileContent(const std::string& path) : file_(path) {}

  [[nodiscard]] std::uint64_t length_bound() const override { return file_.length; }
  [[nodiscard]] std::uint64_t encrypt(encryption::CipherHelper& cipher, const WriteBytes& write) override {
    encrypt_file(file_, cipher, write);
    return file_.length;
  }
  void restart() override { file_ = ContentFile(file_.path); }

 private:
  ContentFile file_;
};

// A folder's files, as the walk from the base folder chose them.
struct WalkedFolder {
  std::string base_folder_path;
  internal::FileDescriptor base_folder;  // the walk's working directory, held for the archiving
  ArchivePlan plan;
};

// Walks `folder_to_add` from the base folder, printing a line per file unless `silent`, and plans
// the archive of the files whose path matches. Throws FileError when a folder cannot be entered,
// held or listed, or a file cannot be examined; Error when a search of the pattern fails.
[[nodiscard]] WalkedFolder walk_folder(std::string_view base_folder, const std::string& folder_to_add,
                                       const internal::Regex& pattern, bool silent);

// A folder's archive, made while it is encrypted: its bytes go from the archive writer straight
// into the cipher, so no plaintext copy of the folder is ever written anywhere.
class ArchiveContent final : public VersionContent {
 public:
  ArchiveContent(WalkedFolder folder, std::string archive_name)
      : folder_(std::move(folder)), archive_name_(std::move(archive_name)), bound_(folder_.plan.archive_bound()) {}

  [[nodiscard]] std::uint64_t length_bound() const override { return bound_; }
  // Enters the base folder again while it reads the planned files into the archive.
  [[nodiscard]] std::uint64_t encrypt(encryption::CipherHelper& cipher, const WriteBytes& write) override;
  void restart() override {}

 private:
  WalkedFolder folder_;
  std::string archive_name_;
  std::uint64_t bound_;
};

}  // namespace velquorra::insert_data
