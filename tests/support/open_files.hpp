// What the open files of this process are, as /proc names them: for tests that interpose system
// calls and must tell which file a call reaches.
#pragma once

#include <string>

namespace velquorra::testing {

// The absolute path that /proc/self/fd gives for the open file `fd` ("" when it has none).
// Writes nothing and calls no interposed function but readlink, so it may run inside an
// interposed write or fsync.
std::string path_of(int fd);

}  // namespace velquorra::testing
