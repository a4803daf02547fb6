// What the benchmark drivers that run as whole processes share: the report of their peak resident
// set size, which the scripts read from stderr, and the run of their one operation.
#pragma once

#include <sys/resource.h>

#include <exception>
#include <iostream>
#include <string_view>

#include "velquorra/error.hpp"

namespace velquorra::bench {

// "peak_rss_kib=N" on stderr.
inline void report_peak_rss() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) std::cerr << "peak_rss_kib=" << usage.ru_maxrss << '\n';
}

// Runs `operation`, then reports the peak RSS. Returns 0, or 1 after a line naming `program` and
// what failed.
template <typename Operation>
int run_reporting_peak_rss(std::string_view program, Operation operation) {
  int status = 0;
  try {
    operation();
  } catch (const ProcessExit& exit) {
    std::cerr << program << ": the node library ended the process with status " << exit.status << '\n';
    status = 1;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << '\n';
    status = 1;
  }
  report_peak_rss();
  return status;
}

}  // namespace velquorra::bench
