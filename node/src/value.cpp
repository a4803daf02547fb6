#include "velquorra/value.hpp"

#include <charconv>
#include <cmath>

namespace velquorra {
namespace {

// The shortest text that reads back as the same real, always with a decimal point or exponent.
std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string to_text(const Value& value) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string("None"); },
                        [](std::int64_t integer) { return std::to_string(integer); },
                        [](double real) { return real_text(real); },
                        [](const std::string& text) { return text; },
                        [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); },
                    },
                    value);
}

}  // namespace velquorra
