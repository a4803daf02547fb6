// The size of an owned item's encrypted data file, from its stored name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velquorra::database_query {

// Bytes of "data/local/<name>.aes" in the working directory: 0 for an item without a name; 0
// after its "#Error" line for a name that is not one plain file name; 0 after the missing-file
// warning when the file is not there.
[[nodiscard]] std::int64_t owned_file_size(const std::optional<std::string>& name);

}  // namespace velquorra::database_query
