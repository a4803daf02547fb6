// Keeps the library's console lines out of benchmark timings and reports.
#pragma once

#include <iostream>
#include <streambuf>

namespace velquorra::bench {

// A stream buffer that drops everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends std::cout to nowhere for the life of the scope.
class SilencedOutput {
 public:
  SilencedOutput() : previous_(std::cout.rdbuf(&null_)) {}
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;
  ~SilencedOutput() { std::cout.rdbuf(previous_); }

 private:
  NullBuffer null_;
  std::streambuf* previous_;
};

}  // namespace velquorra::bench
