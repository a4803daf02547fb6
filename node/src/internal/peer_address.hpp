// Checks of the addresses peers give: an address is stored, sent on in address lists and printed,
// so text that is no address must not get that far.
#pragma once

#include <string_view>

namespace velquorra::internal {

// True when `ip` is an IPv4 literal in canonical dotted-quad form (four decimal numbers from 0 to
// 255 without leading zeros), an IPv6 literal that is no IPv4-mapped address, or a host name that
// the resolver does not read as an IPv4 address (such as 0x7f000001): dot-
// separated labels (RFC 1123) of 1 to 63 letters, digits and hyphens, neither starting nor
// ending with a hyphen, at most 253 characters in all, the last label not all digits (so that no
// host name passes for a malformed IPv4 literal such as 1.2.3.256).
[[nodiscard]] bool is_ip_or_host_name(std::string_view ip);

// True when `port` is a port number written in decimal digits, 1 to 65535. Leading zeros are
// digits like any other: "046000" is the port 46000 written as its own text.
[[nodiscard]] bool is_port_number(std::string_view port);

// True, after an "#Error" line for each field that fails its check (its name and its value
// escaped for the console), when `ip` or `port` is no peer address: for operations that take a
// peer's address from outside and refuse it with their "nothing" result.
[[nodiscard]] bool refuse_peer_address(std::string_view ip_field, std::string_view ip, std::string_view port_field,
                                       std::string_view port);

}  // namespace velquorra::internal
