// Preloaded into a program (LD_PRELOAD) to kill it the instant it renames a file onto a chosen
// name: the state a power cut or a kill -9 leaves between writing a file beside its final name and
// giving it that name. The name is the environment's KILL_AT_RENAME_TO, a file name without a
// folder; every other rename runs as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool is_the_chosen_name(const char* to) {
  const char* chosen = std::getenv("KILL_AT_RENAME_TO");
  if (chosen == nullptr || to == nullptr) return false;
  const char* slash = std::strrchr(to, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : to, chosen) == 0;
}

void kill_if_chosen(const char* to) {
  if (is_the_chosen_name(to)) ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto* const real = next_definition<int(const char*, const char*)>("rename");
  kill_if_chosen(to);
  return real(from, to);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static auto* const real = next_definition<int(int, const char*, int, const char*)>("renameat");
  kill_if_chosen(to);
  return real(from_folder, from, to_folder, to);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  static auto* const real = next_definition<int(int, const char*, int, const char*, unsigned)>("renameat2");
  kill_if_chosen(to);
  return real(from_folder, from, to_folder, to, flags);
}
