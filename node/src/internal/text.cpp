#include "internal/text.hpp"

#include <algorithm>

namespace velquorra::internal {

std::string decimal_text(Uint128 number) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(number % 10)));
    number /= 10;
  } while (number != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string decimal_text(Int128 number) {
  // The magnitude of the most negative number does not fit in Int128, but does in Uint128.
  const auto magnitude = static_cast<Uint128>(number);
  return number >= 0 ? decimal_text(magnitude) : '-' + decimal_text(-magnitude);
}

}  // namespace velquorra::internal
