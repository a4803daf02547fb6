// The commands of `velquorra` on a node folder that main() has made the program folder and the
// working directory: each prints its result on standard output (one JSON document with `json`) and
// returns the exit status.
//
// Shared with the rest of the process: the program folder, the working directory and the console
// sink. Meant for one thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace velquorra::tool {

// The public key, address and port, then the library's status reports.
[[nodiscard]] int status(bool json);

// The owned items, one per line: name, version, data file size, fingers/wanted.
[[nodiscard]] int items(bool json);

// The content of the current version of the owned item `name`, decrypted, to the new file
// `destination` (an absolute path, or standard output when empty).
[[nodiscard]] int extract(std::string_view name, const std::filesystem::path& destination);

// The read-only verification of the node folder; with `repair`, the library's repairs first and
// the verification afterwards. 0 when the node is whole, 1 when a finding remains.
[[nodiscard]] int check(bool json, bool repair);

}  // namespace velquorra::tool
