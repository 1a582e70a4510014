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

#include <cstddef>  // before librelp.h, which uses size_t
// librelp's header declares C functions without saying so.
extern "C" {
#include <librelp.h>
}
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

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

// The bytes of the connection that left the send queue, taken by the server's system
// (this end's close, once made, holds a place behind them until the server's system
// takes it too).
bool bytes_taken(int fd, std::uint64_t sent, std::uint64_t* up_to, std::string* error) {
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) != 0) {
    *error = "cannot ask the connection's send queue: " + reason(errno);
    return false;
  }
  *up_to = sent - std::min(static_cast<std::uint64_t>(queued), sent);
  return true;
}

// A server's close seen after ours: it read every byte sent where its TCP took all of
// them (a socket closed with bytes unread resets the connection instead, and bytes that
// arrive after it closed are refused); our close may still hold its place in the queue.
bool closed_after_all(int fd) {
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued <= 1;
}

void append_octet_frame(std::string* out, const std::string& message) {
  out->append(std::to_string(message.size())).push_back(' ');
  out->append(message);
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
    finishing_ = finished_ = false;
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
    if (!finished_) return bytes_taken(fd_, sent_, up_to, error);
    *up_to = sent_;
    return true;
  }
  int fd() const override { return fd_; }
  void append_frame(std::string* out, const std::string& message) override { append_octet_frame(out, message); }
  // A server closes its end after reading ours to its end: it read every byte sent.
  void finish() override {
    if (!finishing_ && fd_ >= 0) shutdown(fd_, SHUT_WR);
    finishing_ = true;
  }
  bool acknowledged() const override { return finished_; }

 private:
  // A server that closed or reset the connection (a close after ours is its answer to it);
  // what it sends is read and dropped.
  bool healthy(std::string* error) {
    pollfd p{fd_, POLLIN, 0};
    if (finished_ || poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLIN)) {
      char scratch[512];
      ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) return true;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n == 0 && finishing_ && closed_after_all(fd_)) return finished_ = true;
      *error = n == 0 ? std::string("the server closed the connection") : "the connection failed: " + reason(errno);
      return false;
    }
    return true;
  }

  Endpoint endpoint_;
  int fd_ = -1;
  std::uint64_t sent_ = 0;
  bool finishing_ = false;  // this end is closed
  bool finished_ = false;   // and the server's end after it
};


// TLS (RFC 5425) through GnuTLS, with octet counting as over TCP. The server's
// certificate must chain to --ca (or the system's authorities) and name the host given,
// unless --insecure. What the server took is known in the encrypted stream: each record
// sent is remembered with the encrypted bytes written up to its end.
class TlsLink : public Link {
 public:
  TlsLink(const Endpoint& e, const TlsSettings& tls) : endpoint_(e), tls_(tls) {}
  ~TlsLink() override {
    close();
    if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
  }

  // The certificates and key, read once; false with the reason.
  bool load(std::string* error) {
    int rc = gnutls_certificate_allocate_credentials(&credentials_);
    if (rc >= 0)
      rc = tls_.ca.empty() ? gnutls_certificate_set_x509_system_trust(credentials_)
                           : gnutls_certificate_set_x509_trust_file(credentials_, tls_.ca.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
      *error = (tls_.ca.empty() ? std::string("the system's certificate authorities") : tls_.ca) +
               ": cannot read the certificates: " + gnutls_strerror(rc);
      return false;
    }
    if (rc == 0 && !tls_.insecure) {
      *error = (tls_.ca.empty() ? std::string("the system's certificate authorities") : tls_.ca) + ": no certificate in it";
      return false;
    }
    if (!tls_.cert.empty() || !tls_.key.empty()) {
      rc = gnutls_certificate_set_x509_key_file(credentials_, tls_.cert.c_str(), tls_.key.c_str(), GNUTLS_X509_FMT_PEM);
      if (rc < 0) {
        *error = tls_.cert + ", " + tls_.key + ": cannot read the certificate and key: " + gnutls_strerror(rc);
        return false;
      }
    }
    return true;
  }

  bool connect(int timeout_ms, std::string* error) override {
    close();
    fd_ = tcp_connect(endpoint_, timeout_ms, error);
    if (fd_ < 0) return false;
    if (!handshake(timeout_ms, error)) {
      close();
      return false;
    }
    return true;
  }
  void close() override {
    if (session_ != nullptr) gnutls_deinit(session_);
    session_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    plain_ = cipher_ = 0;
    ends_.clear();
    finishing_ = finished_ = false;
  }
  long send(const char* bytes, std::size_t size, std::string* error) override {
    ssize_t n = gnutls_record_send(session_, bytes, size);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return 0;
    if (n < 0) {
      *error = std::string("the connection failed: ") + gnutls_strerror(static_cast<int>(n));
      return -1;
    }
    plain_ += static_cast<std::uint64_t>(n);
    ends_.emplace_back(plain_, cipher_);
    return static_cast<long>(n);
  }
  bool confirmed(std::uint64_t* up_to, std::string* error) override {
    if (!healthy(error)) return false;
    if (finished_) {
      *up_to = plain_;
      return true;
    }
    std::uint64_t taken = 0;
    if (!bytes_taken(fd_, cipher_, &taken, error)) return false;
    while (!ends_.empty() && ends_.front().second <= taken) {
      confirmed_ = ends_.front().first;
      ends_.pop_front();
    }
    *up_to = confirmed_;
    return true;
  }
  int fd() const override { return fd_; }
  void append_frame(std::string* out, const std::string& message) override { append_octet_frame(out, message); }
  // As over TCP, once the session's close went out whole (it may wait for room).
  void finish() override {
    if (finishing_ || session_ == nullptr) return;
    int rc = gnutls_bye(session_, GNUTLS_SHUT_WR);
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) return;
    shutdown(fd_, SHUT_WR);
    finishing_ = true;
  }
  bool acknowledged() const override { return finished_; }
  bool refused_for_good() const override { return refused_; }

 private:
  static ssize_t push(gnutls_transport_ptr_t self, const void* data, size_t size) {
    auto* link = static_cast<TlsLink*>(self);
    ssize_t n = ::send(link->fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) link->cipher_ += static_cast<std::uint64_t>(n);
    if (n < 0) gnutls_transport_set_errno(link->session_, errno);
    return n;
  }
  static ssize_t pull(gnutls_transport_ptr_t self, void* data, size_t size) {
    auto* link = static_cast<TlsLink*>(self);
    ssize_t n = ::recv(link->fd_, data, size, MSG_DONTWAIT);
    if (n < 0) gnutls_transport_set_errno(link->session_, errno);
    return n;
  }

  bool handshake(int timeout_ms, std::string* error) {
    refused_ = false;
    int rc = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (rc >= 0) rc = gnutls_set_default_priority(session_);
    if (rc >= 0) rc = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    if (rc < 0) {
      *error = std::string("cannot set up TLS: ") + gnutls_strerror(rc);
      return false;
    }
    // A name, not an address, goes in the server name indication.
    if (endpoint_.host.find_first_not_of("0123456789.:") != std::string::npos)
      gnutls_server_name_set(session_, GNUTLS_NAME_DNS, endpoint_.host.data(), endpoint_.host.size());
    if (!tls_.insecure) gnutls_session_set_verify_cert(session_, endpoint_.host.c_str(), 0);
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_push_function(session_, push);
    gnutls_transport_set_pull_function(session_, pull);
    for (;;) {
      rc = gnutls_handshake(session_);
      if (rc >= 0) return true;
      if (rc != GNUTLS_E_AGAIN && rc != GNUTLS_E_INTERRUPTED) break;
      pollfd p{fd_, static_cast<short>(gnutls_record_get_direction(session_) == 1 ? POLLOUT : POLLIN), 0};
      if (poll(&p, 1, timeout_ms) <= 0) {
        *error = "the TLS handshake timed out";
        return false;
      }
    }
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t text{};
      unsigned status = gnutls_session_get_verify_cert_status(session_);
      gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0);
      *error = "the server's certificate is refused: " + std::string(reinterpret_cast<char*>(text.data), text.size);
      gnutls_free(text.data);
      refused_ = true;
      return false;
    }
    *error = std::string("the TLS handshake failed: ") + gnutls_strerror(rc);
    return false;
  }

  // A server that closed or reset the connection; what it sends is read and dropped.
  bool healthy(std::string* error) {
    pollfd p{fd_, POLLIN, 0};
    if (finished_ || poll(&p, 1, 0) <= 0) return true;
    char scratch[512];
    ssize_t n = gnutls_record_recv(session_, scratch, sizeof scratch);
    if (n > 0 || n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return true;
    // After ours, the server's close with or without its own close_notify.
    if (finishing_ && (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) && closed_after_all(fd_)) return finished_ = true;
    *error = n == 0 ? std::string("the server closed the connection")
                    : std::string("the connection failed: ") + gnutls_strerror(static_cast<int>(n));
    return false;
  }

  Endpoint endpoint_;
  TlsSettings tls_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
  int fd_ = -1;
  std::uint64_t plain_ = 0;   // bytes of frames taken by the session
  std::uint64_t cipher_ = 0;  // encrypted bytes written to the socket
  std::uint64_t confirmed_ = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> ends_;  // (plain, cipher) at the end of each send
  bool refused_ = false;
  bool finishing_ = false;  // this end is closed
  bool finished_ = false;   // and the server's end after it
};

// RELP through librelp: a record counts once the server acknowledged it. librelp says
// nothing of single acknowledgements to its caller, but a session closed in good order
// has its close answered after every message before it: so the session is closed after
// each batch of kRelpBatch messages (and when nothing more is on its way), and its
// messages count once the close went without a failure. A crash sends at most one batch
// again.
constexpr int kRelpWindow = 128;
constexpr std::uint64_t kRelpBatch = 1024;

class RelpLink : public Link {
 public:
  explicit RelpLink(const Endpoint& e) : endpoint_(e) {}
  ~RelpLink() override {
    close();
    if (engine_ != nullptr) relpEngineDestruct(&engine_);
  }

  bool connect(int timeout_ms, std::string* error) override {
    close();
    confirmed_ = stream_ = 0;
    return open_session(timeout_ms, error);
  }
  void close() override {
    if (client_ != nullptr) relpEngineCltDestruct(engine_, &client_);
    client_ = nullptr;
    in_session_ = 0;
  }
  long send(const char* bytes, std::size_t size, std::string* error) override {
    if (client_ == nullptr && !open_session(timeout_ms_, error)) return -1;
    std::size_t at = 0;
    while (at < size && in_session_ < kRelpBatch) {
      // The frames are octet counted: "LENGTH MESSAGE".
      const char* space = static_cast<const char*>(std::memchr(bytes + at, ' ', size - at));
      if (space == nullptr) break;
      std::size_t length = std::strtoull(bytes + at, nullptr, 10);
      std::size_t begin = static_cast<std::size_t>(space - bytes) + 1;
      if (begin + length > size) break;
      relpRetVal rc =
          relpCltSendSyslog(client_, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes + begin)), length);
      if (rc != RELP_RET_OK || broken_) return failed(rc, error);
      at = begin + length;
      ++in_session_;
    }
    stream_ += at;
    if (in_session_ >= kRelpBatch && !close_session()) return failed(RELP_RET_OK, error);
    return static_cast<long>(at);
  }
  bool confirmed(std::uint64_t* up_to, std::string* error) override {
    if (broken_) return failed(RELP_RET_OK, error) >= 0;
    *up_to = confirmed_;
    return true;
  }
  std::uint64_t acknowledged_before_failure() const override { return confirmed_; }
  void idle() override {
    if (client_ != nullptr && in_session_ != 0) close_session();
  }
  int fd() const override { return -1; }
  void append_frame(std::string* out, const std::string& message) override { append_octet_frame(out, message); }
  bool acknowledged() const override { return true; }

 private:
  static void on_error(void* self, char* object, char* text, relpRetVal) {
    auto* link = static_cast<RelpLink*>(self);
    link->broken_ = true;
    (void)object;
    link->why_ = text != nullptr ? text : "RELP error";
  }
  static void quiet(char*, ...) {}

  // Closes the session in good order; true (its messages delivered) where nothing failed.
  bool close_session() {
    relpEngineCltDestruct(engine_, &client_);
    client_ = nullptr;
    in_session_ = 0;
    if (broken_) return false;
    confirmed_ = stream_;
    return true;
  }
  long failed(relpRetVal rc, std::string* error) {
    *error = "the connection failed: " + (why_.empty() ? "RELP error " + std::to_string(rc) : why_);
    close();
    broken_ = true;
    return -1;
  }

  bool open_session(int timeout_ms, std::string* error) {
    timeout_ms_ = timeout_ms;
    if (engine_ == nullptr) {
      if (relpEngineConstruct(&engine_) != RELP_RET_OK) {
        *error = "cannot start librelp";
        return false;
      }
      relpEngineSetDbgprint(engine_, quiet);
      relpEngineSetOnErr(engine_, on_error);
      relpEngineSetEnableCmd(engine_, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                             eRelpCmdState_Required);
    }
    broken_ = false;
    why_.clear();
    if (relpEngineCltConstruct(engine_, &client_) != RELP_RET_OK) {
      *error = "cannot start a RELP client";
      return false;
    }
    relpCltSetUsrPtr(client_, this);
    relpCltSetTimeout(client_, static_cast<unsigned>(std::max(1, timeout_ms / 1000)));
    relpCltSetConnTimeout(client_, std::max(1, timeout_ms / 1000));
    relpCltSetWindowSize(client_, kRelpWindow);
    relpRetVal rc = relpCltConnect(client_, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(endpoint_.port.c_str())),
                                   reinterpret_cast<unsigned char*>(const_cast<char*>(endpoint_.host.c_str())));
    if (rc == RELP_RET_OK && !broken_) return true;
    *error = "cannot connect: " + (why_.empty() ? "RELP error " + std::to_string(rc) : why_);
    relpEngineCltDestruct(engine_, &client_);
    client_ = nullptr;
    return false;
  }

  Endpoint endpoint_;
  relpEngine_t* engine_ = nullptr;
  relpClt_t* client_ = nullptr;
  int timeout_ms_ = 2000;
  bool broken_ = false;
  std::string why_;
  std::uint64_t in_session_ = 0;  // messages sent in the open session
  std::uint64_t stream_ = 0;      // bytes of frames sent
  std::uint64_t confirmed_ = 0;   // of them, those acknowledged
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
  switch (endpoint.scheme) {
    case Scheme::kTcp: return std::make_unique<TcpLink>(endpoint);
    case Scheme::kTls: {
      auto link = std::make_unique<TlsLink>(endpoint, tls);
      if (!link->load(error)) return nullptr;
      return link;
    }
    case Scheme::kRelp: return std::make_unique<RelpLink>(endpoint);
  }
  return nullptr;
}

}  // namespace qmtlog
