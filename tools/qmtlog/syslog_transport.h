// The connection to a syslog server that forward sends its messages over: the address
// from a URL, the connection, its frames, and how far what was written has been taken
// (the point up to which the server's side of the connection has the bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qmtlog {

enum class Scheme { kTcp, kTls, kRelp };

struct Endpoint {
  Scheme scheme = Scheme::kTcp;
  std::string host;
  std::string port;
  std::string url;  // as given
};

// Empty when url is tcp://HOST:PORT, tls://HOST:PORT or relp://HOST:PORT (HOST may be
// [IPv6]); else the reason it is refused (udp:// among them).
std::string endpoint_parse(const std::string& url, Endpoint* endpoint);

// What a TLS connection checks and presents.
struct TlsSettings {
  std::string ca;    // the certificates the server's must chain to (empty: the system's)
  std::string cert;  // this sender's certificate and key, where the server asks for one
  std::string key;
  bool insecure = false;  // neither the server's certificate nor its name is checked
};

class Link {
 public:
  virtual ~Link() = default;
  // Connects, waiting at most timeout_ms; false with the reason.
  virtual bool connect(int timeout_ms, std::string* error) = 0;
  virtual void close() = 0;
  // Writes as much of bytes as the connection takes now without waiting; the number of
  // bytes taken, or -1 with the reason once the connection failed.
  virtual long send(const char* bytes, std::size_t size, std::string* error) = 0;
  // The bytes of the stream sent so far that the server has taken; false with the
  // reason once the connection failed.
  virtual bool confirmed(std::uint64_t* up_to, std::string* error) = 0;
  // Where a link whose confirmations are acknowledgements stood when it failed: what the
  // server acknowledged before (0 for the others, whose confirmations need the grace).
  virtual std::uint64_t acknowledged_before_failure() const { return 0; }
  // The descriptor to wait on.
  virtual int fd() const = 0;
  // Nothing more is to be sent for now: a link that learns of its last deliveries only by
  // closing its session does so here (a later send opens a new one).
  virtual void idle() {}
  // Nothing more will be sent on this connection: a link that learns from the server's
  // own close that it read everything begins that close here (again while it is under way).
  virtual void finish() {}
  // The frame of one message on this connection, appended to out.
  virtual void append_frame(std::string* out, const std::string& message) = 0;
  // True where a confirmation is the server's own word (an acknowledgement, or its end of
  // the connection closed after ours): no grace needed.
  virtual bool acknowledged() const = 0;
  // True after a connect refused for a reason that trying again does not mend (the
  // server's certificate).
  virtual bool refused_for_good() const { return false; }
};

// A link to the endpoint, not yet connected; null with the reason where it cannot be
// made (a TLS file that cannot be read).
std::unique_ptr<Link> link_new(const Endpoint& endpoint, const TlsSettings& tls, std::string* error);

}  // namespace qmtlog
