#include "velquorra/helpers.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/capture.hpp"
#include "support/local_responder.hpp"

namespace velquorra::helpers {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::LocalResponder;
using Lines = std::vector<std::string>;

// Expected not just when connecting fails, but also when the read times out or the reply is not
// valid UTF-8.
const std::string kCouldNotConnect = "Could not connect to IP responder, please configure your public IP:PORT manually";
const std::string kNoValidAddress =
    "#Warning: the IP responder gave no valid address, please configure your public IP:PORT manually";
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

IpResponderEndpoint local(std::uint16_t port) {
  // The short read timeout bounds how long the silent responder case takes.
  return IpResponderEndpoint{.host = "127.0.0.1", .port = port, .connect_timeout = 2s, .read_timeout = 300ms};
}

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reports the
  // choice. The socket never calls listen, so connections to that port are refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(GetPublicIpTest, TheReplyDecidesTheAddress) {
  struct Case {
    const char* name;
    std::string reply;
    std::string address;
    Lines lines;
  };
  // The NUL case passes its length, 31: 21 for the marker, 7 for the address, the NUL, the x and
  // the literal's own terminator. Without it the string would end at the NUL and leave a valid
  // address. The last case puts the marker after 5000 spaces, outside the 4096 bytes that are
  // looked at.
  const Case cases[] = {
      {"IPv4", kHeader + "PELLORU_IP_RESPONDER:203.0.113.7", "203.0.113.7", {}},
      {"line end after the address", kHeader + "PELLORU_IP_RESPONDER:203.0.113.7\r\n", "203.0.113.7", {}},
      {"spaces around it", kHeader + "PELLORU_IP_RESPONDER:  198.51.100.1 \n", "198.51.100.1", {}},
      {"IPv6", kHeader + "PELLORU_IP_RESPONDER:2001:db8::1", "2001:db8::1", {}},
      {"marker twice", kHeader + "PELLORU_IP_RESPONDER:1.2.3.4 PELLORU_IP_RESPONDER:5.6.7.8", "127.0.0.1", {}},
      {"no marker", kHeader + "203.0.113.7", "127.0.0.1", {}},
      {"empty reply", "", "127.0.0.1", {}},
      {"not an address", kHeader + "PELLORU_IP_RESPONDER:not-an-address", "127.0.0.1", {kNoValidAddress}},
      {"address and more", kHeader + "PELLORU_IP_RESPONDER:1.2.3.4<script>", "127.0.0.1", {kNoValidAddress}},
      {"two addresses", kHeader + "PELLORU_IP_RESPONDER:1.2.3.4 5.6.7.8", "127.0.0.1", {kNoValidAddress}},
      {"nothing after the marker", kHeader + "PELLORU_IP_RESPONDER:", "127.0.0.1", {kNoValidAddress}},
      {"NUL inside", kHeader + std::string("PELLORU_IP_RESPONDER:1.2.3.4\0x", 31), "127.0.0.1", {kNoValidAddress}},
      {"not UTF-8", kHeader + "PELLORU_IP_RESPONDER:1.2.3.4\xff", "127.0.0.1", {kCouldNotConnect}},
      {"marker beyond the first 4096 bytes",
       std::string(5000, ' ') + "PELLORU_IP_RESPONDER:203.0.113.7",
       "127.0.0.1",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalResponder responder(c.reply);
    // Capturing starts before the call, so lines it prints are compared with the case instead of
    // reaching the console.
    CapturedOutput output;
    EXPECT_EQ(get_public_ip(local(responder.port())), c.address);
    EXPECT_EQ(output.lines(), c.lines);
  }
}

TEST(GetPublicIpTest, OnlyTheFirstReadCounts) {
  const std::string reply = kHeader + "PELLORU_IP_RESPONDER:203.0.113.7";
  // Splitting at the header's size puts the whole marker in the second piece, so the first read
  // holds a well-formed header and no address.
  const LocalResponder responder(reply, LocalResponder::Mode::kInTwoPieces, kHeader.size());
  IpResponderEndpoint endpoint = local(responder.port());
  // Raised from 300 ms so that a client which kept reading would have more time to receive the
  // second piece and fail the test, rather than time out first.
  endpoint.read_timeout = 2s;
  CapturedOutput output;
  EXPECT_EQ(get_public_ip(endpoint), "127.0.0.1") << "the marker came in a second piece";
  EXPECT_EQ(output.text(), "");
}

TEST(GetPublicIpTest, SendsExactlyTheRequestWithTheHostName) {
  const LocalResponder responder(kHeader + "PELLORU_IP_RESPONDER:203.0.113.7");
  IpResponderEndpoint endpoint = local(responder.port());
  // A name instead of a numeric address shows that the host is resolved and repeated in the Host
  // line, without the port.
  endpoint.host = "localhost";
  const CapturedOutput quiet;
  EXPECT_EQ(get_public_ip(endpoint), "203.0.113.7");
  EXPECT_EQ(responder.last_request(), "GET /ip_responder.php HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n");
}

TEST(GetPublicIpTest, AnUnreachableOrSilentResponderGivesTheLoopbackAddress) {
  const LocalResponder silent("", LocalResponder::Mode::kSilent);
  const std::pair<const char*, std::uint16_t> cases[] = {{"nothing listens", closed_port()},
                                                         {"accepts and never answers", silent.port()}};
  for (const auto& [name, port] : cases) {
    SCOPED_TRACE(name);
    CapturedOutput output;
    EXPECT_EQ(get_public_ip(local(port)), "127.0.0.1");
    // Running out of time while waiting prints the connection line, unlike the empty reply in the
    // table above, which prints nothing.
    EXPECT_EQ(output.lines(), Lines{kCouldNotConnect});
  }
}

TEST(GetPublicIpTest, TheDefaultResponderIsTheBuildsHostOnPort80) {
  const IpResponderEndpoint responder = default_ip_responder();
  EXPECT_EQ(responder.host, IP_RESPONDER_HOST);
  EXPECT_EQ(responder.port, 80);
  // Upper bounds, not exact values, so the defaults can be tuned while a dead host still cannot
  // hold up either step for more than 10 seconds. Nothing here contacts the host.
  EXPECT_LE(responder.connect_timeout, 10s);
  EXPECT_LE(responder.read_timeout, 10s);
}

}  // namespace
}  // namespace velquorra::helpers
