// Stands in for fsync and fdatasync in the test program built with flush_interposer.cpp: each
// flush is first shown to flush_is_to_fail(), which the test program defines; one it fails (having
// set errno) returns -1, every other reaches the system.
#pragma once

namespace velquorra::testing {

// True when the flush of `fd` is to fail; then errno says why. Defined by the test program.
bool flush_is_to_fail(int fd);

}  // namespace velquorra::testing
