// qmtlog forward against a real rsyslogd started by the test with the example
// configuration: every record arrives with every field equal to dump --json's, nothing is
// lost when the server or the forwarder is killed mid-stream, a rotation and a damaged
// entry are forwarded as the log says, and the cursors notice a log replaced or cut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/msgnum.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "tests/tools/rsyslog_server.h"

namespace {

using qmt_test::Json;
using qmt_test::read_file;
using qmt_test::Received;
using qmt_test::RunResult;
using qmt_test::write_file;

const std::string kQmtlog = std::string(QMT_PROGRAM_DIR) + "/qmtlog";
const std::string kGenlog = std::string(QMT_PROGRAM_DIR) + "/genlog";
const std::string kConfig = std::string(QMT_SOURCE_DIR) + "/examples/rsyslog/qmtlog.conf";
const std::string kBom = "\xEF\xBB\xBF";

RunResult qmtlog(const std::vector<std::string>& args) { return qmt_test::run_program(kQmtlog, args, "TZ=UTC0 "); }

// dump --json of a log, one object per record, in order.
std::vector<Json> dumped(const std::string& log) {
  RunResult r = qmtlog({"dump", "--json", log});
  EXPECT_EQ(r.code, 0) << log << ": " << r.err;
  std::vector<Json> records;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    Json j;
    qmt_test::JsonReader reader(r.out.substr(at, end - at));
    EXPECT_TRUE(reader.read(&j)) << log << " at byte " << at << ": " << r.out.substr(at, 200);
    if (j.has("offset") && j.has("location")) records.push_back(j);
  }
  EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << log << ": the dump ends inside a line";
  return records;
}

std::string text(const Json& j) { return qmt_test::utf8(j.string); }

// The offsets of the records of a log as dump --json gives them, read without parsing
// its lines (for the large logs; every field is compared on the smaller ones).
std::vector<std::string> dumped_offsets(const std::string& log) {
  RunResult r = qmtlog({"dump", "--json", log});
  std::vector<std::string> offsets;
  const std::string key = "\"offset\":";
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::size_t k = r.out.find(key, at);
    if (k == std::string::npos || k > end || r.out.find("\"location\"", at) > end) continue;
    k += key.size();
    offsets.push_back(r.out.substr(k, r.out.find(',', k) - k));
  }
  return offsets;
}

// The TIMESTAMP of a message as received.
std::string timestamp_of(const Received& r) {
  std::size_t start = r.raw.find(' ') + 1;
  return r.raw.substr(start, r.raw.find(' ', start) - start);
}

// Every field of a received record against the dump of the same record.
void expect_same(const Received& r, const Json& d, const std::string& host, const std::string& file) {
  SCOPED_TRACE("offset " + std::to_string(d.at("offset").number));
  EXPECT_EQ(r.host, host);
  EXPECT_EQ(r.app, "qmtlog");
  EXPECT_EQ(r.sd_id, "qmtlog@32473");
  const Json& capture = d.at("capture_time");
  EXPECT_EQ(timestamp_of(r), capture.has("utc") ? text(capture.at("utc")) : "-");
  if (capture.has("utc")) {
    EXPECT_EQ(r.time, text(capture.at("utc")));
  }
  EXPECT_EQ(r.param("location"), std::to_string(d.at("location").at("number").number));
  EXPECT_EQ(r.param("location_name"), d.at("location").has("name") ? text(d.at("location").at("name")) : "<none>");
  EXPECT_EQ(r.param("return_code"), std::to_string(d.at("return_code").number));
  for (const char* slot : {"primary", "advanced", "info", "log"})
    EXPECT_EQ(r.param(slot), d.has(slot) ? std::to_string(d.at(slot).at("number").number) : "<none>") << slot;
  const Json& receive = d.at("receive_time");
  EXPECT_EQ(r.param("receive_time"), receive.has("utc") ? text(receive.at("utc")) : "<none>");
  EXPECT_EQ(r.param("source"), text(d.at("source").at("name")));
  EXPECT_EQ(r.param("line"), std::to_string(d.at("source").at("line").number));
  EXPECT_EQ(r.param("file"), file);
  EXPECT_EQ(r.param("offset"), std::to_string(d.at("offset").number));
  std::vector<std::string> trace;
  for (const Json& name : d.at("call_trace").array) trace.push_back(text(name));
  EXPECT_EQ(r.all("trace"), trace);
  if (!d.has("primary")) {
    EXPECT_EQ(r.msgid, "-");
    EXPECT_EQ(r.msg, "");
    return;
  }
  char msgid[16];
  std::snprintf(msgid, sizeof msgid, "QMT%04d",
                qmt::msg_current_number(static_cast<qmt::msg_index_t>(d.at("primary").at("number").number)));
  EXPECT_EQ(r.msgid, msgid);
  std::string expanded = text(d.at("primary").at("text"));
  if (!expanded.empty() && expanded.back() == '\n') expanded.pop_back();
  EXPECT_EQ(r.msg, kBom + expanded);
}

// A description's quoted text of bytes.
std::string desc_text(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char e[8];
    std::snprintf(e, sizeof e, "\\x%02X", c);
    out += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? std::string(1, static_cast<char>(c)) : std::string(e);
  }
  return out + "\"";
}

// The records of the edge cases: no capture time, ]"\ in every text, every byte value,
// a renumbered primary, none at all, and the largest record the writer writes.
std::string edge_description() {
  std::string every;
  for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  std::string d =
      "record\nlocation client\nreturn-code 7\ncapture-time 0\nreceive-time 0\nprimary 117 \"2\" \"x\"\n"
      "source \"m.cpp\" 1\ntrace \"main\"\n"
      "record\nlocation server\nreturn-code 1\ncapture-time 2026-12-24T06:00:00Z\nprimary 117 " +
      desc_text("a]b\"c\\d") + " " + desc_text("]\"\\") + "\nsource " + desc_text("s]\"\\.cpp") + " 2\ntrace " +
      desc_text("]") + " " + desc_text("\"") + " " + desc_text("\\") + "\n" +
      "record\nlocation master\nreturn-code 9\ncapture-time 2026-12-24T06:00:01Z\nprimary 117 " + desc_text(every) +
      " " + desc_text(every.substr(0, 200)) + "\nsource " + desc_text(every) + " 3\ntrace " + desc_text(every) + "\n" +
      "record\nlocation console\nreturn-code 13\ncapture-time 2026-12-24T06:00:02Z\nprimary stored 1633\n"
      "source \"r.cpp\" 4\ntrace \"main\"\n"
      "record\nlocation 0\nreturn-code 0\ncapture-time 2026-12-24T06:00:03Z\nsource \"\" 5\n";
  return d;
}

std::string largest_description() {
  std::string d = "record\nlocation server\nreturn-code 16\ncapture-time 2026-12-24T06:00:04Z\n";
  d += "receive-time 2026-12-24T06:00:05Z\n";
  d += "primary 117 " + desc_text(std::string(250, 'p')) + " " + desc_text(std::string(250, 'q')) + "\n";
  for (const char* slot : {"advanced 1000", "info 2353", "log 104"}) {
    d += slot;
    for (int k = 0; k < 9; ++k) d += " " + desc_text(std::string(55, 'a' + k));
    d += "\n";
  }
  d += "source " + desc_text(std::string(20000, 's')) + " 32767\ntrace";
  for (int k = 0; k < 40; ++k) d += " " + desc_text(std::string(1000, static_cast<char>('A' + k % 26)));
  return d + "\n";
}

class Forward : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    server_ = std::make_unique<qmt_test::RsyslogServer>(dir_ + "/server", kConfig);
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    server_.reset();
    TempDirTest::TearDown();
  }
  void make(const std::string& description, const std::string& log, bool append = false) {
    write_file("in.desc", description);
    std::vector<std::string> args = {"make", "in.desc", "-o", log};
    if (append) args.push_back("--append");
    RunResult r = qmtlog(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  void genlog(int count, int seed, const std::string& log) {
    RunResult r = qmt_test::run_program(kGenlog, {std::to_string(count), std::to_string(seed), log, "realistic"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // forward run in the background with the server's URL and a state folder.
  void start_forward(qmt_test::Background* p, const std::vector<std::string>& args, const std::string& name = "fwd",
                     const std::string& scheme = "tcp") {
    std::vector<std::string> argv = {kQmtlog, "forward", "--to", server_->url(scheme), "--state", dir_ + "/state"};
    argv.insert(argv.end(), args.begin(), args.end());
    p->start(argv, name + ".out", name + ".err");
  }
  RunResult forward_once(const std::vector<std::string>& args, const std::string& scheme = "tcp") {
    std::vector<std::string> argv = {"forward", "--once", "--to", server_->url(scheme), "--state", dir_ + "/state"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qmtlog(argv);
  }
  void follow_growing_logs(const std::string& scheme);
  std::unique_ptr<qmt_test::RsyslogServer> server_;
};

// The offsets of the records received, and how many came more than once; every record of
// the log must be among them, in the log's order for their first arrival.
struct Arrivals {
  std::size_t missing = 0;
  std::size_t duplicates = 0;
  bool in_order = true;
};
Arrivals arrivals(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
  Arrivals a;
  std::set<std::string> seen;
  std::vector<std::string> first_order;
  for (const std::string& offset : got)
    if (seen.insert(offset).second) first_order.push_back(offset);
    else ++a.duplicates;
  for (const std::string& offset : expected)
    if (seen.count(offset) == 0) ++a.missing;
  a.in_order = first_order == expected;
  return a;
}

// The offsets host received once every one of expected is there (or after seconds).
std::vector<std::string> wait_complete(const qmt_test::RsyslogServer& server, const std::string& host,
                                       const std::vector<std::string>& expected, int seconds = 60) {
  std::set<std::string> want(expected.begin(), expected.end());
  std::vector<std::string> got;
  for (int k = 0; k < seconds * 10; ++k) {
    got = server.offsets(host);
    std::set<std::string> seen(got.begin(), got.end());
    if (std::includes(seen.begin(), seen.end(), want.begin(), want.end())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

// Kills the server (SIGKILL) and starts it again each time the file of host passed the
// next of kills marks spread evenly short of total lines; the kills that found the
// stream still under way.
int kill_while_streaming(qmt_test::RsyslogServer& server, const std::string& host, std::size_t total, int kills) {
  int under_way = 0;
  for (int kill = 0; kill < kills; ++kill) {
    std::size_t mark = total * static_cast<std::size_t>(kill + 1) / static_cast<std::size_t>(kills + 1);
    under_way += server.wait_lines(host, mark, 90) < total ? 1 : 0;
    server.kill_hard();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!server.start()) break;
  }
  return under_way;
}

TEST_F(Forward, EveryRecordArrivesWithEveryFieldAsDumpGivesIt) {
  std::string sample = std::string(QMT_EXAMPLE_DIR) + "/sample.log";
  make(edge_description(), "edge.log");
  RunResult r = forward_once({"lab1=" + sample, "--hostname", "bench-7", "edge.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Json> want = dumped(sample);
  std::vector<Received> got = server_->wait_for("lab1", want.size());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i], "lab1", sample);
  std::vector<Json> edges = dumped("edge.log");
  ASSERT_EQ(edges.size(), 5u);
  got = server_->wait_for("bench-7", edges.size());
  ASSERT_EQ(got.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) expect_same(got[i], edges[i], "bench-7", "edge.log");
  EXPECT_EQ(timestamp_of(got[0]), "-");
  EXPECT_EQ(got[1].param("source"), "s]\"\\.cpp");
}

// The largest record the writer writes: at rsyslog's 8 KiB it arrives with its first
// fields, its message text whole, as many trace names as fit (the outermost ones) and the
// count of the parameters left out; cut smaller, its text ends in the marker.
TEST_F(Forward, WithoutLabelOrHostnameTheMachinesNameIsTheHost) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  RunResult r = forward_once({std::string(QMT_EXAMPLE_DIR) + "/sample.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server_->wait_for(name, 4).size(), 4u) << name;
}

TEST_F(Forward, TheLargestRecordArrivesCutWithItsFirstFieldsWhole) {
  make(largest_description(), "large.log");
  EXPECT_EQ(forward_once({"big=large.log"}).code, 0);
  write_file("small.log", read_file("large.log"));  // a cursor of its own
  EXPECT_EQ(forward_once({"--max-size", "600", "small=small.log"}).code, 0);
  std::vector<Json> want = dumped("large.log");
  ASSERT_EQ(want.size(), 1u);
  std::vector<Received> big = server_->wait_for("big", 1);
  std::vector<Received> small = server_->wait_for("small", 1);
  ASSERT_EQ(big.size(), 1u);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_LE(big[0].raw.size(), 8192u);
  EXPECT_GT(big[0].raw.size(), 7000u);
  EXPECT_LE(small[0].raw.size(), 600u);
  for (const Received& r : {big[0], small[0]}) {
    EXPECT_EQ(r.param("location"), "3");
    EXPECT_EQ(r.param("return_code"), "16");
    EXPECT_EQ(r.param("primary"), "117");
    EXPECT_NE(r.param("dropped"), "<none>");
  }
  for (const char* name : {"advanced", "info", "log", "line", "file", "offset", "receive_time"})
    EXPECT_NE(big[0].param(name), "<none>") << name;
  EXPECT_EQ(big[0].param("source"), "<none>");  // 20000 bytes do not fit
  std::vector<std::string> trace = big[0].all("trace");
  EXPECT_GE(trace.size(), 3u);
  for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], text(want[0].at("call_trace").array[i]));
  std::string expanded = text(want[0].at("primary").at("text"));
  expanded.pop_back();
  EXPECT_EQ(big[0].msg, kBom + expanded);
  EXPECT_EQ(small[0].msg.substr(small[0].msg.size() - 16), " [cut by qmtlog]");
  EXPECT_EQ(small[0].msg.substr(0, 40), (kBom + expanded).substr(0, 40));
}

// Logs that grow while they are forwarded: each one's records arrive exactly once and in
// order, also with entries written in two pieces.
TEST_F(Forward, FollowedLogsArriveWholeAndOnceWhileTheyGrowOverTcpAndRelp) {
  for (const std::string scheme : {"tcp", "relp"}) {
    SCOPED_TRACE(scheme);
    follow_growing_logs(scheme);
  }
}

void Forward::follow_growing_logs(const std::string& scheme) {
  constexpr int kLogs = 50;
  constexpr int kRecords = 2500;
  std::vector<std::string> full(kLogs);
  std::vector<std::vector<std::string>> want(kLogs);
  std::vector<std::unique_ptr<qmt_test::Background>> forwarders;
  for (int i = 0; i < kLogs; ++i) {
    std::string name = scheme + "-log" + std::to_string(i);
    genlog(kRecords, i + 1, name + ".full");
    full[i] = read_file(name + ".full");
    want[i] = dumped_offsets(name + ".full");
    ASSERT_EQ(want[i].size(), static_cast<std::size_t>(kRecords));
    // Half of them have their first half already; the others start empty.
    std::size_t start = i % 2 == 0 ? std::stoull(want[i][kRecords / 2]) : 0;
    write_file(name + ".log", full[i].substr(0, start));
    forwarders.push_back(std::make_unique<qmt_test::Background>());
    start_forward(forwarders.back().get(), {"--from-start", scheme + "-host" + std::to_string(i) + "=" + name + ".log"},
                  name, scheme);
  }
  // The rest in slices cut anywhere, some inside an entry.
  for (int slice = 0; slice < 10; ++slice) {
    for (int i = 0; i < kLogs; ++i) {
      std::string log = scheme + "-log" + std::to_string(i) + ".log";
      std::string have = read_file(log);
      std::size_t end = slice == 9 ? full[i].size() : have.size() + (full[i].size() - have.size()) / (10 - slice) + 7;
      end = std::min(end, full[i].size());
      std::FILE* f = std::fopen(log.c_str(), "ab");
      std::fwrite(full[i].data() + have.size(), 1, end - have.size(), f);
      std::fclose(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (int i = 0; i < kLogs; ++i) {
    std::string host = scheme + "-host" + std::to_string(i);
    Arrivals a = arrivals(wait_complete(*server_, host, want[i]), want[i]);
    EXPECT_EQ(a.missing, 0u) << host;
    EXPECT_EQ(a.duplicates, 0u) << host;
    EXPECT_TRUE(a.in_order) << host;
    if (i % 7 == 0) {
      std::string log = scheme + "-log" + std::to_string(i) + ".log";
      std::vector<Json> records = dumped(log);
      std::vector<Received> got = server_->received(host);
      ASSERT_EQ(got.size(), records.size());
      for (std::size_t k = 0; k < got.size(); k += 97) expect_same(got[k], records[k], host, log);
    }
  }
  for (auto& f : forwarders) EXPECT_EQ(f->stop(SIGTERM), 0);
}

// The server killed while records stream in, several times: every record is there in the
// end; those that came twice are counted and at most what was on its way each time.
TEST_F(Forward, AServerKilledMidStreamLosesNothing) {
  constexpr int kRecords = 60000;
  constexpr int kQueue = 4000;
  constexpr int kKills = 3;
  genlog(kRecords, 7, "big.log");
  std::vector<std::string> want = dumped_offsets("big.log");
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"--from-start", "--queue", std::to_string(kQueue), "lab=big.log"});
  EXPECT_EQ(kill_while_streaming(*server_, "lab", kRecords, kKills), kKills);
  std::vector<std::string> got = wait_complete(*server_, "lab", want);
  Arrivals a = arrivals(got, want);
  EXPECT_EQ(a.missing, 0u) << got.size() << " received";
  EXPECT_LE(a.duplicates, static_cast<std::size_t>(kKills * kQueue));
  std::printf("server killed %d times: %zu records received for %d, %zu twice\n", kKills, got.size(), kRecords,
              a.duplicates);
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
  std::string err = read_file("fwd.err");
  EXPECT_NE(err.find("; connecting again"), std::string::npos) << err;
  EXPECT_NE(err.find(": connected again"), std::string::npos) << err;
}


// Over RELP a record counts once the server acknowledged it: every record arrives with
// every field; a server killed mid-stream several times loses nothing and sends at most
// one batch (1024, the messages of one session) again per crash; a restart while
// everything was acknowledged sends nothing twice.
TEST_F(Forward, OverRelpEveryRecordArrivesAndACrashRepeatsAtMostTheWindow) {
  std::string sample = std::string(QMT_EXAMPLE_DIR) + "/sample.log";
  RunResult r = forward_once({"relp1=" + sample}, "relp");
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Json> want = dumped(sample);
  std::vector<Received> got = server_->wait_for("relp1", want.size());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i], "relp1", sample);

  constexpr int kRecords = 40000;
  constexpr int kKills = 3;
  genlog(kRecords, 12, "big.log");
  std::vector<std::string> big = dumped_offsets("big.log");
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"--from-start", "lab=big.log"}, "fwd", "relp");
  EXPECT_EQ(kill_while_streaming(*server_, "lab", kRecords, kKills), kKills);
  std::vector<std::string> offsets = wait_complete(*server_, "lab", big);
  Arrivals a = arrivals(offsets, big);
  EXPECT_EQ(a.missing, 0u);
  EXPECT_LE(a.duplicates, static_cast<std::size_t>(kKills * 1024));
  std::printf("RELP server killed %d times: %zu duplicates\n", kKills, a.duplicates);

  // Everything acknowledged, the server restarts, more records come: none twice. What was
  // sent again after the last crash may still arrive once every record is there: the count
  // is taken when the server's file has stopped growing, and after the forwarder's idle
  // close, which is its acknowledgement of the last batch.
  std::size_t settled = 0;
  for (int k = 0; k < 30 && server_->lines("lab") != settled; ++k) {
    settled = server_->lines("lab");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  offsets = server_->offsets("lab");
  std::size_t had = offsets.size();
  server_->kill_hard();
  ASSERT_TRUE(server_->start());
  genlog(500, 13, "more.log");
  std::string more = read_file("more.log");
  std::FILE* f = std::fopen("big.log", "ab");
  std::fwrite(more.data(), 1, more.size(), f);
  std::fclose(f);
  for (int k = 0; k < 900 && server_->lines("lab") < had + 500; ++k)  // the reconnect waits up to 30 s
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  offsets = server_->offsets("lab");
  EXPECT_EQ(offsets.size(), had + 500);
  EXPECT_EQ(arrivals(offsets, dumped_offsets("big.log")).missing, 0u);
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
}

// The forwarder killed with SIGKILL and started again: nothing missing, and what arrives
// twice is at most what one forwarder has on its way (its queue).
TEST_F(Forward, AForwarderKilledAndStartedAgainGoesOnFromItsCursor) {
  constexpr int kRecords = 30000;
  constexpr int kQueue = 1000;
  genlog(kRecords, 3, "big.log");
  std::vector<std::string> want = dumped_offsets("big.log");
  qmt_test::Background first;
  start_forward(&first, {"--from-start", "--queue", std::to_string(kQueue), "lab=big.log"});
  EXPECT_LT(server_->wait_lines("lab", 8000), static_cast<std::size_t>(kRecords));
  first.stop(SIGKILL);
  qmt_test::Background second;
  // The cursor holds: no --from-start needed, and none would change where it starts.
  start_forward(&second, {"--queue", std::to_string(kQueue), "lab=big.log"}, "second");
  std::vector<std::string> got = wait_complete(*server_, "lab", want);
  EXPECT_EQ(second.stop(SIGTERM), 0);
  Arrivals a = arrivals(got, want);
  EXPECT_EQ(a.missing, 0u);
  EXPECT_LE(a.duplicates, static_cast<std::size_t>(kQueue));
  std::printf("forwarder killed once: %zu duplicates\n", a.duplicates);
  EXPECT_EQ(read_file("second.err"), "");
}

// A log rotated while it is followed: the rest of the old file, then the new file from
// its start. A log with no cursor starts at its end.
TEST_F(Forward, ARotationIsFollowedAndALogWithoutCursorStartsAtItsEnd) {
  genlog(300, 1, "a.full");
  genlog(200, 2, "b.full");
  std::vector<Json> a_records = dumped("a.full");
  std::vector<Json> b_records = dumped("b.full");
  std::string a = read_file("a.full");
  std::size_t third = static_cast<std::size_t>(a_records[100].at("offset").number);
  write_file("ep.log", a.substr(0, third));
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"lab=ep.log"});
  // Started at the end: the first 100 records are not sent; a cursor says where it is.
  for (int k = 0; k < 100 && qmt_test::read_file("fwd.err").empty(); ++k) {
    struct stat st {};
    if (stat((dir_ + "/state").c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::FILE* f = std::fopen("ep.log", "ab");
  std::fwrite(a.data() + third, 1, a.size() - third, f);
  std::fclose(f);
  server_->wait_for("lab", 200);
  ASSERT_EQ(std::rename("ep.log", "ep.log.1"), 0);
  write_file("ep.log", read_file("b.full"));
  std::vector<Received> got = server_->wait_for("lab", 400);
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
  ASSERT_EQ(got.size(), 400u);
  for (std::size_t i = 0; i < 200; ++i) expect_same(got[i], a_records[100 + i], "lab", "ep.log");
  for (std::size_t i = 0; i < 200; ++i) expect_same(got[200 + i], b_records[i], "lab", "ep.log");
  EXPECT_NE(read_file("fwd.err").find("ep.log: a new file has the log's name (rotated); forwarding it from its start"),
            std::string::npos)
      << read_file("fwd.err");
}

// A followed log emptied in place and written again with other records (copytruncate
// rotation): once what was on its way is delivered, the new records are sent from the
// start, and it is told.
TEST_F(Forward, ALogCutInPlaceIsForwardedAgainFromItsStart) {
  genlog(120, 4, "first.log");
  genlog(80, 5, "second.log");
  std::vector<Json> second = dumped("second.log");
  write_file("ep.log", read_file("first.log"));
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"--from-start", "lab=ep.log"});
  ASSERT_EQ(server_->wait_for("lab", 120).size(), 120u);
  // Past the grace after the send queue drained: all of it counts as delivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(truncate("ep.log", 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file("ep.log", read_file("second.log"));
  server_->wait_for("lab", 200);
  // A while for anything sent twice to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
  std::vector<Received> got = server_->wait_for("lab", 200);
  std::string err = read_file("fwd.err");
  ASSERT_EQ(got.size(), 200u) << err;
  for (std::size_t i = 0; i < 80; ++i) expect_same(got[120 + i], second[i], "lab", "ep.log");
  // Told once, and read again once.
  EXPECT_EQ(err, "qmtlog: ep.log: the log shrank to 0 bytes; forwarding it again from its start\n");
}

// A log whose name was removed while its writer still appends to the open file: what the
// file gets is forwarded all the same.
TEST_F(Forward, AFileWhoseNameWentIsForwardedAsItGrows) {
  genlog(150, 3, "whole.log");
  std::string bytes = read_file("whole.log");
  std::vector<Json> records = dumped("whole.log");
  std::size_t half = static_cast<std::size_t>(records[100].at("offset").number);
  write_file("ep.log", bytes.substr(0, half));
  std::FILE* writer = std::fopen("ep.log", "ab");
  ASSERT_NE(writer, nullptr);
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"--from-start", "lab=ep.log"});
  EXPECT_EQ(server_->wait_for("lab", 100).size(), 100u);
  ASSERT_EQ(unlink("ep.log"), 0);
  std::fwrite(bytes.data() + half, 1, bytes.size() - half, writer);
  std::fclose(writer);
  std::vector<Received> got = server_->wait_for("lab", 150);
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
  ASSERT_EQ(got.size(), 150u);
  for (std::size_t i = 0; i < got.size(); ++i) expect_same(got[i], records[i], "lab", "ep.log");
}

// A damaged entry stops the log where it is, told on standard error; with --resync the
// records after it go too and the first of them says what was skipped.
TEST_F(Forward, ADamagedEntryIsReportedAndWithResyncSkippedAndTold) {
  genlog(20, 4, "good.log");
  std::vector<Json> good = dumped("good.log");
  std::string bytes = read_file("good.log");
  std::size_t at = static_cast<std::size_t>(good[10].at("offset").number);
  bytes[at] = 'X';  // the 11th record's marker
  write_file("bad.log", bytes);
  RunResult r = forward_once({"plain=bad.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.log: damaged entry at byte " + std::to_string(at)), std::string::npos) << r.err;
  EXPECT_EQ(server_->wait_for("plain", 10).size(), 10u);
  // The cursor stands at the damage: the run with --resync goes on from there.
  r = forward_once({"--resync", "resynced=bad.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.log: skipped "), std::string::npos) << r.err;
  std::vector<Received> got = server_->wait_for("resynced", 9);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].param("offset"), std::to_string(good[11].at("offset").number));
  EXPECT_EQ(got[0].param("skipped_offset"), std::to_string(at));
  EXPECT_EQ(got[0].param("skipped"), std::to_string(good[11].at("offset").number - static_cast<long long>(at)));
  EXPECT_NE(got[0].param("skipped_reason").find("no record marker here"), std::string::npos);
  EXPECT_EQ(got[1].param("skipped"), "<none>");
  for (std::size_t i = 0; i < got.size(); ++i) expect_same(got[i], good[11 + i], "resynced", "bad.log");
}

// The cursor of a log forwarded once: a second run sends nothing again; a log replaced,
// or cut and written again past the old offset, is told and sent from its start.
TEST_F(Forward, TheCursorKnowsALogReplacedOrWrittenAgain) {
  genlog(50, 5, "ep.log");
  EXPECT_EQ(forward_once({"lab=ep.log"}).code, 0);
  RunResult again = forward_once({"lab=ep.log"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "");
  genlog(60, 6, "new.log");
  ASSERT_EQ(std::rename("new.log", "ep.log"), 0);
  RunResult replaced = forward_once({"lab=ep.log"});
  EXPECT_EQ(replaced.code, 0);
  EXPECT_EQ(replaced.err, "qmtlog: ep.log: the log was replaced since its cursor was written; forwarding it from its start\n");
  // The same file, emptied and written longer with other records.
  genlog(70, 8, "other.log");
  write_file("ep.log", read_file("other.log"));
  RunResult rewritten = forward_once({"lab=ep.log"});
  EXPECT_EQ(rewritten.code, 0);
  EXPECT_EQ(rewritten.err,
            "qmtlog: ep.log: the log was cut and written again since its cursor was written; forwarding it from its "
            "start\n");
  EXPECT_EQ(server_->wait_for("lab", 180).size(), 180u);
}

TEST_F(Forward, AServerThatComesLaterGetsEverythingAndTheWaitIsTold) {
  genlog(100, 9, "ep.log");
  server_->kill_hard();
  qmt_test::Background forwarder;
  start_forward(&forwarder, {"--once", "lab=ep.log"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(forwarder.wait_for(20), 0);
  EXPECT_EQ(server_->wait_for("lab", 100).size(), 100u);
  std::string err = read_file("fwd.err");
  EXPECT_NE(err.find(": cannot connect: Connection refused; waiting for the server (nothing is dropped)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(": connected again\n"), std::string::npos) << err;
}

// A server that reads everything it is sent and keeps its end of the connection open
// after the sender closed its own: the close is never answered.
class SilentServer {
 public:
  SilentServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), size), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop();
    close(listen_);
  }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // What the first connection brought up to its sender's close.
  std::string stop() {
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (held_ >= 0) close(held_);
    held_ = -1;
    return received_;
  }

 private:
  void serve() {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) received_.append(buffer, static_cast<std::size_t>(n));
    held_ = fd;
  }
  int listen_ = -1;
  int port_ = 0;
  int held_ = -1;
  std::string received_;
  std::thread thread_;
};

// The messages of an octet-counted stream; -1 where it is not made of whole frames.
long frames_in(const std::string& stream) {
  long frames = 0;
  for (std::size_t at = 0; at < stream.size(); ++frames) {
    std::size_t space = stream.find(' ', at);
    if (space == std::string::npos) return -1;
    std::size_t length = std::stoul(stream.substr(at, space - at));
    at = space + 1 + length;
    if (at > stream.size()) return -1;
  }
  return frames;
}

class ForwardUsage : public qmt_test::TempDirTest {};

// At its end --once closes its side of the connection; a server that never closes its
// own still has its records counted, after the grace.
TEST_F(ForwardUsage, ACloseTheServerNeverAnswersStillEndsOnceWithEverythingDelivered) {
  RunResult made = qmt_test::run_program(kGenlog, {"300", "4", "ep.log", "realistic"});
  ASSERT_EQ(made.code, 0) << made.err;
  SilentServer server;
  RunResult r = qmtlog({"forward", "--once", "--to", server.url(), "--state", "state", "lab=ep.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(frames_in(server.stop()), 300);
}

TEST_F(ForwardUsage, WhatCannotBeHonestOrIsMissingIsRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"forward", "--to", "udp://127.0.0.1:514", "x.log"},
       "udp:// is refused: UDP cannot tell a record that was lost from one that arrived; use tcp://, tls:// or "
       "relp://"},
      {{"forward", "x.log"}, "forward needs --to URL"},
      {{"forward", "--to", "tcp://127.0.0.1:514"}, "forward needs a log"},
      {{"forward", "--to", "tcp://127.0.0.1", "x.log"}, "--to needs HOST:PORT in 'tcp://127.0.0.1'"},
      {{"forward", "--to", "tcp://h:1", "--sd-id", "x", "x.log"},
       "the SD-ID is not NAME@NUMBER (a private enterprise number)"},
      {{"forward", "--to", "tcp://h:1", "--max-size", "100", "x.log"},
       "--max-size takes a number of bytes from 480 to 16777216, not '100'"},
      {{"forward", "--to", "tcp://h:1", "two words=x.log"},
       "the label of two words=x.log is the host name: the host name holds a character other than printable ASCII"},
      {{"forward", "--to", "tcp://h:1", "--rotated", "x.log"},
       "forward takes no --rotated: it follows each log through its rotation"},
      {{"forward", "--to", "tcp://h:1", "--ca", "ca.pem", "x.log"}, "--ca, --cert, --key and --insecure go with tls:// only"},
      {{"forward", "--to", "relp://h:1", "--cert", "c.pem", "--key", "k.pem", "x.log"},
       "--ca, --cert, --key and --insecure go with tls:// only"},
      {{"forward", "--to", "tcp://h:1", "--insecure", "x.log"}, "--ca, --cert, --key and --insecure go with tls:// only"},
      {{"forward", "--to", "tls://h:1", "--cert", "c.pem", "x.log"}, "--cert and --key go together"},
  };
  for (const Case& c : cases) {
    RunResult r = qmt_test::run_program(kQmtlog, c.args);
    EXPECT_EQ(r.code, 2) << c.problem;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "qmtlog: " + c.problem);
  }
}

// With --once, a server that never answers is given up after a while without progress:
// exit 1, the records kept by the cursor for the next run. A forwarder none of whose logs
// can give a record ends at once, without waiting for a server, followed or not.
TEST_F(ForwardUsage, NothingToSendOrNobodyToTakeItEndsTheRun) {
  std::string to = "tcp://127.0.0.1:" + std::to_string(qmt_test::free_port());
  ASSERT_EQ(mkfifo("pipe.log", 0600), 0);
  for (const char* once : {"--once", "--from-start"}) {
    RunResult r = qmt_test::run_program(kQmtlog, {"forward", once, "--state", "st", "--to", to, "pipe.log"});
    EXPECT_EQ(r.code, 1) << once;
    EXPECT_EQ(r.err, "qmtlog: pipe.log: not a regular file; forward reads logs as stored\n") << once;
  }
  ASSERT_EQ(std::system((qmt_test::shell_quoted(kGenlog) + " 5 1 ep.log").c_str()), 0);
  RunResult r = qmt_test::run_program(kQmtlog, {"forward", "--once", "--state", "st", "--to", to, "ep.log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot connect: Connection refused; waiting for the server"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(to + ": not every record could be delivered; the cursors keep them for the next run\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

const std::string kTlsConfig = std::string(QMT_SOURCE_DIR) + "/examples/rsyslog/qmtlog-tls.conf";

// A test authority and a server certificate for the name localhost only, made with
// openssl; a second authority that signed nothing of the server's.
bool make_certificates(const std::string& dir) {
  std::string d = qmt_test::shell_quoted(dir);
  std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::string commands =
      "set -e; cd " + d + "; printf 'subjectAltName=DNS:localhost\\n' >ext; "
      "openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 2 -subj /CN=qmtlog-test-ca; "
      "openssl req -x509" + key + "-keyout other.key -out other.pem -days 2 -subj /CN=qmtlog-other-ca; "
      "openssl req" + key + "-keyout server.key -out server.csr -subj /CN=localhost; "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext";
  return std::system(("(" + commands + ") >openssl.out 2>&1").c_str()) == 0;
}

class ForwardTls : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    certs_ = dir_ + "/certs";
    mkdir(certs_.c_str(), 0700);
    ASSERT_TRUE(make_certificates(certs_)) << read_file(certs_ + "/openssl.out") << " (openssl is in the Debian package openssl)";
    server_ = std::make_unique<qmt_test::RsyslogServer>(dir_ + "/server", kTlsConfig,
                                                        std::vector<std::pair<std::string, std::string>>{
                                                            {"/etc/ssl/qmtlog/", certs_ + "/"}});
    ASSERT_TRUE(server_->start());
  }
  RunResult forward(const std::string& host, const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {"forward", "--once", "--to", server_->url("tls", host),
                                     "--state",  dir_ + "/state-" + log};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(log + "=" + std::string(QMT_EXAMPLE_DIR) + "/sample.log");
    return qmtlog(argv);
  }
  std::string certs_;
  std::unique_ptr<qmt_test::RsyslogServer> server_;
};

// A server whose certificate does not chain to --ca, or does not name the host of --to,
// is refused with the reason and gets nothing; --insecure sends, and says so.
TEST_F(ForwardTls, TheServersCertificateAndNameAreCheckedUnlessInsecure) {
  RunResult wrong_ca = forward("localhost", {"--ca", certs_ + "/other.pem"}, "wrongca");
  EXPECT_EQ(wrong_ca.code, 1);
  EXPECT_NE(wrong_ca.err.find(server_->url("tls", "localhost") + ": the server's certificate is refused: "),
            std::string::npos)
      << wrong_ca.err;
  EXPECT_NE(wrong_ca.err.find("issuer is unknown"), std::string::npos) << wrong_ca.err;
  RunResult wrong_name = forward("127.0.0.1", {"--ca", certs_ + "/ca.pem"}, "wrongname");
  EXPECT_EQ(wrong_name.code, 1);
  EXPECT_NE(wrong_name.err.find("The name in the certificate does not match"), std::string::npos) << wrong_name.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server_->wrote_nothing());

  RunResult good = forward("localhost", {"--ca", certs_ + "/ca.pem"}, "good");
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.err, "");
  std::vector<Json> want = dumped(std::string(QMT_EXAMPLE_DIR) + "/sample.log");
  std::vector<Received> got = server_->wait_for("good", want.size());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    expect_same(got[i], want[i], "good", std::string(QMT_EXAMPLE_DIR) + "/sample.log");

  RunResult insecure = forward("127.0.0.1", {"--insecure", "--ca", certs_ + "/other.pem"}, "insecure");
  EXPECT_EQ(insecure.code, 0);
  EXPECT_EQ(insecure.err, "qmtlog: " + server_->url("tls") +
                              ": --insecure: the server's certificate and name are not checked; anyone on the way "
                              "can read and change the records\n");
  EXPECT_EQ(server_->wait_for("insecure", want.size()).size(), want.size());
}

// Over TLS too, a server killed mid-stream loses nothing.
TEST_F(ForwardTls, AServerKilledMidStreamLosesNothing) {
  RunResult g = qmt_test::run_program(kGenlog, {"20000", "11", "big.log", "realistic"});
  ASSERT_EQ(g.code, 0);
  std::vector<std::string> want = dumped_offsets("big.log");
  qmt_test::Background forwarder;
  forwarder.start({kQmtlog, "forward", "--from-start", "--queue", "2000", "--to", server_->url("tls", "localhost"),
                   "--ca", certs_ + "/ca.pem", "--state", dir_ + "/state", "lab=big.log"},
                  "fwd.out", "fwd.err");
  EXPECT_EQ(kill_while_streaming(*server_, "lab", want.size(), 1), 1);
  Arrivals a = arrivals(wait_complete(*server_, "lab", want), want);
  EXPECT_EQ(a.missing, 0u);
  EXPECT_LE(a.duplicates, 2000u);
  EXPECT_EQ(forwarder.stop(SIGTERM), 0);
}

}  // namespace
