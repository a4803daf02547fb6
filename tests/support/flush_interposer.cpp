/*
 * Defines fsync and fdatasync ahead of the C library's and forwards through dlsym with RTLD_NEXT,
 * since calling either by name would only re-enter its own definition.
 */
#include "support/flush_interposer.hpp"

#include <dlfcn.h>

namespace {

template <class Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto* const real = next_definition<int(int)>("fsync");
  return velquorra::testing::flush_is_to_fail(fd) ? -1 : real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto* const real = next_definition<int(int)>("fdatasync");
  return velquorra::testing::flush_is_to_fail(fd) ? -1 : real(fd);
}
