/*
 * Answers TCP connections one at a time on a background thread that waits in poll for either a
 * client or the stop event. The socket is listening before the constructor starts the thread, so a
 * client may connect as soon as the object exists. The destructor signals the event, joins the
 * thread and only then closes the descriptors it uses. The latest request passes to the test's
 * thread under mutex_.
 */
#include "support/local_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace velquorra::testing {

LocalResponder::LocalResponder(std::string reply, Mode mode, std::size_t split_at)
    : reply_(std::move(reply)), mode_(mode), split_at_(split_at) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_event_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || stop_event_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot start the local IP responder");
  }
  // Binding to port 0 lets the system pick a free port, which getsockname wrote back into address.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalResponder::~LocalResponder() {
  const std::uint64_t one = 1;
  // Nothing reads the event, so it stays readable and ends both the poll in serve and the one in a
  // silent connection.
  static_cast<void>(!::write(stop_event_, &one, sizeof one));
  thread_.join();
  ::close(listener_);
  ::close(stop_event_);
}

std::string LocalResponder::last_request() const {
  const std::lock_guard lock(mutex_);
  return last_request_;
}

void LocalResponder::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) continue;
    if (entries[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve_one(connection);
    ::close(connection);
  }
}

void LocalResponder::serve_one(int connection) {
  std::string request;
  char buffer[1024];
  // The blank line may arrive split over two reads, so the search covers everything received so
  // far.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  {
    const std::lock_guard lock(mutex_);
    last_request_ = request;
  }
  if (mode_ == Mode::kAnswer) {
    // With MSG_NOSIGNAL a client that has gone causes an error return instead of a SIGPIPE, which
    // could end the test program.
    static_cast<void>(::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL));
    return;
  }
  if (mode_ == Mode::kInTwoPieces) {
    static_cast<void>(::send(connection, reply_.data(), split_at_, MSG_NOSIGNAL));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    static_cast<void>(::send(connection, reply_.data() + split_at_, reply_.size() - split_at_, MSG_NOSIGNAL));
    return;
  }
  pollfd stop{stop_event_, POLLIN, 0};
  ::poll(&stop, 1, -1);  // silent: hold the connection until the responder goes
}

}  // namespace velquorra::testing
