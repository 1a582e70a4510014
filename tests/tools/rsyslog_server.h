// A real rsyslogd for the forwarding tests, started in the foreground on a free
// 127.0.0.1 port with the example configuration (examples/rsyslog/qmtlog.conf, its port
// and folder changed), killed and started again at will; the records it wrote, read back
// from its files field by field; and programs run in the background.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"

namespace qmt_test {

inline const char kRsyslogd[] = "/usr/sbin/rsyslogd";

// A port no one listens on now.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return open;
}

inline void replace_all(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

// A program started in the background, its output in files.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { kill_now(); }
  void start(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends sig and waits for the end; the exit code (-1 when a signal ended it).
  int stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    return wait();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The exit code once it ended by itself within seconds, else -2 (it is then killed).
  int wait_for(int seconds) {
    for (int k = 0; k < seconds * 20; ++k) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill_now();
    return -2;
  }
  void kill_now() {
    if (pid_ > 0) stop(SIGKILL);
  }

 private:
  pid_t pid_ = -1;
};

// One record as the server wrote it: the template's fields, and the structured data's
// parameters in order.
struct Received {
  std::string time, host, app, msgid, sd, msg, raw;
  std::string sd_id;
  std::vector<std::pair<std::string, std::string>> params;
  std::string param(const std::string& name) const {
    for (const auto& [n, v] : params)
      if (n == name) return v;
    return "<none>";
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : params)
      if (n == name) values.push_back(v);
    return values;
  }
};

// The parameters of one SD element "[ID NAME="VALUE" ...]", the escapes taken out.
inline bool parse_sd(const std::string& sd, Received* r) {
  if (sd.size() < 2 || sd.front() != '[' || sd.back() != ']') return false;
  std::size_t i = 1;
  std::size_t space = sd.find_first_of(" ]", i);
  r->sd_id = sd.substr(i, space - i);
  i = space;
  while (i < sd.size() && sd[i] == ' ') {
    std::size_t eq = sd.find('=', i);
    if (eq == std::string::npos || eq + 1 >= sd.size() || sd[eq + 1] != '"') return false;
    std::string name = sd.substr(i + 1, eq - i - 1);
    std::string value;
    std::size_t k = eq + 2;
    for (; k < sd.size() && sd[k] != '"'; ++k) {
      if (sd[k] == '\\' && k + 1 < sd.size() && (sd[k + 1] == '"' || sd[k + 1] == '\\' || sd[k + 1] == ']')) ++k;
      value += sd[k];
    }
    if (k >= sd.size()) return false;
    r->params.emplace_back(name, value);
    i = k + 1;
  }
  return i == sd.size() - 1;
}

inline std::string text_of(const Json& j) { return utf8(j.string); }

// The records of one of the server's files, in the order written.
inline std::vector<Received> read_received(const std::string& path) {
  std::vector<Received> out;
  std::string text = read_file(path);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = text.substr(at, end - at);
    // A server killed while it wrote a line leaves its start, and the line written after
    // the restart follows it: the torn record was never acknowledged and comes again.
    std::size_t last = line.rfind("{\"time\":");
    if (last != std::string::npos && last > 0) line.erase(0, last);
    Json j;
    JsonReader reader(line);
    EXPECT_TRUE(reader.read(&j)) << line;
    Received r{text_of(j.at("time")), text_of(j.at("host")), text_of(j.at("app")), text_of(j.at("msgid")),
               text_of(j.at("sd")),   text_of(j.at("msg")),  text_of(j.at("raw")), "", {}};
    EXPECT_TRUE(parse_sd(r.sd, &r)) << r.sd;
    out.push_back(std::move(r));
    at = end + 1;
  }
  return out;
}

// rsyslogd with an example configuration on a port of its own (its listener's port,
// 10514 or 6514, changed), writing into folder; each pair of replace changed too.
class RsyslogServer {
 public:
  RsyslogServer(const std::string& folder, const std::string& config_source,
                const std::vector<std::pair<std::string, std::string>>& replace = {})
      : folder_(folder), port_(free_port()), relp_port_(free_port()) {
    mkdir(folder_.c_str(), 0755);
    mkdir((folder_ + "/work").c_str(), 0755);
    std::string config = read_file(config_source);
    replace_all(&config, "port=\"10514\"", "port=\"" + std::to_string(port_) + "\"");
    replace_all(&config, "port=\"6514\"", "port=\"" + std::to_string(port_) + "\"");
    replace_all(&config, "port=\"2514\"", "port=\"" + std::to_string(relp_port_) + "\"");
    for (const auto& [from, to] : replace) replace_all(&config, from, to);
    replace_all(&config, "address=\"0.0.0.0\"", "address=\"127.0.0.1\"");
    replace_all(&config, "/var/log/qmtlog/", folder_ + "/out/");
    config = "global(workDirectory=\"" + folder_ + "/work\")\n" + config;
    write_file(folder_ + "/rsyslog.conf", config);
    config_has_relp_ = config.find("imrelp") != std::string::npos;
  }
  // Starts it and waits until it listens; false (with the test failed) where it cannot.
  bool start() {
    if (access(kRsyslogd, X_OK) != 0) {
      ADD_FAILURE() << kRsyslogd << " not found: install the Debian package rsyslog";
      return false;
    }
    process_.start({kRsyslogd, "-n", "-f", folder_ + "/rsyslog.conf", "-i", folder_ + "/rsyslogd.pid"},
                   folder_ + "/rsyslogd.out", folder_ + "/rsyslogd.err");
    for (int k = 0; k < 200; ++k) {
      if (port_open(port_) && (config_has_relp_ ? port_open(relp_port_) : true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "rsyslogd does not listen: " << read_file(folder_ + "/rsyslogd.err");
    return false;
  }
  void kill_hard() { process_.stop(SIGKILL); }
  void stop() { process_.stop(SIGTERM); }
  std::string url(const std::string& scheme = "tcp", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(scheme == "relp" ? relp_port_ : port_);
  }
  int port() const { return port_; }
  std::string file_of(const std::string& host) const { return folder_ + "/out/" + host + ".log"; }
  std::vector<Received> received(const std::string& host) const { return read_received(file_of(host)); }
  // Whether anything at all was written.
  bool wrote_nothing() const {
    struct stat st {};
    return stat((folder_ + "/out").c_str(), &st) != 0;
  }
  // Waits until the file of host holds at least count records (at most seconds); the
  // records, parsed.
  std::vector<Received> wait_for(const std::string& host, std::size_t count, int seconds = 30) const {
    wait_lines(host, count, seconds);
    return received(host);
  }
  // The same without parsing them (a cheap look, fit for a stream under way): the lines.
  std::size_t wait_lines(const std::string& host, std::size_t count, int seconds = 30) const {
    for (int k = 0; k < seconds * 100 && lines(host) < count; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines(host);
  }
  // The whole lines written for host so far.
  std::size_t lines(const std::string& host) const { return scan(host).lines; }
  // The offset parameter of each whole line written for host, read without parsing the
  // lines (the first " offset=" of a line is in its structured data).
  std::vector<std::string> offsets(const std::string& host) const { return scan(host).offsets; }

 private:
  // What was read of a host's file so far: the server only appends, so each look reads
  // the new bytes alone.
  struct Scan {
    std::uint64_t read = 0;
    std::string partial;
    std::size_t lines = 0;
    std::vector<std::string> offsets;
  };
  const Scan& scan(const std::string& host) const {
    Scan& s = scans_[host];
    int fd = open(file_of(host).c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buffer[1 << 16];
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(s.read))) > 0;) {
      s.read += static_cast<std::uint64_t>(n);
      s.partial.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::string key = " offset=\\\"";
    std::size_t at = 0;
    for (std::size_t end; (end = s.partial.find('\n', at)) != std::string::npos; at = end + 1) {
      ++s.lines;
      std::size_t k = s.partial.find(key, at);
      if (k == std::string::npos || k > end) continue;
      k += key.size();
      s.offsets.push_back(s.partial.substr(k, s.partial.find('\\', k) - k));
    }
    s.partial.erase(0, at);
    return s;
  }

  std::string folder_;
  int port_;
  int relp_port_;
  bool config_has_relp_ = false;
  mutable std::map<std::string, Scan> scans_;
  Background process_;
};

}  // namespace qmt_test
