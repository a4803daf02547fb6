// Writing one piece behind the encryption: while a piece is written, and the disk's write-back of
// it paced, the next one is read and encrypted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "insert_data/stream_encryption.hpp"

namespace velquorra::insert_data {

// Hands pieces to `write` on a thread of its own, in order, one at a time. The caller's thread
// only waits for the piece before the one it hands over, so that it can reuse that piece's
// buffer. An error `write` throws comes back to the caller at its next hand-over or at finish();
// no piece is written after it.
class WriteBehind {
 public:
  explicit WriteBehind(const WriteBytes& write);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Waits for the piece being written, drops any piece handed over and not begun, and ends the
  // thread.
  ~WriteBehind();

  // Waits until the piece handed over before is written, then hands over `piece`, whose bytes
  // must stay as they are until the next hand_over() or finish() returns. Rethrows the error of
  // an earlier piece.
  void hand_over(std::span<const std::uint8_t> piece);
  // Waits until every piece handed over is written. Rethrows the error of any of them.
  void finish();

 private:
  // Waits until no piece is waiting or being written; rethrows the writer's error.
  void wait_until_idle(std::unique_lock<std::mutex>& lock);
  void run();

  const WriteBytes& write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::span<const std::uint8_t>> waiting_;  // handed over, not yet taken
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once every member it uses is made
};

// Pieces on their way to `write`: a single piece is written at once, several are written a piece
// behind their making, on a WriteBehind thread.
class PieceWriter {
 public:
  PieceWriter(const WriteBytes& write, bool several_pieces) : write_(write) {
    if (several_pieces) behind_.emplace(write);
  }

  // Writes `piece` or hands it over; handed over, its bytes must stay as they are until the next
  // write() or finish() returns.
  void write(std::span<const std::uint8_t> piece) {
    if (behind_) {
      behind_->hand_over(piece);
    } else {
      write_(piece);
    }
  }
  // Waits until every piece is written. Rethrows the error of any of them.
  void finish() {
    if (behind_) behind_->finish();
  }

 private:
  const WriteBytes& write_;
  std::optional<WriteBehind> behind_;
};

// Runs `make(pieces)`, which makes the pieces in order and writes them through `pieces`, then
// waits until the last is written. When `make` fails while a piece before is still being
// written, that write ends first, and its error, when it fails, is the one thrown: the errors come
// as if each piece were written before the next is made.
template <typename Make>
void write_pieces(const WriteBytes& write, bool several_pieces, Make&& make) {
  PieceWriter pieces(write, several_pieces);
  try {
    std::forward<Make>(make)(pieces);
  } catch (...) {
    pieces.finish();
    throw;
  }
  pieces.finish();
}

}  // namespace velquorra::insert_data
