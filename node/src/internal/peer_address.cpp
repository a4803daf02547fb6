#include "internal/peer_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>

#include "internal/text.hpp"
#include "velquorra/console.hpp"

namespace velquorra::internal {
namespace {

constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_label_character(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelLength && !label.starts_with('-') && !label.ends_with('-') &&
         std::all_of(label.begin(), label.end(), is_label_character);
}

bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostNameLength) return false;
  std::string_view rest = name;
  std::string_view label;
  for (;;) {
    const std::size_t dot = rest.find('.');
    label = rest.substr(0, dot);
    if (!is_label(label)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !std::all_of(label.begin(), label.end(), is_ascii_digit);
}

// Four decimal numbers from 0 to 255 without leading zeros, separated by dots: the one text of
// each IPv4 address.
bool is_canonical_dotted_quad(std::string_view ip) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!ip.starts_with('.')) return false;
      ip.remove_prefix(1);
    }
    const std::size_t digits = std::min(ip.find_first_not_of("0123456789"), ip.size());
    if (digits == 0 || digits > 3 || (digits > 1 && ip.front() == '0')) return false;
    int number = 0;
    std::from_chars(ip.data(), ip.data() + digits, number);
    if (number > 255) return false;
    ip.remove_prefix(digits);
  }
  return ip.empty();
}

// True when the resolver would read `text` as an IPv4 address: inet_aton takes octal, hex and
// fewer than four parts ("0x7f000001", "0177.0.0.1", "127.1"), and getaddrinfo reads a name that
// way before it looks it up. Any such text other than the canonical one would let a peer name an
// address under a text that an exclusion pattern does not match.
bool reads_as_ipv4(const std::string& text) {
  in_addr address{};
  return ::inet_aton(text.c_str(), &address) != 0;
}

bool is_ipv6_literal(const std::string& text) {
  in6_addr address{};
  // An IPv4-mapped IPv6 literal (::ffff:a.b.c.d) names an IPv4 peer under another text.
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1 && !IN6_IS_ADDR_V4MAPPED(&address);
}

}  // namespace

bool is_ip_or_host_name(std::string_view ip) {
  // The C functions read up to a NUL, so an embedded NUL would hide whatever follows it.
  if (ip.find('\0') != std::string_view::npos) return false;
  const std::string text(ip);
  if (reads_as_ipv4(text)) return is_canonical_dotted_quad(text);
  return is_ipv6_literal(text) || is_host_name(ip);
}

bool is_port_number(std::string_view port) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
  // Digits only, so the one way to fail here is a number past 16 bits.
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  return error == std::errc() && end == port.data() + port.size() && number != 0;
}

bool refuse_peer_address(std::string_view ip_field, std::string_view ip, std::string_view port_field,
                         std::string_view port) {
  const bool bad_ip = !is_ip_or_host_name(ip);
  const bool bad_port = !is_port_number(port);
  if (bad_ip) {
    console::out() << "#Error: invalid " << ip_field
                   << ", not an IPv4 or IPv6 address or a host name: " << escape_for_console(ip) << '\n';
  }
  if (bad_port) {
    console::out() << "#Error: invalid " << port_field
                   << ", not a port number from 1 to 65535: " << escape_for_console(port) << '\n';
  }
  return bad_ip || bad_port;
}

}  // namespace velquorra::internal
