/*
 * Spawns a child with its output redirected to files in a temporary folder, waits for it to end,
 * then reads the files back. With files instead of pipes, a child can write a lot to both streams
 * without blocking on an unread one. The argument and environment arrays handed to the spawn point
 * into local strings, which live until the wait is over.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/node_folder.hpp"

extern char** environ;

namespace velquorra::testing {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This process's environment with `overrides` in place of the entries of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  // The whole name must match: an override DESTDIR=/b drops DESTDIR=/a but keeps DESTDIR2=/a. An
  // entry without = counts as all name.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool overridden = false;
    for (const std::string& override : overrides) overridden = overridden || name_of(override) == name_of(text);
    if (!overridden) result.push_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

// The pointers lead into the strings of words, which must outlive the result and stay unchanged;
// the closing null marks the array's end.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory, const std::vector<std::string>& environment) {
  const TemporaryFolder output;
  const std::string out = (output.path() / "stdout").string();
  const std::string err = (output.path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());

  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = environment_with(environment);
  std::vector<char*> argv = pointers(words);
  std::vector<char*> envp = pointers(variables);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code rather than setting errno.
  if (spawn_error != 0) {
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(spawn_error));
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    // A signal handled during the wait can interrupt it with EINTR, and the wait is then repeated.
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProcessResult result;
  // A child ended by signal 9 gives 137, and one that exits with 3 gives 3.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_all(out);
  result.err = read_all(err);
  return result;
}

}  // namespace velquorra::testing
