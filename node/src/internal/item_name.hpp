// Item names become file names ("<name>.aes", "<name>.tar.gz", "<name>_tr.atf"), so a name must
// be one plain file-name component: nothing built from it may leave its folder.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "internal/text.hpp"

namespace velquorra::internal {

// The "#Error" line that refuses `name`, or nothing when `name` is one plain file-name component
// (not empty, not "." or "..", without "/", "\" or NUL) without control characters (bytes below
// 0x20 and DEL), which would let a name printed in a report or a log forge lines of its own or
// drive the terminal. The name in the line is escaped for the console.
[[nodiscard]] inline std::optional<std::string> item_name_error(std::string_view name) {
  std::string_view problem;
  if (name.empty()) return "#Error: item name is empty";
  if (name == "." || name == "..")
    problem = "is not a file name:";
  else if (name.find('/') != std::string_view::npos)
    problem = "contains a slash:";
  else if (name.find('\\') != std::string_view::npos)
    problem = "contains a backslash:";
  else if (name.find('\0') != std::string_view::npos)
    problem = "contains a NUL character:";
  else if (std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    problem = "contains a control character:";
  else
    return std::nullopt;
  std::string line = "#Error: item name ";
  line += problem;
  line += ' ';
  line += escape_for_console(name);
  return line;
}

// True when `name` is refused, after its "#Error" line on the console: for operations that
// report the refusal and return their failure result.
[[nodiscard]] bool refuse_item_name(std::string_view name);

}  // namespace velquorra::internal
