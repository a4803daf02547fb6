/*
 * Writes a shell script into a temporary control folder and runs it through unshare. The script
 * brings up loopback, sets up the hosts file, responder and read-only mount that the options ask
 * for, then runs the program. Script and caller exchange data through files in the control folder:
 * reply bytes go in; output, status and received requests come out. A missing or empty status file
 * is taken as a failed sandbox and becomes an exception.
 */
#include "support/sandbox.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/node_folder.hpp"
#include "support/process.hpp"

namespace velquorra::testing {
namespace {

namespace fs = std::filesystem;

// `text` as one word for sh, whatever it holds.
std::string quoted(const std::string& text) {
  // Single quotes allow no escape inside them, so a quote closes the word, adds \' and opens it
  // again: it's becomes 'it'\''s'.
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
  // Flushing here brings out a write error that the stream's destructor would hide.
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
  // With -e a failing set-up command ends the script before the status file is written, which the
  // caller detects.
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
    // The loop waits for the ready file and gives up when the responder has died or after 1000
    // tries of 0.01 s, about 10 seconds. On exit the trap kills the responder and waits for it.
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
    // The first mount makes the folder a mount point of its own, which the remount can then turn
    // read-only without affecting the rest of its file system.
    const std::string folder = quoted(*options.read_only_folder);
    script << "mount --bind " << folder << " " << folder << "\n"
           << "mount -o remount,ro,bind " << folder << " " << folder << "\n";
  }
  // cd follows the mounts, because a directory entered earlier would stay on the writable folder
  // beneath. set +e lets the script go on after a failing program and record its status.
  script << "cd " << quoted(options.working_directory) << "\n"
         << "set +e\n"
         << quoted(program);
  for (const std::string& argument : arguments) script << " " << quoted(argument);
  script << " </dev/null >" << quoted(control.path() / "stdout") << " 2>" << quoted(control.path() / "stderr") << "\n"
         << "echo $? >" << quoted(control.path() / "status") << "\n";
  return script.str();
}

}  // namespace

SandboxResult run_in_sandbox(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const SandboxOptions& options) {
  const TemporaryFolder control;
  const fs::path script = control.path() / "run.sh";
  write_file(script, make_script(control, program, arguments, options));
  const ProcessResult sandbox =
      run_process("unshare", {"--net", "--mount", "--fork", "/bin/sh", script.string()}, control.path());

  const std::optional<std::string> status = read_file(control.path() / "status");
  if (!status || status->empty()) {
    throw std::runtime_error("sandbox: the program did not run (unshare exit status " + std::to_string(sandbox.status) +
                             "): " + sandbox.out + sandbox.err);
  }
  SandboxResult result;
  // stoi stops at the newline that echo wrote, so "3\n" gives 3.
  result.status = std::stoi(*status);
  result.out = read_file(control.path() / "stdout").value_or("");
  result.err = read_file(control.path() / "stderr").value_or("");
  result.responder_requests = read_file(control.path() / "requests").value_or("");
  return result;
}

}  // namespace velquorra::testing
