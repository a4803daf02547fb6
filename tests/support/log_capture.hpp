// Captures what the code under test logs to spdlog's default logger, the host program's log.
#pragma once

#include <spdlog/common.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace velquorra::testing {

// One logged message: its level and its text with the arguments filled in (no time or prefix).
struct LogEntry {
  spdlog::level::level_enum level = spdlog::level::off;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

// Prints as "<level>: <message>", so that a failing comparison shows both.
void PrintTo(const LogEntry& entry, std::ostream* out);

class RecordingSink;

// While it lives, spdlog's default logger is one that records every message at every level into
// this object; the previous default logger comes back afterwards.
class CapturedLog {
 public:
  CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog();

  // The recorded messages, oldest first.
  [[nodiscard]] std::vector<LogEntry> entries() const;
  // Their texts alone.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velquorra::testing
