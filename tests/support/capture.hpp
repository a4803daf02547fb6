// Captures the console lines that the code under test writes through the library's console sink.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "velquorra/console.hpp"

namespace velquorra::testing {

// The lines of `text`, without their line ends; a last line without one still counts.
std::vector<std::string> split_lines(const std::string& text);

// While it lives, the library's console lines go into this object instead of the sink before it.
// Standard output is watched meanwhile, not captured: anything that reaches it is a test failure.
class CapturedOutput {
 public:
  CapturedOutput() : previous_(console::set_output(buffer_)), previous_standard_(std::cout.rdbuf(bypass_.rdbuf())) {}
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() {
    console::set_output(previous_);
    std::cout.rdbuf(previous_standard_);
    // Every console line of the library goes through the sink; one written straight to standard
    // output would escape the sink a host program chose.
    if (!bypass_.str().empty()) ADD_FAILURE() << "written past the console sink: " << bypass_.str();
  }

  [[nodiscard]] std::string text() const { return buffer_.str(); }
  // The printed lines, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const { return split_lines(text()); }

 private:
  std::ostringstream buffer_;  // declared first: it must exist before it becomes the sink
  std::ostream& previous_;
  std::ostringstream bypass_;  // standard output meanwhile: it must stay empty
  std::streambuf* previous_standard_;
};

}  // namespace velquorra::testing
