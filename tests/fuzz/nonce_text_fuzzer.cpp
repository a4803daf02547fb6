// A nonce's decimal text, as the node database and callers hand it to the cipher. A text is
// accepted exactly when it is decimal digits (ASCII whitespace around them allowed) for a value
// below 2^128; to_decimal then gives its canonical form (no whitespace, no leading zeros), which
// reads back to the same value. Any other text is refused with CryptoError and nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/error.hpp"

namespace {

using velquorra::encryption::Nonce;

// 2^128 - 1, the largest counter value.
constexpr std::string_view kMaxNonceText = "340282366920938463463374607431768211455";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The canonical decimal form of the number that `text` writes, when it writes one.
std::optional<std::string> canonical_decimal(std::string_view text) {
  text = velquorra::fuzz::trim_ascii_space(text);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
  return std::string(text);
}

bool below_2_to_128(std::string_view digits) {
  return digits.size() < kMaxNonceText.size() || (digits.size() == kMaxNonceText.size() && digits <= kMaxNonceText);
}

std::optional<Nonce> read_nonce(std::string_view text) {
  try {
    return velquorra::encryption::nonce_from_decimal(text);
  } catch (const velquorra::CryptoError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velquorra::fuzz::as_text(data, size);
  const std::optional<Nonce> nonce = read_nonce(text);
  const std::optional<std::string> canonical = canonical_decimal(text);
  FUZZ_CHECK(nonce.has_value() == (canonical && below_2_to_128(*canonical)));
  if (!nonce) return 0;
  const std::string decimal = velquorra::encryption::to_decimal(*nonce);
  FUZZ_CHECK(decimal == *canonical);
  FUZZ_CHECK(read_nonce(decimal) == nonce);
  return 0;
}
