/*
 * Resolves a descriptor by reading its /proc/self/fd link; readlink adds no terminator, so the
 * returned length alone bounds the string.
 */
#include "support/open_files.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace velquorra::testing {

std::string path_of(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace velquorra::testing
