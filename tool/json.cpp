#include "json.hpp"

#include <array>
#include <cstdio>

#include "velquorra/console.hpp"

namespace velquorra::tool {
namespace {

// The escape of a character that JSON does not allow as it is in a string, or nothing.
std::string_view short_escape(char character) {
  switch (character) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return {};
  }
}

}  // namespace

std::string json_string(std::string_view text) {
  const std::string printable = console::escaped(text);
  std::string quoted = "\"";
  for (const char character : printable) {
    if (const std::string_view escape = short_escape(character); !escape.empty()) {
      quoted += escape;
    } else if (static_cast<unsigned char>(character) < 0x20) {
      std::array<char, 8> code{};
      std::snprintf(code.data(), code.size(), "\\u%04x", static_cast<unsigned>(character));
      quoted += code.data();
    } else {
      quoted += character;
    }
  }
  return quoted + '"';
}

std::string json_array(const std::vector<std::string>& texts) {
  std::string array = "[";
  for (const std::string& text : texts) array += (array.size() > 1 ? ", " : "") + json_string(text);
  return array + ']';
}

}  // namespace velquorra::tool
