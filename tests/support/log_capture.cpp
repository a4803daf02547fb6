/*
 * Swaps spdlog's default logger for one whose only sink stores messages in memory, and puts the
 * old one back on destruction. CapturedLog shares the sink with its logger, and reads return
 * copies, so results stay valid while logging goes on.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <ostream>

namespace velquorra::testing {

// Keeps each message's level and formatted payload; the logger's pattern plays no part.
class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  [[nodiscard]] std::vector<LogEntry> entries() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 protected:
  // base_sink calls this with mutex_ already held, so it must not lock again. The payload is a
  // view into the message and is copied to outlive it.
  void sink_it_(const spdlog::details::log_msg& message) override {
    entries_.push_back(LogEntry{message.level, std::string(message.payload.data(), message.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogEntry> entries_;
};

void PrintTo(const LogEntry& entry, std::ostream* out) {
  const auto level = spdlog::level::to_string_view(entry.level);
  *out << std::string(level.data(), level.size()) << ": " << entry.message;
}

CapturedLog::CapturedLog() : sink_(std::make_shared<RecordingSink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("velquorra-captured-log", sink_);
  // A new logger starts at info, which would drop debug and trace messages before they reach the
  // sink.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

CapturedLog::~CapturedLog() { spdlog::set_default_logger(previous_); }

std::vector<LogEntry> CapturedLog::entries() const { return sink_->entries(); }

std::vector<std::string> CapturedLog::lines() const {
  std::vector<std::string> lines;
  for (LogEntry& entry : entries()) lines.push_back(std::move(entry.message));
  return lines;
}

}  // namespace velquorra::testing
