// Captures the console lines that the code under test writes through the library's console sink.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "velquorra/console.hpp"

namespace velquorra::testing {

// The lines of `text`, without their line ends; a last line without one still counts.
std::vector<std::string> split_lines(const std::string& text);

// While it lives, the library's console lines go into this object instead of the sink before it.
class CapturedOutput {
 public:
  CapturedOutput() : previous_(console::set_output(buffer_)) {}
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() { console::set_output(previous_); }

  [[nodiscard]] std::string text() const { return buffer_.str(); }
  // The printed lines, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const { return split_lines(text()); }

 private:
  std::ostringstream buffer_;  // declared first: it must exist before it becomes the sink
  std::ostream& previous_;
};

}  // namespace velquorra::testing
