/*
 * Asks the kernel to write out each full 8 MiB window of a growing file, then waits for the window
 * before it.
 */
#include "internal/write_back.hpp"

#include <fcntl.h>

namespace velquorra::internal {
namespace {

constexpr std::uint64_t kWindow = std::uint64_t{8} << 20;

}  // namespace

void WriteBack::wrote(std::uint64_t bytes) {
  written_ += bytes;
  // A loop, since one large write can complete several windows: 20 MiB at once starts two and
  // leaves 4 MiB pending.
  while (written_ - started_ >= kWindow) {
    const auto start = static_cast<off64_t>(started_);
    // Hints only: their failures change nothing that fsync does not repair.
    static_cast<void>(::sync_file_range(fd_, start, kWindow, SYNC_FILE_RANGE_WRITE));
    if (started_ >= kWindow) {
      static_cast<void>(
          ::sync_file_range(fd_, start - static_cast<off64_t>(kWindow), kWindow,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    }
    started_ += kWindow;
  }
}

}  // namespace velquorra::internal
