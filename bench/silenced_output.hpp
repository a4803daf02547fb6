// Keeps the library's console lines out of benchmark timings and reports, while counting them so
// that a benchmark can check that a report printed what it should.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "velquorra/console.hpp"

namespace velquorra::bench {

// A stream buffer that drops everything written to it and counts the line ends.
class NullBuffer : public std::streambuf {
 public:
  std::int64_t lines() const { return lines_; }

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') ++lines_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    lines_ += std::count(text, text + count, '\n');
    return count;
  }

 private:
  std::int64_t lines_ = 0;
};

// Sends the library's console lines to nowhere for the life of the scope.
class SilencedOutput {
 public:
  SilencedOutput() : previous_(console::set_output(null_stream_)) {}
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;
  ~SilencedOutput() { console::set_output(previous_); }

  // The lines written since the scope began.
  [[nodiscard]] std::int64_t lines() const { return null_.lines(); }

 private:
  NullBuffer null_;
  std::ostream null_stream_{&null_};
  std::ostream& previous_;
};

}  // namespace velquorra::bench
