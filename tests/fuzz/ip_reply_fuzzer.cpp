// The IP responder's reply, the bytes of get_public_ip's one read. The address is "127.0.0.1"
// unless the reply is valid UTF-8 and holds the marker "PELLORU_IP_RESPONDER:" exactly once; then
// it is exactly the text after the marker without the ASCII whitespace around it, provided that
// text is an IPv4 or IPv6 address literal, and "127.0.0.1" otherwise. In particular:
//  - a reply that is not UTF-8 counts as a failed exchange, whatever it holds;
//  - a dotted quad of decimal numbers up to 255 without leading zeros is always taken;
//  - an address taken holds nothing but hex digits, dots and colons.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "helpers/responder_reply.hpp"

namespace {

using velquorra::helpers::kNoPublicAddress;
using velquorra::helpers::kResponderMarker;
using velquorra::helpers::ResponderReading;
using Outcome = ResponderReading::Outcome;

// Decodes code point by code point and refuses truncated sequences, stray continuation bytes,
// overlong forms, surrogates and anything above U+10FFFF.
bool is_utf8(std::string_view text) {
  constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t code_point = lead;
    if ((lead & 0xe0) == 0xc0) {
      length = 2, code_point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, code_point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, code_point = lead & 0x07;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code_point = code_point << 6 | (next & 0x3f);
    }
    if (length > 1 && code_point < kSmallestOfLength[length]) return false;
    if (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::size_t marker_count(std::string_view reply) {
  std::size_t count = 0;
  for (auto at = reply.find(kResponderMarker); at != std::string_view::npos;
       at = reply.find(kResponderMarker, at + kResponderMarker.size())) {
    ++count;
  }
  return count;
}

// Four decimal numbers from 0 to 255 joined by dots, none with a leading zero.
bool is_plain_dotted_quad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return false;
    if (std::stoi(std::string(text.substr(0, digits))) > 255) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

bool is_address_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

void check_single_marker(std::string_view reply, const ResponderReading& reading) {
  const std::string_view after = reply.substr(reply.find(kResponderMarker) + kResponderMarker.size());
  const std::string_view address = velquorra::fuzz::trim_ascii_space(after);
  const bool address_characters_only = std::all_of(address.begin(), address.end(), is_address_character);
  if (reading.outcome == Outcome::kAddress) {
    FUZZ_CHECK(reading.address == address);
    FUZZ_CHECK(!address.empty() && address_characters_only);
  } else {
    FUZZ_CHECK(reading.outcome == Outcome::kNotAnAddress);
    FUZZ_CHECK(reading.address == kNoPublicAddress);
    FUZZ_CHECK(!is_plain_dotted_quad(address));
  }
  if (!address_characters_only) FUZZ_CHECK(reading.outcome == Outcome::kNotAnAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = velquorra::fuzz::as_text(data, size);
  const ResponderReading reading = velquorra::helpers::read_responder_reply(reply);
  if (!is_utf8(reply)) {
    FUZZ_CHECK(reading.outcome == Outcome::kNotUtf8 && reading.address == kNoPublicAddress);
  } else if (marker_count(reply) != 1) {
    FUZZ_CHECK(reading.outcome == Outcome::kNoSingleMarker && reading.address == kNoPublicAddress);
  } else {
    check_single_marker(reply, reading);
  }
  return 0;
}
