#include "velquorra/value.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace velquorra {
namespace {

// The shortest text that reads back as the same real: plain digits with at least one decimal for exponents from -4 to
// 15 ("46000.0", "0.0001"), scientific notation beyond ("1e+16", "1.5e-05").
std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};  // room for the longest fixed form of a double
  char* const first = buffer.data();
  char* const last = first + buffer.size();
  auto result = std::to_chars(first, last, value, std::chars_format::scientific);
  const std::string_view scientific(first, static_cast<std::size_t>(result.ptr - first));
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(scientific.find('e') + 1);
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  if (exponent < -4 || exponent >= 16) return std::string(scientific);
  result = std::to_chars(first, last, value, std::chars_format::fixed);
  std::string text(first, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// C++20 deduces this aggregate's arguments on its own; clang 14 does not yet, so spell it out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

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
