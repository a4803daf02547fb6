#include "insert_data/write_behind.hpp"

#include <utility>

namespace velquorra::insert_data {

WriteBehind::WriteBehind(const WriteBytes& write) : write_(write), thread_([this] { run(); }) {}

WriteBehind::~WriteBehind() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.reset();
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::hand_over(std::span<const std::uint8_t> piece) {
  std::unique_lock lock(mutex_);
  wait_until_idle(lock);
  waiting_ = piece;
  lock.unlock();
  changed_.notify_all();
}

void WriteBehind::finish() {
  std::unique_lock lock(mutex_);
  wait_until_idle(lock);
}

void WriteBehind::wait_until_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return error_ || (!waiting_ && !writing_); });
  if (error_) std::rethrow_exception(error_);
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || waiting_; });
    if (stopping_) return;
    const std::span<const std::uint8_t> piece = *std::exchange(waiting_, std::nullopt);
    writing_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      write_(piece);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    error_ = error;
    changed_.notify_all();
    if (error_) return;
  }
}

}  // namespace velquorra::insert_data
