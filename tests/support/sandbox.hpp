// Runs a program inside private network and mount namespaces (`unshare --net --mount --fork`),
// so that whatever it tries to reach stays on a loopback of its own and whatever it mounts is
// gone when it ends. Needs root.
//
// Inside the sandbox only the loopback interface exists. Without a host mapping no name other
// than those in the machine's hosts file resolves, and every DNS attempt fails at once, so no
// traffic can leave the machine.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquorra::testing {

enum class ResponderMode {
  answer,  // sends the reply bytes and closes the connection
  silent,  // accepts, reads the request and never answers
};

// A test_ip_responder started on port 80 inside the sandbox before the program runs.
struct SandboxResponder {
  std::filesystem::path program;  // the test_ip_responder binary
  std::string reply;              // the bytes it sends, unchanged
  ResponderMode mode = ResponderMode::answer;
};

struct SandboxOptions {
  // Where the program runs; must exist.
  std::filesystem::path working_directory;
  // When set, /etc/hosts inside the sandbox maps this name (and "localhost") to 127.0.0.1.
  std::optional<std::string> host_mapped_to_loopback;
  // When set, the responder is listening before the program starts.
  std::optional<SandboxResponder> responder;
  // When set, this folder is read-only inside the sandbox (a read-only bind mount, which holds
  // for root too).
  std::optional<std::filesystem::path> read_only_folder;
};

struct SandboxResult {
  std::string out;  // the program's stdout
  std::string err;  // the program's stderr
  int status = -1;  // its exit status as a shell reports it (128 + N after signal N)
  // Every request the responder received, its raw bytes in order (empty without a responder).
  std::string responder_requests;
};

// Runs `program` with `arguments` (argv[0] is `program` itself) and stdin from /dev/null, and
// waits for it. Throws std::runtime_error when the sandbox itself cannot be set up.
SandboxResult run_in_sandbox(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const SandboxOptions& options);

// Fixture of the tests that use the sandbox: for anyone but root they skip, with the reason, in
// their set-up. CMake gives these tests the label `root`, so `ctest -LE root` leaves them out.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: runs programs in private network and mount namespaces (unshare); "
                      "run the tests as root, or leave them out with ctest -LE root";
    }
  }
};

}  // namespace velquorra::testing
