#include "json.hpp"

#include "velquorra/console.hpp"

namespace velquorra::tool {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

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
    } else if (const auto byte = static_cast<unsigned char>(character); byte < 0x20) {
      quoted += "\\u00";
      quoted += kHexDigits[byte >> 4U];
      quoted += kHexDigits[byte & 0xfU];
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
