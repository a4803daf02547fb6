/*
 * Cuts text at each newline: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a" and empty
 * text gives no lines.
 */
#include "support/capture.hpp"

namespace velquorra::testing {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace velquorra::testing
