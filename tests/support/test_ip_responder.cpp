// A stand-in for the IP responder, for tests that run setup in a private network namespace.
//
//   test_ip_responder --port N --reply-file F [--mode answer|silent] [--ready-file R]
//                     [--requests-file Q]
//
// Listens on 0.0.0.0:N and creates R once it accepts connections. For each connection it reads
// the request up to the blank line ending its header and appends those bytes to Q. In mode
// "answer" it then sends the bytes of F unchanged and closes the connection; in mode "silent"
// it keeps the connection open and never answers. It runs until it is terminated.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  int port = -1;
  std::string reply_file;
  std::string mode = "answer";
  std::string ready_file;
  std::string requests_file;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "test_ip_responder: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: test_ip_responder --port N --reply-file F [--mode answer|silent] "
               "[--ready-file R] [--requests-file Q]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage();
    const std::string value = argv[++i];
    if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--reply-file") {
      options.reply_file = value;
    } else if (flag == "--mode") {
      options.mode = value;
    } else if (flag == "--ready-file") {
      options.ready_file = value;
    } else if (flag == "--requests-file") {
      options.requests_file = value;
    } else {
      usage();
    }
  }
  if (options.port <= 0 || options.port > 65535 || options.reply_file.empty() ||
      (options.mode != "answer" && options.mode != "silent")) {
    usage();
  }
  return options;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the client went away; nothing more to send
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request up to and including the blank line, or whatever came before the client stopped.
std::string read_request(int fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

void append_to(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open " + path);
  write_all(fd, bytes);
  ::close(fd);
}

// Creates the ready file under a temporary name first, so that a waiter never sees it half made.
void announce_ready(const std::string& path, int port) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + temporary);
  write_all(fd, std::to_string(port) + "\n");
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot create " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up early must not end the responder
  const std::string reply = read_file(options.reply_file);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  const int on = 1;
  if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("bind to port " + std::to_string(options.port));
  }
  if (::listen(listener, 16) != 0) fail("listen");
  if (!options.ready_file.empty()) announce_ready(options.ready_file, options.port);

  std::vector<int> held_open;  // silent mode: connections that never get an answer
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      fail("accept");
    }
    const std::string request = read_request(client);
    if (!options.requests_file.empty()) append_to(options.requests_file, request);
    if (options.mode == "silent") {
      held_open.push_back(client);
      continue;
    }
    write_all(client, reply);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}
