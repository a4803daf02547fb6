// Files that are no plain small files, for tests of code that must refuse them unread: FIFOs, and
// sparse files far larger than anything the code may read.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace velquorra::testing {

// Creates a FIFO at `path`.
inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot create the FIFO " + path.string());
}

// Creates a file of `size` bytes at `path` that occupies no disk space: reading it would take long.
inline void make_sparse_file(const std::filesystem::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) static_cast<void>(::close(fd));
  if (!sized) throw std::runtime_error("cannot create the sparse file " + path.string());
}

// Bytes this process has read through read(2) and its kin so far, from /proc/self/io.
inline std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  throw std::runtime_error("no rchar in /proc/self/io");
}

// While it lives, opens the FIFO at `path` from its other end every little while, after a first
// delay, and closes it again: a reader that blocked on opening or reading the FIFO then gets an
// end of file. A test of code that must never block on a FIFO fails instead of hanging.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::filesystem::path path) : path_(std::move(path)), thread_([this] { run(); }) {}
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    auto wait = std::chrono::milliseconds(2000);
    while (!wake_.wait_for(lock, wait, [this] { return stopped_; })) {
      // Read and write at once never blocks on Linux and counts as the writer the reader waits for.
      const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) static_cast<void>(::close(fd));
      wait = std::chrono::milliseconds(100);
    }
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;  // declared last: it starts once everything it uses exists
};

}  // namespace velquorra::testing
