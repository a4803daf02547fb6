#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "helpers/responder_reply.hpp"
#include "internal/file_descriptor.hpp"
#include "internal/text.hpp"
#include "velquorra/console.hpp"
#include "velquorra/detail/handle.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::detail {
// freeaddrinfo releases the whole linked list, so the handle must own its head, never a later
// node.
template <>
void Free<addrinfo>::operator()(addrinfo* addresses) const noexcept {
  ::freeaddrinfo(addresses);
}
}  // namespace velquorra::detail

namespace velquorra::helpers {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReplyBytes = 4096;

using Socket = internal::FileDescriptor;

// Waits until `events` are ready on `fd` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up matters: with 0.3 ms left, truncation would give 0 and report a timeout too
    // early. The rest is computed anew on every pass, so interrupted polls cannot stretch the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // Error and hang-up conditions also count as ready; the caller's next socket call has to find
    // out which it was.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Tries a single address; the socket closes itself on the failure paths.
std::optional<Socket> connect_to(const addrinfo& address, Clock::time_point deadline) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return socket;
  if (errno != EINPROGRESS || !wait_for(socket.get(), POLLOUT, deadline)) return std::nullopt;
  // A socket turns writable when a pending connect fails too, so only SO_ERROR tells success from
  // refusal.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  return socket;
}

// An IPv4 TCP connection to the first of the host's addresses that accepts one before the connect
// timeout runs out; one deadline covers all addresses. Name resolution waits as long as the
// system's resolver does.
std::optional<Socket> connect_to(const IpResponderEndpoint& responder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(responder.host.c_str(), std::to_string(responder.port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  const detail::Handle<addrinfo> addresses(found);
  // Starts after name resolution, so a slow resolver does not eat into the connect timeout.
  const Clock::time_point deadline = Clock::now() + responder.connect_timeout;
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    // An address that hangs can use up the time for those after it; they then succeed only if
    // connect completes at once.
    if (std::optional<Socket> socket = connect_to(*address, deadline)) return socket;
  }
  return std::nullopt;
}

bool send_all(const Socket& socket, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed the connection would raise SIGPIPE, which by
    // default ends the process. A partial send just shortens `data`.
    const ssize_t sent = ::send(socket.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(socket.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One read of at most kMaxReplyBytes: whatever the first read delivers.
std::optional<std::string> read_once(const Socket& socket, Clock::time_point deadline) {
  std::string reply(kMaxReplyBytes, '\0');
  for (;;) {
    if (!wait_for(socket.get(), POLLIN, deadline)) return std::nullopt;
    const ssize_t count = ::recv(socket.get(), reply.data(), reply.size(), 0);
    // A count of 0 means the peer closed without sending: the result is an empty string, not
    // nullopt, and is later read as kNoSingleMarker.
    if (count >= 0) {
      reply.resize(static_cast<std::size_t>(count));
      return reply;
    }
    // Readiness can be spurious, so EAGAIN goes back to waiting under the same deadline.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
  }
}

// How a UTF-8 sequence that starts with `lead` goes on: its length (0 when `lead` starts none) and
// the range of its second byte. The first and last leads of each length narrow that range, which
// rules out overlong forms, surrogates and code points above U+10FFFF.
struct SequenceShape {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
};

constexpr SequenceShape shape_of_sequence(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xc2 && lead <= 0xdf) return {2};
  if (lead >= 0xe0 && lead <= 0xef) {
    return {3, static_cast<unsigned char>(lead == 0xe0 ? 0xa0 : 0x80),
            static_cast<unsigned char>(lead == 0xed ? 0x9f : 0xbf)};
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    return {4, static_cast<unsigned char>(lead == 0xf0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xf4 ? 0x8f : 0xbf)};
  }
  return {};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const SequenceShape shape = shape_of_sequence(static_cast<unsigned char>(text[i]));
    if (shape.length == 0 || shape.length > text.size() - i) return false;
    for (std::size_t k = 1; k < shape.length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? shape.low : 0x80) || byte > (k == 1 ? shape.high : 0xbf)) return false;
    }
    i += shape.length;
  }
  return true;
}

// The responder's reply, or nothing when it could not be had: the host does not resolve, no
// connection, a wait ran out, or sending or reading failed.
std::optional<std::string> ask(const IpResponderEndpoint& responder) {
  std::optional<Socket> socket = connect_to(responder);
  if (!socket) return std::nullopt;
  const std::string request =
      "GET /ip_responder.php HTTP/1.1\r\nHost: " + responder.host + "\r\nAccept: text/html\r\n\r\n";
  const Clock::time_point deadline = Clock::now() + responder.read_timeout;
  if (!send_all(*socket, request, deadline)) return std::nullopt;
  return read_once(*socket, deadline);
}

// What follows the marker when the reply holds it exactly once.
std::optional<std::string_view> text_after_single_marker(std::string_view reply) {
  // The search covers the raw response, HTTP headers included. The returned view points into
  // `reply`, which must outlive it.
  const auto first = reply.find(kResponderMarker);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view after = reply.substr(first + kResponderMarker.size());
  if (after.find(kResponderMarker) != std::string_view::npos) return std::nullopt;
  return after;
}

bool is_ip_address(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  std::array<unsigned char, sizeof(in6_addr)> address{};  // room for either kind
  return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

ResponderReading no_address(ResponderReading::Outcome why) { return {why, std::string(kNoPublicAddress)}; }

void report_no_connection() {
  console::out() << "Could not connect to IP responder, please configure your public IP:PORT manually\n" << std::flush;
}

}  // namespace

ResponderReading read_responder_reply(std::string_view reply) {
  using Outcome = ResponderReading::Outcome;
  if (!is_valid_utf8(reply)) return no_address(Outcome::kNotUtf8);
  const std::optional<std::string_view> after = text_after_single_marker(reply);
  // All that follows the marker must be the address: a closing tag after it leads to
  // kNotAnAddress.
  if (!after) return no_address(Outcome::kNoSingleMarker);
  // The reply is outside input: only a plain address literal may become the node's `ip`.
  std::string address(internal::trim_ascii_whitespace(*after));
  if (!is_ip_address(address)) return no_address(Outcome::kNotAnAddress);
  return {Outcome::kAddress, std::move(address)};
}

IpResponderEndpoint default_ip_responder() { return IpResponderEndpoint{.host = VELQUORRA_IP_RESPONDER_HOST}; }

std::string get_public_ip(const IpResponderEndpoint& responder) {
  const std::optional<std::string> reply = ask(responder);
  if (!reply) {
    report_no_connection();
    return std::string(kNoPublicAddress);
  }
  ResponderReading reading = read_responder_reply(*reply);
  // A missing or repeated marker prints nothing, while invalid UTF-8 is reported like a failed
  // connection.
  switch (reading.outcome) {
    case ResponderReading::Outcome::kNotUtf8:
      report_no_connection();
      break;
    case ResponderReading::Outcome::kNotAnAddress:
      console::out()
          << "#Warning: the IP responder gave no valid address, please configure your public IP:PORT manually\n"
          << std::flush;
      break;
    case ResponderReading::Outcome::kAddress:
    case ResponderReading::Outcome::kNoSingleMarker:
      break;
  }
  // Right for every outcome, as no_address has already filled in the fallback; a member is not
  // moved implicitly on return.
  return std::move(reading.address);
}

}  // namespace velquorra::helpers
