#include "tools/qmtlog/syslog_transport.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmtlog {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Waits for a connection begun without blocking; 0 or the error number.
int finish_connect(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int n = 0;
  do n = poll(&p, 1, timeout_ms);
  while (n < 0 && errno == EINTR);
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// One try per address the name gives; the descriptor, or -1 with the reason.
int tcp_connect(const Endpoint& e, int timeout_ms, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(e.host.c_str(), e.port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = "cannot find the server's address: " + std::string(gai_strerror(rc));
    return -1;
  }
  int last = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS) result = finish_connect(fd, timeout_ms);
    if (result != 0) {
      last = result;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot connect: " + reason(last);
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd;
}

// Plain TCP with octet counting (RFC 6587). The server has the bytes that left the send
// queue: those the peer's TCP acknowledged.
class TcpLink : public Link {
 public:
  explicit TcpLink(const Endpoint& e) : endpoint_(e) {}
  ~TcpLink() override { close(); }

  bool connect(int timeout_ms, std::string* error) override {
    close();
    fd_ = tcp_connect(endpoint_, timeout_ms, error);
    sent_ = 0;
    return fd_ >= 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  long send(const char* bytes, std::size_t size, std::string* error) override {
    for (;;) {
      ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent_ += static_cast<std::uint64_t>(n);
        return static_cast<long>(n);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      *error = "the connection failed: " + reason(errno);
      return -1;
    }
  }
  bool confirmed(std::uint64_t* up_to, std::string* error) override {
    if (!healthy(error)) return false;
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) != 0) {
      *error = "cannot ask the connection's send queue: " + reason(errno);
      return false;
    }
    *up_to = sent_ - static_cast<std::uint64_t>(queued);
    return true;
  }
  int fd() const override { return fd_; }
  void append_frame(std::string* out, const std::string& message) override {
    out->append(std::to_string(message.size())).push_back(' ');
    out->append(message);
  }
  bool acknowledged() const override { return false; }

 private:
  // A server that closed or reset the connection; what it sends is read and dropped.
  bool healthy(std::string* error) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLIN)) {
      char scratch[512];
      ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) return true;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      *error = n == 0 ? std::string("the server closed the connection") : "the connection failed: " + reason(errno);
      return false;
    }
    return true;
  }

  Endpoint endpoint_;
  int fd_ = -1;
  std::uint64_t sent_ = 0;
};

}  // namespace

std::string endpoint_parse(const std::string& url, Endpoint* e) {
  std::size_t colon = url.find("://");
  if (colon == std::string::npos) return "--to takes tcp://HOST:PORT, tls://HOST:PORT or relp://HOST:PORT, not '" + url + "'";
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 3);
  if (scheme == "udp")
    return "udp:// is refused: UDP cannot tell a record that was lost from one that arrived; use tcp://, tls:// or relp://";
  if (scheme == "tcp") e->scheme = Scheme::kTcp;
  else if (scheme == "tls") e->scheme = Scheme::kTls;
  else if (scheme == "relp") e->scheme = Scheme::kRelp;
  else return "--to takes tcp://, tls:// or relp://, not " + scheme + "://";
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::size_t port_at = rest.rfind(':');
  if (port_at == std::string::npos || port_at == 0 || port_at + 1 == rest.size())
    return "--to needs HOST:PORT in '" + url + "'";
  std::string host = rest.substr(0, port_at);
  std::string port = rest.substr(port_at + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 || std::stoi(port) == 0 ||
      std::stoi(port) > 65535)
    return "--to has no port number in '" + url + "'";
  e->host = host;
  e->port = port;
  e->url = url;
  return "";
}

std::unique_ptr<Link> link_new(const Endpoint& endpoint, const TlsSettings& tls, std::string* error) {
  (void)tls;
  switch (endpoint.scheme) {
    case Scheme::kTcp: return std::make_unique<TcpLink>(endpoint);
    case Scheme::kTls: *error = "tls:// is not built into this qmtlog yet"; return nullptr;
    case Scheme::kRelp: *error = "relp:// is not built into this qmtlog yet"; return nullptr;
  }
  return nullptr;
}

}  // namespace qmtlog
