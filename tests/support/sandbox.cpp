#include "support/sandbox.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/node_folder.hpp"

extern char** environ;

namespace velquorra::testing {
namespace {

namespace fs = std::filesystem;

// `text` as one word for sh, whatever it holds.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

std::string quoted(const fs::path& path) { return quoted(path.string()); }

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("sandbox: cannot write " + path.string());
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The script run as the sandbox's first process. It reports the program's exit status in a
// file, so that a failure of the sandbox itself is never taken for the program's.
std::string make_script(const TemporaryFolder& control, const fs::path& program,
                        const std::vector<std::string>& arguments, const SandboxOptions& options) {
  std::ostringstream script;
  script << "set -eu\n"
         << "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:$PATH\n"
         << "ip link set lo up\n";
  if (options.host_mapped_to_loopback) {
    write_file(control.path() / "hosts", "127.0.0.1 localhost\n127.0.0.1 " + *options.host_mapped_to_loopback + "\n");
    script << "mount --bind " << quoted(control.path() / "hosts") << " /etc/hosts\n";
  }
  if (options.responder) {
    write_file(control.path() / "reply", options.responder->reply);
    const char* mode = options.responder->mode == ResponderMode::answer ? "answer" : "silent";
    script << quoted(options.responder->program) << " --port 80 --reply-file " << quoted(control.path() / "reply")
           << " --mode " << mode << " --ready-file " << quoted(control.path() / "ready") << " --requests-file "
           << quoted(control.path() / "requests") << " &\n"
           << "responder=$!\n"
           << "trap 'kill \"$responder\" 2>/dev/null; wait \"$responder\" 2>/dev/null || true' EXIT\n"
           << "tries=0\n"
           << "while [ ! -e " << quoted(control.path() / "ready") << " ]; do\n"
           << "  if ! kill -0 \"$responder\" 2>/dev/null || [ \"$tries\" -ge 1000 ]; then\n"
           << "    echo 'sandbox: the IP responder did not start' >&2; exit 1\n"
           << "  fi\n"
           << "  tries=$((tries + 1)); sleep 0.01\n"
           << "done\n";
  }
  if (options.read_only_folder) {
    const std::string folder = quoted(*options.read_only_folder);
    script << "mount --bind " << folder << " " << folder << "\n"
           << "mount -o remount,ro,bind " << folder << " " << folder << "\n";
  }
  script << "cd " << quoted(options.working_directory) << "\n"
         << "set +e\n"
         << quoted(program);
  for (const std::string& argument : arguments) script << " " << quoted(argument);
  script << " </dev/null >" << quoted(control.path() / "stdout") << " 2>" << quoted(control.path() / "stderr") << "\n"
         << "echo $? >" << quoted(control.path() / "status") << "\n";
  return script.str();
}

// Runs `unshare` on the script and returns its own wait status.
int run_unshare(const TemporaryFolder& control) {
  const std::string script = (control.path() / "run.sh").string();
  const std::string log = (control.path() / "sandbox.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  std::vector<std::string> words = {"unshare", "--net", "--mount", "--fork", "/bin/sh", script};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    throw std::runtime_error("sandbox: cannot start unshare: " + std::string(std::strerror(spawn_error)));
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("sandbox: waitpid failed");
  }
  return wait_status;
}

}  // namespace

SandboxResult run_in_sandbox(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const SandboxOptions& options) {
  const TemporaryFolder control;
  write_file(control.path() / "run.sh", make_script(control, program, arguments, options));
  const int wait_status = run_unshare(control);

  const std::optional<std::string> status = read_file(control.path() / "status");
  if (!status || status->empty()) {
    throw std::runtime_error("sandbox: the program did not run (unshare wait status " + std::to_string(wait_status) +
                             "): " + read_file(control.path() / "sandbox.log").value_or(""));
  }
  SandboxResult result;
  result.status = std::stoi(*status);
  result.out = read_file(control.path() / "stdout").value_or("");
  result.err = read_file(control.path() / "stderr").value_or("");
  result.responder_requests = read_file(control.path() / "requests").value_or("");
  return result;
}

}  // namespace velquorra::testing
