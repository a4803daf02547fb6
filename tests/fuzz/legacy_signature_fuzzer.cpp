// The legacy signature text ("0x" and hex digits) that verify_digest_old reads from peers. For a
// message signed with a fixed key, any text, and the valid signature's text after a few edits:
//  - a text that writes a hexadecimal number (ASCII whitespace around it, an optional "+", an
//    optional "0x" or "0X", digits of either case, leading zeros) is never refused, and it
//    verifies exactly when it is the signature's number;
//  - any other text gives false or CryptoError, never true, and nothing else is thrown.
// The signature's own text is "0x" and lowercase digits without leading zeros, and verifies.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_key.hpp"
#include "velquorra/error.hpp"
#include "velquorra/rsa_helper.hpp"

namespace {

using velquorra::Bytes;
using velquorra::PrivateKey;
using velquorra::PublicKey;

const PrivateKey& signing_key() {
  static const PrivateKey key = PrivateKey::from_hex(velquorra::fuzz::kFuzzPrivateKeyHex);
  return key;
}

const PublicKey& verifying_key() {
  static const PublicKey key = signing_key().public_key();
  return key;
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The number that `text` writes in hex, as lowercase digits without leading zeros (empty for
// zero); nothing when the text writes no hexadecimal number.
std::optional<std::string> hex_number(std::string_view text) {
  text = velquorra::fuzz::trim_ascii_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_hex_digit)) return std::nullopt;
  std::string digits(text.substr(std::min(text.find_first_not_of('0'), text.size())));
  std::transform(digits.begin(), digits.end(), digits.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return digits;
}

// verify_digest_old's answer, or nothing when it refuses the text with CryptoError.
std::optional<bool> verify(std::string_view message, std::string_view text) {
  try {
    return velquorra::rsa_helper::verify_digest_old(message, verifying_key(), text);
  } catch (const velquorra::CryptoError&) {
    return std::nullopt;
  }
}

void check_text(std::string_view message, const std::string& signature_digits, std::string_view text) {
  const std::optional<bool> verified = verify(message, text);
  if (const std::optional<std::string> number = hex_number(text)) {
    FUZZ_CHECK(verified.has_value());
    FUZZ_CHECK(*verified == (*number == signature_digits));
  } else {
    FUZZ_CHECK(verified != true);
  }
}

// The signature's text with up to three characters replaced, inserted or removed.
std::string edited(std::string text, FuzzedDataProvider& input) {
  const auto edits = input.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < edits; ++i) {
    const auto kind = input.ConsumeIntegralInRange<int>(0, 2);
    const std::size_t position = input.ConsumeIntegral<std::uint16_t>() % (text.size() + 1);
    const char c = input.ConsumeIntegral<char>();
    if (kind == 0 && position < text.size()) text[position] = c;
    if (kind == 1) text.insert(position, 1, c);
    if (kind == 2 && position < text.size()) text.erase(position, 1);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string message = input.ConsumeRandomLengthString(256);
  const Bytes message_bytes(message.begin(), message.end());

  const Bytes signature = velquorra::rsa_helper::create_digest_old(message_bytes, signing_key());
  const std::string signature_text(signature.begin(), signature.end());
  const std::string_view digits =
      std::string_view(signature_text).substr(std::min<std::size_t>(2, signature_text.size()));
  FUZZ_CHECK(signature_text.starts_with("0x") && !digits.empty() && digits.front() != '0');
  FUZZ_CHECK(std::all_of(digits.begin(), digits.end(), is_lower_hex_digit));
  FUZZ_CHECK(verify(message, signature_text) == true);

  check_text(message, std::string(digits), edited(signature_text, input));
  check_text(message, std::string(digits), input.ConsumeRemainingBytesAsString());
  return 0;
}
