// Key import from hex text, as the `rsa` table and the key files hold it: any text either imports
// as an RSA key that round-trips through its DER export, or is refused with CryptoError. A text
// that imports holds the hex of bytes that import from DER to the same key; a text made of hex
// digits only imports exactly when its bytes import from DER.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "key_round_trip.hpp"

namespace {

using velquorra::Bytes;
using velquorra::fuzz::try_import;

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int digit_value(char c) {
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower <= '9' ? lower - '0' : lower - 'a' + 10;
}

// The bytes of the hex digits in `text` read two by two, whitespace left out; nothing for any
// other character or an odd digit count.
std::optional<Bytes> digits_as_bytes(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (velquorra::fuzz::is_ascii_space(c)) continue;
    if (!is_hex_digit(c)) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit_value(digits[i]) * 16 + digit_value(digits[i + 1])));
  }
  return bytes;
}

template <typename Key>
void check_hex_import(std::string_view text) {
  const std::optional<Key> key = try_import<Key>([&] { return Key::from_hex(text); });
  const std::optional<Bytes> bytes = digits_as_bytes(text);
  if (key) {
    velquorra::fuzz::check_key_round_trip(*key);
    FUZZ_CHECK(bytes.has_value());
    const std::optional<Key> from_der = try_import<Key>([&] { return Key::from_der(*bytes); });
    FUZZ_CHECK(from_der.has_value());
    FUZZ_CHECK(from_der->der() == key->der());
  }
  if (bytes && std::all_of(text.begin(), text.end(), is_hex_digit)) {
    const bool imports_from_der = try_import<Key>([&] { return Key::from_der(*bytes); }).has_value();
    FUZZ_CHECK(key.has_value() == imports_from_der);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velquorra::fuzz::as_text(data, size);
  check_hex_import<velquorra::PrivateKey>(text);
  check_hex_import<velquorra::PublicKey>(text);
  return 0;
}
