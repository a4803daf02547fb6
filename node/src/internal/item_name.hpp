// Item names become file names ("<name>.aes", "<name>.tar.gz", "<name>_tr.atf"), so a name must
// be one plain file-name component: nothing built from it may leave its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquorra::internal {

// The "#Error" line that refuses `name`, or nothing when `name` is one plain file-name component
// (not empty, not "." or "..", without "/", "\" or NUL).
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
  else
    return std::nullopt;
  std::string line = "#Error: item name ";
  line += problem;
  line += ' ';
  for (const char c : name) line += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
  return line;
}

// True when `name` is refused, after its "#Error" line on the console: for operations that
// report the refusal and return their failure result.
[[nodiscard]] bool refuse_item_name(std::string_view name);

}  // namespace velquorra::internal
