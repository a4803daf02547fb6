// Reading the IP responder's reply: what get_public_ip makes of the bytes of its one read. Kept
// apart from the socket work so that it can be tested and fuzzed on its own.
#pragma once

#include <string>
#include <string_view>

namespace velquorra::helpers {

// The marker that the responder puts right before the caller's address.
inline constexpr std::string_view kResponderMarker = "PELLORU_IP_RESPONDER:";
// The address get_public_ip returns when it has none.
inline constexpr std::string_view kNoPublicAddress = "127.0.0.1";

struct ResponderReading {
  enum class Outcome {
    kAddress,         // the marker once, then an address literal (ASCII whitespace around it allowed)
    kNotUtf8,         // the reply is not valid UTF-8: counted as a failed exchange
    kNoSingleMarker,  // the marker not at all or more than once
    kNotAnAddress,    // the marker once, but what follows is no IPv4 or IPv6 address literal
  };
  Outcome outcome;
  // The address without the whitespace around it for kAddress, kNoPublicAddress otherwise.
  std::string address;
};

// What `reply`, the bytes of the responder's one read, says. Never throws but for lack of memory.
[[nodiscard]] ResponderReading read_responder_reply(std::string_view reply);

}  // namespace velquorra::helpers
