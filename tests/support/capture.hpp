// Captures what the code under test prints to standard output.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace velquorra::testing {

// The lines of `text`, without their line ends; a last line without one still counts.
std::vector<std::string> split_lines(const std::string& text);

// While it lives, std::cout writes into this object instead of the console.
class CapturedOutput {
 public:
  CapturedOutput() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() { std::cout.rdbuf(previous_); }

  [[nodiscard]] std::string text() const { return buffer_.str(); }
  // The printed lines, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const { return split_lines(text()); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

}  // namespace velquorra::testing
