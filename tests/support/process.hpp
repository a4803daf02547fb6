// Runs a program as a child process, on this machine and in this process's namespaces, and
// collects what it printed and its exit status. Only for programs that reach no network.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velquorra::testing {

struct ProcessResult {
  std::string out;  // the program's stdout
  std::string err;  // the program's stderr
  int status = -1;  // its exit status as a shell reports it (128 + N after signal N)
};

// Runs `program` with `arguments` (argv[0] is `program` itself) in `working_directory`, with stdin
// from /dev/null and this process's environment plus `environment` ("NAME=value" entries, which
// take precedence), and waits for it. A `program` without a slash is looked up on the PATH. Throws
// std::runtime_error when it cannot be started.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory,
                          const std::vector<std::string>& environment = {});

}  // namespace velquorra::testing
