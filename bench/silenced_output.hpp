// Keeps the library's console lines out of benchmark timings and reports.
#pragma once

#include <ostream>
#include <streambuf>

#include "velquorra/console.hpp"

namespace velquorra::bench {

// A stream buffer that drops everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends the library's console lines to nowhere for the life of the scope.
class SilencedOutput {
 public:
  SilencedOutput() : previous_(console::set_output(null_stream_)) {}
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;
  ~SilencedOutput() { console::set_output(previous_); }

 private:
  NullBuffer null_;
  std::ostream null_stream_{&null_};
  std::ostream& previous_;
};

}  // namespace velquorra::bench
