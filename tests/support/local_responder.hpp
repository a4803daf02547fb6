// An IP responder on this machine's loopback, for tests of public address discovery.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace velquorra::testing {

// Listens on 127.0.0.1 at a free port. For each connection it reads the request up to its blank
// line, then sends `reply` and closes (kAnswer); or sends the first `split_at` bytes of it, pauses
// and sends the rest (kInTwoPieces); or keeps the connection open without a word until the
// responder is destroyed (kSilent).
class LocalResponder {
 public:
  enum class Mode { kAnswer, kInTwoPieces, kSilent };

  explicit LocalResponder(std::string reply, Mode mode = Mode::kAnswer, std::size_t split_at = 0);
  LocalResponder(const LocalResponder&) = delete;
  LocalResponder& operator=(const LocalResponder&) = delete;
  ~LocalResponder();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The bytes of the last request received, up to and including its blank line.
  [[nodiscard]] std::string last_request() const;

 private:
  void serve();
  void serve_one(int connection);

  std::string reply_;
  Mode mode_;
  std::size_t split_at_;
  int listener_ = -1;
  int stop_event_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

}  // namespace velquorra::testing
