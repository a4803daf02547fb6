// Item names become file names ("<name>.aes", "<name>.tar.gz", "<name>_tr.atf"), so a name must
// be one plain file-name component: nothing built from it may leave its folder.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "internal/text.hpp"

namespace velquorra::internal {

// Why `name` is refused ("item name contains a slash: a/b", the name escaped for the console), or
// nothing when `name` is one plain file-name component (not empty, not "." or "..", without "/",
// "\" or NUL) without control characters (bytes below 0x20 and DEL), which would let a name
// printed in a report or a log forge lines of its own or drive the terminal.
[[nodiscard]] inline std::optional<std::string> item_name_problem(std::string_view name) {
  std::string_view problem;
  if (name.empty()) return "item name is empty";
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
  std::string text = "item name ";
  text += problem;
  text += ' ';
  text += escape_for_console(name);
  return text;
}

// The "#Error" line that refuses `name`, or nothing when item_name_problem() finds none.
[[nodiscard]] inline std::optional<std::string> item_name_error(std::string_view name) {
  std::optional<std::string> line = item_name_problem(name);
  if (line) line->insert(0, "#Error: ");
  return line;
}

// True when `name` is refused, after its "#Error" line on the console: for operations that
// report the refusal and return their failure result.
[[nodiscard]] bool refuse_item_name(std::string_view name);

}  // namespace velquorra::internal
