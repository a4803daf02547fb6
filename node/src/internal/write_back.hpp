// Early write-back of a file that is being written in one long stream.
#pragma once

#include <cstdint>

namespace velquorra::internal {

// Starts the write-back of a file's bytes window by window as they are written, so that the disk
// works while the content is still being produced and the final fsync has little left to wait
// for. Waiting for the window before the one just started keeps the dirty pages bounded without
// stalling the one in flight. Only a hint: where the file system cannot, fsync still does it all.
class WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd) {}

  // Call after every write of `bytes` more bytes at the end of the file.
  void wrote(std::uint64_t bytes);

 private:
  int fd_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;
};

}  // namespace velquorra::internal
