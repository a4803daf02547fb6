// Small helpers of the node: public address discovery.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velquorra::helpers {

// Where the IP responder listens and how long to wait for it.
struct IpResponderEndpoint {
  std::string host;
  std::uint16_t port = 80;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{5000};
};

// The responder this build asks: its host name is fixed when the library is built.
[[nodiscard]] IpResponderEndpoint default_ip_responder();

// Asks the IP responder for this node's public address, in one request and one read of at most
// 4096 bytes. Returns the address that follows the responder's marker when the reply holds the
// marker exactly once and a valid IPv4 or IPv6 address follows it; otherwise "127.0.0.1". It
// prints a line when the responder cannot be reached or its answer is not an address, and never
// throws.
[[nodiscard]] std::string get_public_ip(const IpResponderEndpoint& responder = default_ip_responder());

}  // namespace velquorra::helpers
