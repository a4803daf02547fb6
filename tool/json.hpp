// The JSON the tool writes with --json: one document on standard output, its strings escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velquorra::tool {

// `text` as a JSON string, quotes included. Text that comes from the node (names, stored values,
// the library's lines) goes through console::escaped() first, so that the document is valid UTF-8
// and shows what the plain output shows.
[[nodiscard]] std::string json_string(std::string_view text);

// The texts as a JSON array of strings.
[[nodiscard]] std::string json_array(const std::vector<std::string>& texts);

}  // namespace velquorra::tool
