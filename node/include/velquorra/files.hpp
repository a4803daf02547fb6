// File operations that must not lose or expose what a file held.
//
// Shared with the rest of the process: the working directory, against which relative paths resolve.
// The library is meant for one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace velquorra::files {

// Modes of files the node writes: a file that holds a private key is readable and writable by its
// owner only; anything else may be read by all (the umask still applies).
inline constexpr mode_t kOwnerOnlyMode = 0600;
inline constexpr mode_t kReadableByAllMode = 0644;

// The whole file. Throws FileError, with the system's reason and the path, when it cannot be read.
[[nodiscard]] std::string read_whole(const std::filesystem::path& path);

// The whole file as text, or nothing when no file stands at `path`. Throws FileError when the
// file exists but cannot be read (no permission, a folder of that name).
[[nodiscard]] std::optional<std::string> read_text_if_exists(const std::filesystem::path& path);

// A new version of `target`, written piece by piece into a temporary file beside it (created with
// `mode` from its first byte) that takes the target's place only on commit(). Until then readers
// see the previous file; a replacement dropped without commit() removes its temporary file.
// Errors (FileError) name the target, the file the caller knows.
class ReplacementFile {
 public:
  ReplacementFile(std::filesystem::path target, mode_t mode);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  void write(std::span<const char> content);
  void write(std::span<const std::uint8_t> content);
  // Flushes the content to disk and closes the temporary file. REQUIRES: not finished yet.
  void finish();
  // What a failed rename in commit() does with the temporary file.
  enum class IfRenameFails {
    kRemove,  // nothing changes
    kKeep,    // the content stays in the temporary file, which the error names: for content that
              // something already committed elsewhere refers to
  };
  // Renames the temporary file over the target and flushes the folder. REQUIRES: finish() ran.
  void commit(IfRenameFails if_rename_fails = IfRenameFails::kRemove);

  [[nodiscard]] const std::filesystem::path& target() const { return target_; }

 private:
  // Write-back of the written bytes starts window by window as they arrive, so that the disk
  // works while the content is still being produced and finish() has little left to wait for.
  void start_write_back();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool keep_temporary_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t write_back_started_ = 0;
};

// Replaces (or creates) `path` so that a reader sees either the old or the new content, never a
// part of it: the content goes to a new file beside it, created with `mode` from its first byte,
// which is flushed to disk and renamed over `path`. Throws FileError on failure, leaving `path`
// as it was.
void write_atomically(const std::filesystem::path& path, std::span<const char> content, mode_t mode);

// Renames `path` to the first free name of "<path>.old", "<path>.old.1", "<path>.old.2", ... in
// the same folder, never replacing a file, and returns the new path. Throws FileError on failure.
std::filesystem::path move_aside(const std::filesystem::path& path);

}  // namespace velquorra::files
