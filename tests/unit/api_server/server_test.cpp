// The local HTTP interface through real loopback sockets: the request cases, the
// refusal of bodies before they are read, slow and idle clients, load, and a loop
// thread that dies.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "api_server/server.hpp"
#include "loopback_client.hpp"

namespace tw::test {
namespace {

// The near misses in the request table are built from this value, one with a byte added and one
// with the first byte dropped, so they stay near misses if it changes.
const std::string kKey = "k3y-Secret";

// One interface on a free port for the test, stopped at the end.
class Interface {
 public:
  // Port 0 leaves the choice of a free port to the system, so the real number has to be read back
  // from the slot's state before a client can connect. The check is an EXPECT because gtest's
  // ASSERT macros return from the function, which a constructor does not allow.
  Interface() {
    auto r = api::start_api_server(slot, 0, kKey, nullptr);
    EXPECT_TRUE(r) << r.error();
    port = api::api_server_state(slot)->port;
  }
  // Runs on an early return from a failed ASSERT too. Connections declared after the interface in
  // a test are destroyed before it is stopped.
  ~Interface() { api::stop_api_server(slot); }
  api::ApiServerSlot slot;
  uint16_t port = 0;
};

// The line carries its own CRLF, so results can be joined: auth("Bearer nope") + good sends two
// Authorization fields. The value goes in untouched, which lets a case put blanks around it.
std::string auth(const std::string& value) { return "Authorization: " + value + "\r\n"; }

struct Case {
  const char* name;
  std::string raw;
  int status;
  // Compared as a prefix, so a case can leave out the end of a message, such as a column number or
  // the parser's own wording. Empty matches every body and also turns off the Content-Type check,
  // as the HEAD cases need.
  std::string body_prefix;
};

// The expected statuses pin the order of the checks. A foreign Host gets 403 even on the open
// health route. Only a plain GET of exactly /api/v1/health passes without a key; a query string or
// HEAD already gives 401. Routing comes after the key, so an unknown route is 401 without it and
// 404 with it. A 400 from an empty body therefore shows that the key was accepted.
TEST(ApiRequests, AnswerEveryCaseOfTheTable) {
  Interface api;
  const std::string good = auth("Bearer " + kKey);
  // The same broken base64 is 400 on detect but 500 on redact. In "QQ==\n" the JSON escape becomes
  // byte 10 behind four characters, hence symbol 10 at offset 4. "QUJD" is valid base64 for "ABC",
  // so it gets past decoding and fails as a document with 500. The last case declares 104857601
  // bytes, one more than 100 MiB, and sends none of them, so its 413 must come from the header
  // alone.
  const std::vector<Case> cases = {
      {"health", request("GET", "/api/v1/health", ""), 200, R"({"status":"ok"})"},
      {"health, wrong key", request("GET", "/api/v1/health", auth("Bearer nope")), 200, R"({"status":"ok"})"},
      {"Bearer", request("POST", "/api/v1/detect", good), 400, R"({"error":"bad body: EOF while parsing a value)"},
      {"bearer", request("POST", "/api/v1/detect", auth("bearer " + kKey)), 400, R"({"error":"bad body: )"},
      {"padded", request("POST", "/api/v1/detect", auth(" \t Bearer " + kKey + " \t")), 400, R"({"error":"bad body: )"},
      {"name in capitals", request("POST", "/api/v1/detect", "AUTHORIZATION: Bearer " + kKey + "\r\n"), 400,
       R"({"error":"bad body: )"},
      {"BEARER", request("POST", "/api/v1/detect", auth("BEARER " + kKey)), 401, R"({"error":"unauthorized"})"},
      {"two spaces", request("POST", "/api/v1/detect", auth("Bearer  " + kKey)), 401, R"({"error":"unauthorized"})"},
      {"key alone", request("POST", "/api/v1/detect", auth(kKey)), 401, R"({"error":"unauthorized"})"},
      {"one byte more", request("POST", "/api/v1/detect", auth("Bearer " + kKey + "x")), 401, R"({"error":"unauthorized"})"},
      {"one byte less", request("POST", "/api/v1/detect", auth("Bearer " + kKey.substr(1))), 401,
       R"({"error":"unauthorized"})"},
      {"second field ignored", request("POST", "/api/v1/detect", auth("Bearer nope") + good), 401,
       R"({"error":"unauthorized"})"},
      {"no key, unknown route", request("GET", "/api/v1/nothing", ""), 401, R"({"error":"unauthorized"})"},
      {"key, unknown route", request("GET", "/api/v1/nothing", good), 404, R"({"error":"not found"})"},
      {"HEAD without key", request("HEAD", "/api/v1/health", ""), 401, ""},
      {"HEAD with key", request("HEAD", "/api/v1/health", good), 404, ""},
      {"OPTIONS without key", request("OPTIONS", "/api/v1/detect", ""), 401, R"({"error":"unauthorized"})"},
      {"OPTIONS with key", request("OPTIONS", "/api/v1/detect", good), 404, R"({"error":"not found"})"},
      {"POST health", request("POST", "/api/v1/health", good), 404, R"({"error":"not found"})"},
      {"query without key", request("GET", "/api/v1/health?x=1", ""), 401, R"({"error":"unauthorized"})"},
      {"query with key", request("GET", "/api/v1/health?x=1", good), 404, R"({"error":"not found"})"},
      {"trailing slash", request("GET", "/api/v1/health/", good), 404, R"({"error":"not found"})"},
      {"GET detect", request("GET", "/api/v1/detect", good), 404, R"({"error":"not found"})"},
      {"encoded target", request("POST", "/api/v1/%64etect", good), 404, R"({"error":"not found"})"},
      {"other case", request("POST", "/API/v1/detect", good), 404, R"({"error":"not found"})"},
      {"absolute form", request("GET", "http://127.0.0.1/api/v1/health", good), 404, R"({"error":"not found"})"},
      {"foreign Host", "GET /api/v1/health HTTP/1.1\r\nHost: rebound.example:47190\r\n\r\n", 403,
       R"({"error":"forbidden host"})"},
      {"localhost Host", "GET /api/v1/health HTTP/1.1\r\nHost: localhost:47190\r\n\r\n", 200, R"({"status":"ok"})"},
      {"bad base64 (detect)", request("POST", "/api/v1/detect", good, R"({"pdfB64":"QQ==\n"})"), 400,
       R"({"error":"bad base64: Invalid symbol 10, offset 4."})"},
      {"bad base64 (redact)", request("POST", "/api/v1/redact", good, R"({"pdfB64":"QQ==\n"})"), 500,
       R"({"error":"base64 decode: Invalid symbol 10, offset 4."})"},
      {"missing padding (redact)", request("POST", "/api/v1/redact", good, R"({"pdfB64":"QQ"})"), 500,
       R"({"error":"base64 decode: Invalid padding"})"},
      {"trailing characters", request("POST", "/api/v1/detect", good, R"({"pdfB64":"QQ=="} x)"), 400,
       R"({"error":"bad body: trailing characters at line 1 column )"},
      {"white space after", request("POST", "/api/v1/detect", good, "{\"pdfB64\":\"QQ==\"} \r\n"), 500, R"({"error":")"},
      {"u16 range", request("POST", "/api/v1/detect", good, R"({"pdfB64":"","options":{"minConfidence":70000}})"), 400,
       R"({"error":"bad body: invalid value: integer `70000`, expected u16 at line 1 column )"},
      {"duplicate", request("POST", "/api/v1/detect", good, R"({"pdfB64":"","pdfB64":""})"), 400,
       R"({"error":"bad body: duplicate field `pdfB64` at line 1 column )"},
      {"array too short", request("POST", "/api/v1/detect", good, R"(["QQ=="])"), 400,
       R"({"error":"bad body: invalid length 1, expected struct DetectRequest with 2 elements at line 1 column )"},
      {"pages null", request("POST", "/api/v1/redact", good, R"({"pdfB64":"","pages":null})"), 400,
       R"({"error":"bad body: invalid type: null, expected a sequence at line 1 column )"},
      {"pageNumber float", request("POST", "/api/v1/redact", good, R"({"pdfB64":"","pages":[{"pageNumber":2.0,"rects":[]}]})"),
       400, R"({"error":"bad body: invalid type: floating point `2.0`, expected u32 at line 1 column )"},
      {"missing pdfB64", request("POST", "/api/v1/detect", good, R"({"options":null})"), 400,
       R"({"error":"bad body: missing field `pdfB64` at line 1 column )"},
      {"not a PDF", request("POST", "/api/v1/detect", good, R"({"pdfB64":"QUJD"})"), 500, R"({"error":")"},
      {"over the cap", "POST /api/v1/detect HTTP/1.1\r\nHost: 127.0.0.1\r\n" + good + "Content-Length: 104857601\r\n\r\n",
       413, R"({"error":"body too large"})"},
  };
  for (const auto& c : cases) {
    auto r = http_exchange(api.port, c.raw);
    // Must be an ASSERT, since the lines below read through r.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    EXPECT_TRUE(r->body.starts_with(c.body_prefix)) << c.name << ": " << r->body;
    if (!c.body_prefix.empty()) {
      EXPECT_NE(r->head.find("Content-Type: application/json"), std::string::npos) << c.name;
    }
  }
}

// All three exchanges use one Conn, so the server has to leave the connection open after an
// answer, and each response has to be taken off the stream completely before the next one is read.
TEST(ApiRequests, KeepAliveCarriesSeveralRequests) {
  Interface api;
  Conn c(api.port);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send(request("GET", "/api/v1/health", ""))) << i;
    auto r = c.response(5000);
    ASSERT_TRUE(r) << i << ": " << c.buffered();
    EXPECT_EQ(r->status, 200);
  }
}

TEST(ApiRequests, ExpectContinueOnlyAfterTheKey) {
  Interface api;
  // The final blank line is left off so that each block can still add an Authorization field
  // before ending the head.
  const std::string head = "POST /api/v1/detect HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                           "Content-Length: 2\r\n";
  {
    Conn c(api.port);
    ASSERT_TRUE(c.send(head + "\r\n"));
    // Without the key the first thing to arrive is the final 401, not an interim 100, so the
    // client is never invited to send its body.
    auto r = c.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, R"({"error":"unauthorized"})");
  }
  {
    Conn c(api.port);
    ASSERT_TRUE(c.send(head + auth("Bearer " + kKey) + "\r\n"));
    // With the key the interim 100 comes first, and only then are the two declared bytes sent. The
    // final answer follows on the same connection, and its column 2 is the closing brace of "{}".
    auto interim = c.response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.send("{}"));
    auto r = c.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"({"error":"bad body: missing field `pdfB64` at line 1 column 2"})");
  }
}

// Gives the resident memory of the whole process, which includes the server because it runs on a
// thread of the test itself. "VmRSS:" is six characters long; stol skips the blanks after it and
// stops at the unit. The result is -1 if no such line is found.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(ApiFaults, GigabyteWithoutKeyIsRefusedUnread) {
  Interface api;
  // Taken once the interface is up, so the cost of starting it does not count towards the growth.
  long before = resident_kib();
  Conn c(api.port);
  ASSERT_TRUE(c.send("POST /api/v1/redact HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n"));
  // Push the body until the server answers or refuses more.
  std::string chunk(1 << 20, 'A');
  // A plain integer is enough: only the pusher touches it while running, and the test reads it
  // after the join.
  size_t sent = 0;
  std::atomic<bool> done{false};
  // Sending needs its own thread because the answer is expected while the body is still under way.
  std::thread pusher([&] {
    while (!done && sent < (1u << 30)) {
      // MSG_DONTWAIT keeps a full socket buffer from blocking the loop, so it can still notice
      // done. MSG_NOSIGNAL turns a connection closed by the server into an error return instead of
      // a SIGPIPE that would end the test program.
      ssize_t n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto r = c.response(10000);
  // The pusher is stopped and joined before the first ASSERT, because returning with a joinable
  // thread would terminate the process.
  done = true;
  pusher.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_TRUE(c.closed_by_peer(5000));
  long after = resident_kib();
  // The server keeps nothing of the body: far less than one per cent of it.
  EXPECT_LT(after - before, 8 * 1024) << "sent " << sent << " bytes";
  // Counts what the kernel accepted, including bytes that merely sat in socket buffers, so the
  // bound is loose: 256 MiB, a quarter of the declared body.
  EXPECT_LT(sent, size_t{256} << 20);
}

TEST(ApiFaults, IdleAndTricklingClientsDoNotHoldUpOthers) {
  Interface api;
  Conn idle(api.port);
  ASSERT_TRUE(idle.send(request("GET", "/api/v1/health", "")));
  ASSERT_TRUE(idle.response());  // kept alive, then silent

  std::atomic<bool> trickling{true};
  // Holds a half-sent head open for about six seconds, three pauses of two seconds each. The five
  // requests of the main thread have to be finished within that time.
  std::thread trickler([&] {
    Conn t(api.port);
    t.send("GET /api/v1/health HTTP/1.1\r\n");
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      t.send("X-Slow-" + std::to_string(i) + ": 1\r\n");
    }
    // Cleared before the head is completed, so a request that was answered only after this client
    // got its turn would find the flag already false.
    trickling = false;
    t.send("Host: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(t.response());
  });
  // Gives the trickling client time to connect and send its first line before the others are
  // measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) {
    auto r = http_exchange(api.port, request("GET", "/api/v1/health", ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Answered while both the idle and the trickling client still hold their connections.
    EXPECT_TRUE(trickling.load()) << "request " << i << " waited for the trickling client";
  }
  trickler.join();
}

TEST(ApiLoad, ThousandConcurrentRequestsAreAllAnswered) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Only the soft limit is raised, and only where the hard limit allows it. Both ends of each
  // connection live in this process, so 1000 clients need 2000 descriptors, and the 2200 asked for
  // below leaves some spare.
  if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 open files";
  Interface api;
  constexpr int kClients = 1000;
  std::vector<Conn> conns;
  conns.reserve(kClients);
  // All connections are opened before the first request is sent, so the server holds the full
  // thousand at once.
  for (int i = 0; i < kClients; ++i) {
    conns.emplace_back(api.port);
    ASSERT_TRUE(conns.back().ok()) << i;
  }
  const std::string good = auth("Bearer " + kKey);
  for (int i = 0; i < kClients; ++i) {
    // Multiples of 100 are also multiples of 10, so they must be tested first, here and again
    // where the expected status is chosen. That makes 10 failing documents (500), 90 requests
    // without a key (401) and 900 health checks (200).
    std::string raw = i % 100 == 0 ? request("POST", "/api/v1/detect", good, R"({"pdfB64":"QUJD"})")
                      : i % 10 == 0 ? request("POST", "/api/v1/detect", "")
                                    : request("GET", "/api/v1/health", "");
    ASSERT_TRUE(conns[i].send(raw)) << i;
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    auto r = conns[i].response(60000);
    ASSERT_TRUE(r) << "client " << i << " got no answer";
    int want = i % 100 == 0 ? 500 : i % 10 == 0 ? 401 : 200;
    EXPECT_EQ(r->status, want) << i;
    ++answered;
  }
  EXPECT_EQ(answered, kClients);
}

TEST(ApiLifecycle, StartStopReplaceAndADeadLoop) {
  api::ApiServerSlot slot;
  EXPECT_FALSE(api::api_server_running(slot));
  // A key of blanks alone counts as no key, and the refusal leaves the slot without a running
  // interface.
  EXPECT_EQ(api::start_api_server(slot, 0, " \t", nullptr).error(), api::kApiKeyRequiredMessage);
  EXPECT_FALSE(api::api_server_running(slot));

  ASSERT_TRUE(api::start_api_server(slot, 0, kKey, nullptr));
  // Kept so that the flags of this interface can still be read after the slot has moved on.
  auto first = api::api_server_state(slot);
  EXPECT_TRUE(api::api_server_running(slot));

  // A port held by another listener fails to bind, after the old interface was told to stop.
  auto taken = api::start_api_server(slot, first->port, kKey, nullptr);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("bind: ")) << taken.error();
  // The stop request is not undone when the bind fails, so a failed restart leaves no interface
  // running.
  EXPECT_TRUE(first->stop.load());
  EXPECT_FALSE(api::api_server_running(slot));
  // Stopping is asynchronous: the flag alive falls when the loop has ended, so it is polled for up
  // to two seconds, 40 times 50 ms.
  for (int i = 0; i < 40 && first->alive.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(first->alive.load());
  EXPECT_FALSE(Conn(first->port).ok());  // the old port was released

  ASSERT_TRUE(api::start_api_server(slot, 0, kKey, nullptr));
  auto second = api::api_server_state(slot);
  ASSERT_TRUE(http_exchange(second->port, request("GET", "/api/v1/health", "")));

  // Killing the loop thread: the interface no longer answers, and the status says so.
  ASSERT_EQ(pthread_cancel(second->thread), 0);
  for (int i = 0; i < 40 && second->alive.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(api::api_server_running(slot));
  EXPECT_FALSE(Conn(second->port).ok());

  // Even with its loop already dead, the interface still occupies the slot until this call empties
  // it.
  api::stop_api_server(slot);
  EXPECT_FALSE(api::api_server_state(slot));
  api::stop_api_server(slot);  // stopping with nothing running is fine
}

}  // namespace
}  // namespace tw::test
