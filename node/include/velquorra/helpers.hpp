/// @file
/// Small helpers of the node: public address discovery, size formatting and gzip.
///
/// Shared with the rest of the process: the console sink (get_public_ip). The library is meant for
/// one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

/// Small helpers of the node: public address discovery, size formatting and gzip.
namespace velquorra::helpers {

/// Where the IP responder listens and how long to wait for it.
struct IpResponderEndpoint {
  /// The responder's host name, whose IPv4 addresses are tried in turn.
  std::string host;
  /// The responder's TCP port.
  std::uint16_t port = 80;
  /// How long connecting may take: one deadline for all the host's addresses. Name resolution waits
  /// as long as the system's resolver does.
  std::chrono::milliseconds connect_timeout{5000};
  /// How long sending the request and reading the reply may take.
  std::chrono::milliseconds read_timeout{5000};
};

/// The responder this build asks: its host name is fixed when the library is built.
[[nodiscard]] VELQUORRA_NODE_EXPORT IpResponderEndpoint default_ip_responder();

/// Asks the IP responder for this node's public address, in one request and one read of at most
/// 4096 bytes.
///
/// Returns the address that follows the responder's marker when the reply holds the marker exactly
/// once and a valid IPv4 or IPv6 address follows it; otherwise "127.0.0.1". It prints a line when
/// the responder cannot be reached or its answer is not an address, and never throws.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string get_public_ip(
    const IpResponderEndpoint& responder = default_ip_responder());

/// The byte count as a number and a unit ("Bytes", "KiloBytes", "MegaBytes", "GB", "TB", "PB",
/// each 1024 times the one before): "0 Bytes", "1.12 KiloBytes", "1024 PB".
///
/// The number has at most two decimals (rounded half to even) and no trailing zeros.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string human_readable_file_size(std::int64_t bytes);

/// `data` as one gzip member (RFC 1952): DEFLATE at level 9, no file name or comment.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes gzip(std::span<const std::uint8_t> data);

/// The most bytes of content that gunzip(bytes_obj) gives: 64 MiB. gunzip holds the whole
/// content in memory, and a stream of 1 MiB can claim a thousand times its size; a caller that
/// expects more passes its own maximum.
inline constexpr std::size_t kGunzipDefaultMaximum = std::size_t{64} << 20;

/// The contents of the gzip members in `bytes_obj`, joined in order; empty input gives empty
/// output. At most kGunzipDefaultMaximum bytes: gunzip(bytes_obj, kGunzipDefaultMaximum).
///
/// Throws Error, with no partial result, for input that does not start with a gzip header, is cut
/// short, fails its CRC-32 or length check, or has anything but another member after a member.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes gunzip(std::span<const std::uint8_t> bytes_obj);

/// The same as gunzip(bytes_obj), with at most `maximum` bytes of content.
///
/// Content longer than `maximum`, counted over all members, throws Error as soon as the
/// decompression passes it; no more than `maximum` + 1 bytes of it are ever held.
[[nodiscard]] VELQUORRA_NODE_EXPORT Bytes gunzip(std::span<const std::uint8_t> bytes_obj, std::size_t maximum);

}  // namespace velquorra::helpers
